// The rollback journal's layout, as thesaurus/format.h gives the database's: each part of the
// journal is one struct below with its encoded size, its encode and its decode, and every reader
// and writer of the journal goes through them (the commit builds it, storage/journal.cpp; the
// rollback, the recovery and undo read it back, parseJournal).
//
// QUILLERY.JNL, in the directory that really holds the database files (where their symbolic
// links lead), holds what a commit will overwrite, what the files were before, which files the
// commit creates or removes, and what the files are once it is through; the commit point renames
// it to QUILLERY.UND, the undo record, which the next commit's record replaces:
//
//   Header          16 bytes
//     magic         8 bytes   "MDXJRNL4"
//     length        u64       bytes in the body
//   body
//     AfterHead     73 bytes, then the command: what the commit leaves
//       seconds     u64       when the commit was made, in seconds since 1970-01-01 UTC,
//       nanoseconds u32         and nanoseconds
//       flags       u8        bit 0: the command appends a line to a log that lies apart from the
//                             database files, after the commit and not in it
//       then for each database file, in the order QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT:
//         length    u64       its length after the commit (0 for a file the commit removes)
//         checksum  u32       CRC-32C of its content after (0 for a file the commit removes)
//       logLength   u64       with a log part, the log's length after (0 when the commit removes
//                             it); else 0, as the two fields after it
//       logFrom     u64       where logChecksum begins: 4,096 bytes before the first byte the
//                             commit appends or cuts off, or 0
//       logChecksum u32       CRC-32C of the log's bytes from logFrom to its end, after
//       command     u32       then that many bytes (at most 1,024): the command that made the
//                             commit, as undo --show names it
//     then for each database file, in the order QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT:
//     FileHead      17 bytes, 41 with the identity
//       kind        u8        1: the file existed and stays; 0: the commit creates it; 2: the
//                             file existed and the commit removes it
//       identity    kinds 0 and 2, a FileIdentity: the file the commit made, which a rollback
//                   removes and no other; the file it removes, which a rollback keeps or, once
//                   removed, makes anew from the saved bytes
//       length      u64       kinds 1 and 2: the file's length before; kind 0: its new length
//       checksum    u32       CRC-32C of the file's whole content before (kinds 1 and 2), or of
//                             its new content (kind 0)
//       ranges      u32       how many ranges follow
//     then for each range:
//       RangeHead   12 bytes: offset u64, size u32
//                   then size bytes: kind 1, the original bytes the commit overwrites or cuts
//                   off; kind 0, the new content; kind 2, the whole content, in one range
//     then, when the commit also changes the log (QUILLERY.MOD):
//     LogHead       13 bytes
//       kind        u8        0: the commit makes the log of the bytes; 1: it appends them to the
//                             log; 2: it cuts them off the log's end; 3: it cuts the whole log
//                             off and removes it (undo of an edit that made the log)
//       length      u64       the log's length before (0 when it is made)
//       size        u32       then size bytes: what the commit appends, or cuts off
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
// All integers little-endian. A journal is complete when its file size is Header::kSize + length +
// Trailer::kSize and the checksum holds. No journal is larger than kMaxJournalSize (17,205,018
// bytes, worked out below from the format's caps): a commit whose journal would be is refused
// before anything is written. Nor does any say more than the format can address (the bounds of
// storage/saved_journal.h: no file's length, before or after, nor a saved range's end, past what
// the database's readers read); one that does is no journal of ours, whatever its checksum says.
// The device is not part of the identity: the files lie in the journal's own directory, and some
// file systems (btrfs, NFS, tmpfs) number their device anew at each mount. The generation and the
// birth time tell the file made from one made since under an inode number used again (ext4 gives a
// removed file's number to the next file made).
//
// The earlier formats, read still, never written: "MDXJRNL3" is laid out the same but for the
// AfterHead, which it lacks, and has no kind 2 nor log kinds 2 and 3 (a release that reads only
// it takes an "MDXJRNL4" journal for a torn one); "MDXJRNL2" lacks the identity too (a FileHead
// of kind 0 is 17 bytes); "MDXJRNL1" named no files to check against, and its checksum is CRC-32
// rather than CRC-32C.
//
// The worked examples (journal_test.cpp's JournalFormat tests encode each through the structs
// and compare it with this hex, byte for byte, the CRC-32C values worked out from the bytes).
// Each is made at 1,700,000,000 seconds (0x6553F100) and 0 nanoseconds but for example 4.
//
// Example 1: mendex's commit to an entry file of 8 bytes "ale" 03 00 "bee" whose bytes 3 and 4
// were rewritten to 00 00 and which grew by "cat", an index file of 10 bytes and a sort file of
// 4 that only grew (by 09 00 00 03 03 and 03 00):
//   4D 44 58 4A 52 4E 4C 34  90 00 00 00 00 00 00 00            magic, body length 144
//   00 F1 53 65 00 00 00 00  00 00 00 00  00                  made at 1,700,000,000 s; flags
//   0B 00 00 00 00 00 00 00  (CRC-32C of the 11 bytes after)  the entry file after
//   0F 00 00 00 00 00 00 00  (CRC-32C of the 15 bytes after)  the index file after
//   06 00 00 00 00 00 00 00  (CRC-32C of the 6 bytes after)   the sort file after
//   (20 bytes 00)                                             no log part
//   06 00 00 00  6D 65 6E 64 65 78                            the command "mendex"
//   01  08 00 00 00 00 00 00 00  (CRC-32C of the 8 bytes)  01 00 00 00
//       03 00 00 00 00 00 00 00  02 00 00 00  03 00           one range: offset 3, 2 bytes
//   01  0A 00 00 00 00 00 00 00  (CRC-32C of the 10 bytes) 00 00 00 00
//   01  04 00 00 00 00 00 00 00  (CRC-32C of the 4 bytes)  00 00 00 00
//   (checksum, 4 bytes)
//
// Example 2: a create of the one headword "ale": an entry file "ale", an index file
// 01 00 00 03 03, a sort file 01 00, each made by the commit (inodes 12, 13 and 14 of generation
// 7, born at 1,700,000,000 seconds and 5, 6 and 7 nanoseconds):
//   4D 44 58 4A 52 4E 4C 34  06 01 00 00 00 00 00 00            magic, body length 262
//   00 F1 53 65 00 00 00 00  00 00 00 00  00
//   03 00 00 00 00 00 00 00  (CRC-32C of "ale")
//   05 00 00 00 00 00 00 00  (CRC-32C of the 5 bytes)
//   02 00 00 00 00 00 00 00  (CRC-32C of the 2 bytes)
//   (20 bytes 00)
//   14 00 00 00  "quillery-db create -"                       20 bytes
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
// Example 3: example 1's changes made by "quillery-db new --log cat" (25 bytes), appending
// "cat (*)" CR LF to a log of the 9 bytes "ale (*)" CR LF: its AfterHead ends
//   12 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00          the log after: 18 bytes, from 0
//   (CRC-32C of the log's 18 bytes after)
//   19 00 00 00  "quillery-db new --log cat"
// then come example 1's file parts, then the log part
//   01  09 00 00 00 00 00 00 00  09 00 00 00                  appended to a log of 9 bytes
//       63 61 74 20 28 2A 29 0D 0A                            what the commit appends
// and the header's body length is 73 + 25 + 65 + 13 + 9 = 185 (B9 00 00 00 00 00 00 00).
//
// Example 4: the undo of example 3, made at 1,700,000,060 seconds (0x6553F13C), which puts the
// files of example 1 back as they were and cuts the line off the log:
//   4D 44 58 4A 52 4E 4C 34  FB 00 00 00 00 00 00 00            magic, body length 251
//   3C F1 53 65 00 00 00 00  00 00 00 00  00
//   08 00 00 00 00 00 00 00  (CRC-32C of the 8 bytes)         the files as they were
//   0A 00 00 00 00 00 00 00  (CRC-32C of the 10 bytes)
//   04 00 00 00 00 00 00 00  (CRC-32C of the 4 bytes)
//   09 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00          the log after: 9 bytes, from 0
//   (CRC-32C of "ale (*)" CR LF)
//   2D 00 00 00  "quillery-db undo of quillery-db new --log cat"         45 bytes
//   01  0B 00 00 00 00 00 00 00  (CRC-32C of the 11 bytes) 02 00 00 00
//       03 00 00 00 00 00 00 00  02 00 00 00  00 00           what it overwrites
//       08 00 00 00 00 00 00 00  03 00 00 00  63 61 74        what it cuts off
//   01  0F 00 00 00 00 00 00 00  (CRC-32C of the 15 bytes) 01 00 00 00
//       0A 00 00 00 00 00 00 00  05 00 00 00  09 00 00 03 03
//   01  06 00 00 00 00 00 00 00  (CRC-32C of the 6 bytes)  01 00 00 00
//       04 00 00 00 00 00 00 00  02 00 00 00  03 00
//   02  12 00 00 00 00 00 00 00  09 00 00 00                  cut off a log of 18 bytes
//       63 61 74 20 28 2A 29 0D 0A
//   (checksum, 4 bytes)
//
// Example 5: the undo of example 2, which removes the three files it made: lengths and checksums
// after all 0, the command "quillery-db undo of quillery-db create -" (40 bytes: 28 00 00 00),
// then example 2's file parts each of kind 02 for 00, the same identities and bytes; the body
// length is 73 + 40 + 169 = 282 (1A 01 00 00 00 00 00 00).
#ifndef MENDEX_STORAGE_JOURNAL_FORMAT_H_
#define MENDEX_STORAGE_JOURNAL_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/journal_fields.h"
#include "thesaurus/file_image.h"
#include "thesaurus/format.h"

namespace mendex {

// The journal's name while a commit is under way, and the undo record's once it is through.
inline constexpr char kJournalFileName[] = "QUILLERY.JNL";
inline constexpr char kUndoFileName[] = "QUILLERY.UND";

}  // namespace mendex

namespace mendex::journal {

// ---- The parts ------------------------------------------------------------------------------

inline constexpr size_t kMagicSize = 8;
using Magic = std::array<char, kMagicSize>;
inline constexpr Magic kMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '4'};
inline constexpr Magic kWithoutAfterMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '3'};
inline constexpr Magic kUnidentifiedMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '2'};
inline constexpr Magic kOlderMagic = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '1'};

// A file's kind (FileHead): it existed and stays, the commit creates it, or removes it.
inline constexpr uint8_t kExisted = 1, kCreated = 0, kRemoved = 2;
// The log's kind (LogHead): the commit makes it, appends to it, cuts its end off, or removes it.
inline constexpr uint8_t kLogMade = 0, kLogAppended = 1, kLogCut = 2, kLogRemoved = 3;

// The longest command an AfterHead names; a longer one is cut to it.
inline constexpr size_t kMaxCommandSize = 1024;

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

// What a file is after the commit (AfterHead): its length and CRC-32C, both 0 once removed.
struct FileAfter {
  uint64_t length = 0;
  uint32_t checksum = 0;
  bool operator==(const FileAfter&) const = default;
};

struct AfterHead {
  static constexpr size_t kSize = 8 + 4 + 1 + 3 * (8 + 4) + 8 + 8 + 4 + 4;  // without the command
  static constexpr uint8_t kLogApart = 1;  // flags: the command's log line is not in the commit
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  uint8_t flags = 0;
  std::array<FileAfter, 3> files;
  uint64_t logLength = 0;
  uint64_t logFrom = 0;
  uint32_t logChecksum = 0;
  uint32_t commandSize = 0;  // of the bytes that follow

  size_t encodedSize() const { return kSize; }
  void encode(uint8_t* b) const {
    FieldWriter w{b};
    w.u64(seconds);
    w.u32(nanoseconds);
    w.u8(flags);
    for (const FileAfter& f : files) {
      w.u64(f.length);
      w.u32(f.checksum);
    }
    w.u64(logLength);
    w.u64(logFrom);
    w.u32(logChecksum);
    w.u32(commandSize);
  }
  static AfterHead decode(const uint8_t* b) {  // b holds kSize bytes
    FieldReader r{b};
    AfterHead h;
    h.seconds = r.u64();
    h.nanoseconds = r.u32();
    h.flags = r.u8();
    for (FileAfter& f : h.files) {
      f.length = r.u64();
      f.checksum = r.u32();
    }
    h.logLength = r.u64();
    h.logFrom = r.u64();
    h.logChecksum = r.u32();
    h.commandSize = r.u32();
    return h;
  }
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
  bool identified = false;  // the identity is there: kinds 0 and 2 (kind 0 of MDXJRNL3)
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
  // The head at b, of which available bytes are there, in the format of magic digit version (2,
  // 3 or 4: which kinds there are, which carry the identity). false when they do not hold it
  // all, or the kind is none of the format's.
  static bool decode(const uint8_t* b, size_t available, int version, FileHead& h) {
    if (available < kSize) return false;
    FieldReader r{b};
    h.kind = r.u8();
    if (h.kind != kExisted && h.kind != kCreated && (h.kind != kRemoved || version < 4))
      return false;
    h.identified = h.kind != kExisted && version >= 3;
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
  uint8_t kind = kLogAppended;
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

// Ends the journal j, begun with a Header: sets its body length and appends the Trailer.
void seal(std::vector<uint8_t>& j);

// ---- The largest journal --------------------------------------------------------------------

// The longest line a commit appends to the log: quillery-db's edits append "HEADWORD (A)
// SYNONYM", a line end before it when the log's last line has none and one after it. Each word
// is one of its command-line arguments, which Linux caps at MAX_ARG_STRLEN (131,072 bytes with
// the terminating NUL): 2 + 131,071 + 5 + 131,071 + 2.
inline constexpr uint64_t kMaxLogAppend = 2 + 131071 + 5 + 131071 + 2;

// The journal part of one database file of at most maxLength bytes, the largest of its kinds:
//   kind 1: its head, the original bytes the commit overwrites or cuts off (at most all of them),
//           in at most one range for each 4 KiB page the commit changes (an image tracks one
//           changed run a page, and runs that meet are joined) and one for the part cut off;
//   kinds 0 and 2: its head with the identity, and its new or whole content in one range.
constexpr uint64_t maxFilePart(uint64_t maxLength) {
  const uint64_t pages = (maxLength + uint64_t(kPageSize) - 1) / uint64_t(kPageSize);
  const uint64_t existed = FileHead::kSize + RangeHead::kSize * (pages + 1) + maxLength;
  const uint64_t created = FileHead::kIdentifiedSize + RangeHead::kSize + maxLength;
  return existed > created ? existed : created;
}

// The largest journal a commit writes. The format caps the files: the entry file ends at most
// at an entry of 255 bytes at position 16,777,215 (offset 16,777,214), so 16,777,469 bytes;
// the index file holds at most 16,383 records of 5 bytes, 81,915 bytes; the sort file 16,383
// slots of 2 bytes, 32,766 bytes. With the header, the AfterHead and the longest command, each
// file's largest part (16,826,662, 82,184 and 32,891 bytes: 4,098, 21 and 9 ranges), the log
// part (what undo cuts off is what an edit appended) and the trailer:
//   16 + (73 + 1,024) + 16,826,662 + 82,184 + 32,891 + (13 + 262,151) + 4 = 17,205,018 bytes.
// A commit whose journal would be larger (files already beyond the format's caps, or a log line
// longer than any the tools make) is refused before anything is written, so that no journal of
// ours is ever larger: recovery sets a larger one aside unread, and undo refuses a larger record.
inline constexpr uint64_t kMaxJournalSize =
    Header::kSize + AfterHead::kSize + kMaxCommandSize +
    maxFilePart(uint64_t(kMaxEntryPosition) + kMaxEntryLength - 1) +
    maxFilePart(uint64_t(kMaxHeadwords) * kIndexRecordSize) +
    maxFilePart(uint64_t(kMaxHeadwords) * kSortSlotSize) + LogHead::kSize + kMaxLogAppend +
    Trailer::kSize;
static_assert(kMaxJournalSize == 17205018);

}  // namespace mendex::journal

#endif  // MENDEX_STORAGE_JOURNAL_FORMAT_H_
