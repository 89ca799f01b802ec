// The rollback journal's layout, as database/format.h gives the database's: each part of the
// journal is one struct below with its encoded size, its encode and its decode, and every reader
// and writer of the journal goes through them (the commit builds it, database/journal.cpp; the
// rollback and the recovery read it back, parseJournal).
//
// QUILLERY.JNL, in the directory that really holds the database files (where their symbolic
// links lead), holds what a commit will overwrite, what the files were before, and which files
// the commit creates:
//
//   Header          16 bytes
//     magic         8 bytes   "MDXJRNL3"
//     length        u64       bytes in the body
//   body            for each database file, in the order QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT:
//     FileHead      17 bytes, 41 with the identity
//       kind        u8        1: the file existed; 0: the commit creates it
//       identity    kind 0 only, a FileIdentity: the file the commit made, which a rollback
//                   removes and no other
//       length      u64       kind 1: the file's length before; kind 0: its new length
//       checksum    u32       CRC-32C of the file's whole content before (kind 1), or of its
//                             new content (kind 0)
//       ranges      u32       how many ranges follow
//     then for each range:
//       RangeHead   12 bytes: offset u64, size u32
//                   then size bytes: kind 1, the original bytes the commit overwrites or cuts
//                   off; kind 0, the new content
//     then, when the commit also appends a line to the log (QUILLERY.MOD):
//     LogHead       13 bytes
//       kind        u8        1: the log existed; 0: the commit makes it
//       length      u64       the log's length before (0 when it is made)
//       size        u32       then size bytes: what the commit appends
//   Trailer         4 bytes
//     checksum      u32       CRC-32C of the header and the body
//
//   FileIdentity    24 bytes
//     inode         u64       its inode number
//     generation    u32       the file system's generation of the inode (FS_IOC_GETVERSION; it
//                             changes when an inode number is used again), or 0
//     birth         u64       seconds, then u32 nanoseconds: its birth time (statx
//                             STATX_BTIME), or 0 and 0
//
// All integers little-endian. A journal is complete when its file size is Header::kSize +
// length + Trailer::kSize and the checksum holds. No journal is larger than kMaxJournalSize
// (17,203,921 bytes, worked out below from the format's caps): a commit whose journal would be is
// refused before anything is written. The device is not part of the identity: the files lie in
// the journal's own directory, and some file systems (btrfs, NFS, tmpfs) number their device
// anew at each mount. The generation and the birth time tell the file made from one made since
// under an inode number used again (ext4 gives a removed file's number to the next file made).
//
// The earlier formats: "MDXJRNL2" is laid out the same but for the identity, which it lacks (a
// FileHead of kind 0 is 17 bytes); "MDXJRNL1" named no files to check against, and its checksum
// is CRC-32 rather than CRC-32C. Neither is written any more.
//
// The worked examples (journal_test.cpp's JournalFormat tests encode each through the structs
// and compare it with this hex, byte for byte, the CRC-32C values worked out from the bytes).
//
// Example 1: an entry file of 8 bytes "ale" 03 00 "bee" whose bytes 3 and 4 were rewritten (and
// which grew), an index file of 10 bytes and a sort file of 4 that only grew:
//   4D 44 58 4A 52 4E 4C 33  41 00 00 00 00 00 00 00            magic, body length 65
//   01  08 00 00 00 00 00 00 00  (CRC-32C of the 8 bytes)  01 00 00 00
//       03 00 00 00 00 00 00 00  02 00 00 00  03 00           one range: offset 3, 2 bytes
//   01  0A 00 00 00 00 00 00 00  (CRC-32C of the 10 bytes) 00 00 00 00
//   01  04 00 00 00 00 00 00 00  (CRC-32C of the 4 bytes)  00 00 00 00
//   (checksum, 4 bytes)
//
// Example 2: a create of the one headword "ale": an entry file "ale", an index file
// 01 00 00 03 03, a sort file 01 00, each made by the commit (inodes 12, 13 and 14 of generation
// 7, born at 1,700,000,000 seconds (0x6553F100) and 5, 6 and 7 nanoseconds):
//   4D 44 58 4A 52 4E 4C 33  A9 00 00 00 00 00 00 00            magic, body length 169
//   00  0C 00 00 00 00 00 00 00  07 00 00 00                  inode 12, generation 7
//       00 F1 53 65 00 00 00 00  05 00 00 00                  born 1,700,000,000 s, 5 ns
//       03 00 00 00 00 00 00 00  (CRC-32C of "ale")  01 00 00 00
//       00 00 00 00 00 00 00 00  03 00 00 00  61 6C 65        one range: offset 0, its content
//   00  0D 00 00 00 00 00 00 00  07 00 00 00
//       00 F1 53 65 00 00 00 00  06 00 00 00
//       05 00 00 00 00 00 00 00  (CRC-32C of the 5 bytes)  01 00 00 00
//       00 00 00 00 00 00 00 00  05 00 00 00  01 00 00 03 03
//   00  0E 00 00 00 00 00 00 00  07 00 00 00
//       00 F1 53 65 00 00 00 00  07 00 00 00
//       02 00 00 00 00 00 00 00  (CRC-32C of the 2 bytes)  01 00 00 00
//       00 00 00 00 00 00 00 00  02 00 00 00  01 00
//   (checksum, 4 bytes)
//
// Example 3: example 1's commit, appending "cat (*)" CR LF to a log of 9 bytes: after the sort
// file's head, the log part
//   01  09 00 00 00 00 00 00 00  09 00 00 00                  the log existed, 9 bytes, 9 more
//       63 61 74 20 28 2A 29 0D 0A                            what the commit appends
// and the header's body length is 65 + 13 + 9 = 87 (57 00 00 00 00 00 00 00).
#ifndef MENDEX_DATABASE_JOURNAL_FORMAT_H_
#define MENDEX_DATABASE_JOURNAL_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/file_image.h"
#include "database/format.h"

namespace mendex::journal {

// ---- Little-endian numbers, in the manner of format.h's encodeInt16 and decodeInt16 ----------

inline void encodeUint32(uint32_t v, uint8_t b[4]) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void encodeUint64(uint64_t v, uint8_t b[8]) {
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline uint32_t decodeUint32(const uint8_t b[4]) {
  uint32_t v;  // little-endian
  std::memcpy(&v, b, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}
inline uint64_t decodeUint64(const uint8_t b[8]) {
  uint64_t v;  // little-endian
  std::memcpy(&v, b, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// A part's fields, written or read one after another in the order the byte table lists them.
struct FieldWriter {
  uint8_t* at;
  void u8(uint8_t v) { *at++ = v; }
  void u32(uint32_t v) {
    encodeUint32(v, at);
    at += 4;
  }
  void u64(uint64_t v) {
    encodeUint64(v, at);
    at += 8;
  }
  void bytes(const void* p, size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
};
struct FieldReader {
  const uint8_t* at;
  uint8_t u8() { return *at++; }
  uint32_t u32() {
    at += 4;
    return decodeUint32(at - 4);
  }
  uint64_t u64() {
    at += 8;
    return decodeUint64(at - 8);
  }
};

// ---- The parts ------------------------------------------------------------------------------

inline constexpr size_t kMagicSize = 8;
using Magic = std::array<char, kMagicSize>;
inline constexpr Magic kMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '3'};
inline constexpr Magic kUnidentifiedMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '2'};
inline constexpr Magic kOlderMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '1'};

// A file's kind (FileHead), and the log's (LogHead).
inline constexpr uint8_t kExisted = 1, kCreated = 0;

struct Header {
  static constexpr size_t kSize = kMagicSize + 8;
  Magic magic = kMagic;
  uint64_t bodyLength = 0;

  size_t encodedSize() const { return kSize; }
  void encode(uint8_t* b) const {
    FieldWriter w{b};
    w.bytes(magic.data(), kMagicSize);
    w.u64(bodyLength);
  }
  static Header decode(const uint8_t* b) {  // b holds kSize bytes
    Header h;
    std::memcpy(h.magic.data(), b, kMagicSize);
    FieldReader r{b + kMagicSize};
    h.bodyLength = r.u64();
    return h;
  }
};

struct Trailer {
  static constexpr size_t kSize = 4;
  uint32_t checksum = 0;

  size_t encodedSize() const { return kSize; }
  void encode(uint8_t* b) const { encodeUint32(checksum, b); }
  static Trailer decode(const uint8_t* b) { return {decodeUint32(b)}; }  // b holds kSize bytes
};

// What tells a file the commit created from any other, even one of the same bytes made since in
// its place (see the byte table); each field 0 where the file system gives none.
struct FileIdentity {
  static constexpr size_t kSize = 8 + 4 + 8 + 4;
  uint64_t inode = 0;
  uint32_t generation = 0;
  uint64_t birthSeconds = 0;
  uint32_t birthNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;

  void encode(FieldWriter& w) const {
    w.u64(inode);
    w.u32(generation);
    w.u64(birthSeconds);
    w.u32(birthNanoseconds);
  }
  static FileIdentity decode(FieldReader& r) {
    FileIdentity id;
    id.inode = r.u64();
    id.generation = r.u32();
    id.birthSeconds = r.u64();
    id.birthNanoseconds = r.u32();
    return id;
  }
};

struct FileHead {
  static constexpr size_t kSize = 1 + 8 + 4 + 4;  // without the identity
  static constexpr size_t kIdentifiedSize = kSize + FileIdentity::kSize;
  uint8_t kind = kExisted;
  bool identified = false;  // the identity is there: kind 0 of MDXJRNL3
  FileIdentity identity;
  uint64_t length = 0;
  uint32_t checksum = 0;
  uint32_t rangeCount = 0;

  size_t encodedSize() const { return identified ? kIdentifiedSize : kSize; }
  void encode(uint8_t* b) const {
    FieldWriter w{b};
    w.u8(kind);
    if (identified) identity.encode(w);
    w.u64(length);
    w.u32(checksum);
    w.u32(rangeCount);
  }
  // The head at b, of which available bytes are there, in a format whose kind 0 carries the
  // identity (identities) or not. false when they do not hold it all, or the kind is neither.
  static bool decode(const uint8_t* b, size_t available, bool identities, FileHead& h) {
    if (available < kSize) return false;
    FieldReader r{b};
    h.kind = r.u8();
    if (h.kind != kExisted && h.kind != kCreated) return false;
    h.identified = identities && h.kind == kCreated;
    if (available < h.encodedSize()) return false;
    if (h.identified) h.identity = FileIdentity::decode(r);
    h.length = r.u64();
    h.checksum = r.u32();
    h.rangeCount = r.u32();
    return true;
  }
};

struct RangeHead {
  static constexpr size_t kSize = 8 + 4;
  uint64_t offset = 0;
  uint32_t size = 0;  // of the bytes that follow

  size_t encodedSize() const { return kSize; }
  void encode(uint8_t* b) const {
    FieldWriter w{b};
    w.u64(offset);
    w.u32(size);
  }
  static RangeHead decode(const uint8_t* b) {  // b holds kSize bytes
    FieldReader r{b};
    RangeHead h;
    h.offset = r.u64();
    h.size = r.u32();
    return h;
  }
};

struct LogHead {
  static constexpr size_t kSize = 1 + 8 + 4;
  uint8_t kind = kExisted;
  uint64_t length = 0;
  uint32_t size = 0;  // of the bytes that follow

  size_t encodedSize() const { return kSize; }
  void encode(uint8_t* b) const {
    FieldWriter w{b};
    w.u8(kind);
    w.u64(length);
    w.u32(size);
  }
  static LogHead decode(const uint8_t* b) {  // b holds kSize bytes
    FieldReader r{b};
    LogHead h;
    h.kind = r.u8();
    h.length = r.u64();
    h.size = r.u32();
    return h;
  }
};

// Appends part to the journal j; returns where it lies, for rewrite.
template <class Part>
size_t append(std::vector<uint8_t>& j, const Part& part) {
  const size_t at = j.size();
  j.resize(at + part.encodedSize());
  part.encode(j.data() + at);
  return at;
}

// Encodes part again where append put it (of the same size: a head whose counts came later).
template <class Part>
void rewrite(std::vector<uint8_t>& j, size_t at, const Part& part) {
  part.encode(j.data() + at);
}

// Ends the journal j, begun with a Header: sets its body length and appends the Trailer.
void seal(std::vector<uint8_t>& j);

// ---- A journal read back --------------------------------------------------------------------

// One saved range of a database file; bytes point into the journal read.
struct SavedRange {
  int64_t offset;
  const uint8_t* bytes;
  uint32_t size;
};

struct SavedFile {
  uint8_t kind = kExisted;
  bool identified = false;  // kind 0: the journal names the file (MDXJRNL2 did not)
  FileIdentity identity;
  int64_t length = 0;
  uint32_t checksum = 0;
  std::vector<SavedRange> ranges;
};
using SavedFiles = std::array<SavedFile, 3>;

// The journal's log part: what a commit appends to the log, cut off again by a rollback.
struct SavedLog {
  bool present = false;
  uint8_t kind = kExisted;  // kCreated: the commit makes the log
  int64_t length = 0;       // the log's length before
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

enum class JournalForm {
  kDamaged,  // incomplete, failing its checksum, or no journal of ours: never acted on
  kOlder,    // a complete journal of the first format, which names no files to check against
  kComplete  // MDXJRNL3, or MDXJRNL2 (whose created files are not identified)
};

// Reads journal j; the saved ranges and the log's bytes point into j.
JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log = nullptr);

// ---- The largest journal --------------------------------------------------------------------

// The longest line a commit appends to the log: quillery-db's edits append "HEADWORD (A)
// SYNONYM", a line end before it when the log's last line has none and one after it. Each word
// is one of its command-line arguments, which Linux caps at MAX_ARG_STRLEN (131,072 bytes with
// the terminating NUL): 2 + 131,071 + 5 + 131,071 + 2.
inline constexpr uint64_t kMaxLogAppend = 2 + 131071 + 5 + 131071 + 2;

// The journal part of one database file of at most maxLength bytes, the larger of its two kinds:
//   kind 1: its head, the original bytes the commit overwrites or cuts off (at most all of them),
//           in at most one range for each 4 KiB page the commit changes (an image tracks one
//           changed run a page, and runs that meet are joined) and one for the part cut off;
//   kind 0: its head with the identity, and its new content in one range.
constexpr uint64_t maxFilePart(uint64_t maxLength) {
  const uint64_t pages = (maxLength + uint64_t(kPageSize) - 1) / uint64_t(kPageSize);
  const uint64_t existed = FileHead::kSize + RangeHead::kSize * (pages + 1) + maxLength;
  const uint64_t created = FileHead::kIdentifiedSize + RangeHead::kSize + maxLength;
  return existed > created ? existed : created;
}

// The largest journal a commit writes. The format caps the files: the entry file ends at most
// at an entry of 255 bytes at position 16,777,215 (offset 16,777,214), so 16,777,469 bytes;
// the index file holds at most 16,383 records of 5 bytes, 81,915 bytes; the sort file 16,383
// slots of 2 bytes, 32,766 bytes. With the header, each file's largest part (16,826,662,
// 82,184 and 32,891 bytes: 4,098, 21 and 9 ranges), the log part and the trailer:
//   16 + 16,826,662 + 82,184 + 32,891 + (13 + 262,151) + 4 = 17,203,921 bytes.
// A commit whose journal would be larger (files already beyond the format's caps, or a log line
// longer than any the tools make) is refused before anything is written, so that no journal of
// ours is ever larger: recovery sets a larger one aside unread.
inline constexpr uint64_t kMaxJournalSize =
    Header::kSize + maxFilePart(uint64_t(kMaxEntryPosition) + kMaxEntryLength - 1) +
    maxFilePart(uint64_t(kMaxHeadwords) * kIndexRecordSize) +
    maxFilePart(uint64_t(kMaxHeadwords) * kSortSlotSize) + LogHead::kSize + kMaxLogAppend +
    Trailer::kSize;
static_assert(kMaxJournalSize == 17203921);

}  // namespace mendex::journal

#endif  // MENDEX_DATABASE_JOURNAL_FORMAT_H_
