// The rollback journal's format (described in database/commit.h): building it from a commit's
// images, reading it back, the identity that ties a file the commit creates to its journal, and
// the largest journal a commit ever writes. Internal to the commit and its recovery.
#ifndef MENDEX_DATABASE_JOURNAL_H_
#define MENDEX_DATABASE_JOURNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "database/commit.h"
#include "database/database.h"
#include "database/format.h"

namespace mendex::journal {

inline constexpr char kMagic[8] = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '3'};
inline constexpr char kUnidentifiedMagic[8] = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '2'};
inline constexpr char kOlderMagic[8] = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
inline constexpr size_t kHeaderSize = 16;    // magic, body length
inline constexpr size_t kChecksumSize = 4;
inline constexpr size_t kFileHeadSize = 17;  // kind, length, checksum, range count
inline constexpr size_t kIdentitySize = 24;  // inode, generation, birth seconds, nanoseconds
inline constexpr size_t kRangeHeadSize = 12;  // offset, size
inline constexpr size_t kLogHeadSize = 13;    // kind, length, size
inline constexpr uint8_t kExisted = 1, kCreated = 0;

// The longest line a commit appends to the log: quillery-db's edits append "HEADWORD (A)
// SYNONYM", a line end before it when the log's last line has none and one after it. Each word
// is one of its command-line arguments, which Linux caps at MAX_ARG_STRLEN (131,072 bytes with
// the terminating NUL): 2 + 131,071 + 5 + 131,071 + 2.
inline constexpr uint64_t kMaxLogAppend = 2 + 131071 + 5 + 131071 + 2;

// The journal part of one database file of at most maxLength bytes, the larger of its two kinds:
//   kind 1: its head, the original bytes the commit overwrites or cuts off (at most all of them),
//           in at most one range for each 4 KiB page the commit changes (an image tracks one
//           changed run a page, and runs that meet are joined) and one for the part cut off;
//   kind 0: its head, the identity, and its new content in one range.
constexpr uint64_t maxFilePart(uint64_t maxLength) {
  const uint64_t pages = (maxLength + uint64_t(kPageSize) - 1) / uint64_t(kPageSize);
  const uint64_t existed = kFileHeadSize + kRangeHeadSize * (pages + 1) + maxLength;
  const uint64_t created = kFileHeadSize + kIdentitySize + kRangeHeadSize + maxLength;
  return existed > created ? existed : created;
}

// The largest journal a commit writes. The format caps the files: the entry file ends at most
// at an entry of 255 bytes at position 16,777,215 (offset 16,777,214), so 16,777,469 bytes;
// the index file holds at most 16,383 records of 5 bytes, 81,915 bytes; the sort file 16,383
// slots of 2 bytes, 32,766 bytes. With the header, each file's largest part (16,826,662,
// 82,184 and 32,891 bytes: 4,098, 21 and 9 ranges), the log part and the checksum:
//   16 + 16,826,662 + 82,184 + 32,891 + (13 + 262,151) + 4 = 17,203,921 bytes.
// A commit whose journal would be larger (files already beyond the format's caps, or a log line
// longer than any the tools make) is refused before anything is written, so that no journal of
// ours is ever larger: recovery sets a larger one aside unread.
inline constexpr uint64_t kMaxJournalSize =
    kHeaderSize + maxFilePart(uint64_t(kMaxEntryPosition) + kMaxEntryLength - 1) +
    maxFilePart(uint64_t(kMaxHeadwords) * kIndexRecordSize) +
    maxFilePart(uint64_t(kMaxHeadwords) * kSortSlotSize) + kLogHeadSize + kMaxLogAppend +
    kChecksumSize;
static_assert(kMaxJournalSize == 17203921);

// What tells a file the commit created from any other, even one of the same bytes made since in
// its place: its inode number, the file system's generation of that inode (FS_IOC_GETVERSION,
// which changes when an inode number is used again), and its birth time (statx), each 0 where
// the file system gives none. The device is left out: the files lie in the journal's directory,
// so on its file system, and some file systems (btrfs, NFS, tmpfs) number their device anew at
// each mount, as a power cut's reboot would.
struct FileIdentity {
  uint64_t inode = 0;
  uint32_t generation = 0;
  uint64_t birthSeconds = 0;
  uint32_t birthNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at fd. 0 or an errno value.
int identify(int fd, FileIdentity& id);

// One saved range of a database file.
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

// Reads journal j; the saved ranges point into j.
JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log = nullptr);

// The journal for the images' changes, the original bytes read from the files; made[i] is the
// identity of the file the commit creates for image i (when it is absent).
Status buildJournal(Database& db, const std::array<FileIdentity, 3>& made, std::vector<uint8_t>& j,
                    const LogAppend* log, int64_t logLength);

// Reads n bytes at offset of fd into dest. 0 or an errno value (EIO when the file is shorter).
int readExactly(int fd, uint8_t* dest, size_t n, int64_t offset);

}  // namespace mendex::journal

#endif  // MENDEX_DATABASE_JOURNAL_H_
