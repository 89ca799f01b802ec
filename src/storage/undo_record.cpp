/*
 * Takes back the last commit from its record, QUILLERY.UND, in steps that the caller runs in
 * order. The record is read and parsed, the database files and the log are compared with what the
 * commit left, the images are turned back in memory, and the log is opened for its change. The
 * comparison must come first, because putting saved ranges back gives the old bytes only over the
 * bytes the commit left. Saved ranges and log bytes point into the record's own buffer, which must
 * stay unchanged while they are used. The database files are not written here; Undoing carries
 * what remains to be done.
 */
#include "storage/undo_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/checksum.h"
#include "storage/guarded_files.h"
#include "storage/journal.h"

namespace mendex {

using namespace journal;

namespace {

// Both texts are matched as whole prefixes by undoCommandName, so the trailing spaces and the open
// parenthesis count.
constexpr char kUndoOf[] = "quillery-db undo of ";
constexpr char kRedoing[] = "quillery-db undo (redoing ";

// Why a file that should hold length bytes of checksum holds other bytes, or empty.
std::string changeOf(const std::string& name, int64_t size, uint32_t crc, const FileAfter& left) {
  // Length goes first, as the plainer message; the checksum decides only between files of equal
  // length.
  if (uint64_t(size) != left.length)
    return name + " holds " + std::to_string(size) + " bytes, not " + std::to_string(left.length);
  if (crc != left.checksum) return name + " holds other bytes of the same length";
  return {};
}

// How the log differs from what the record's commit left, or empty.
std::string logChange(const Database& db, const UndoRecord& r) {
  const std::string path = resolveName(db.dir, kLogFileName);
  const bool removed = r.log.kind == kLogRemoved;
  if (path.empty()) return removed ? "" : std::string(kLogFileName) + " is not there";
  if (removed) return std::string(kLogFileName) + " is there, where the command removed it";
  int fd;
  FileLayer plain;
  if (Status s = openRegular(plain, AT_FDCWD, path, kLogFileName, O_RDONLY, fd); !s.ok())
    return describe(s, "read");
  const AfterHead& left = r.after.head;
  struct stat st;
  std::vector<uint8_t> tail;
  Status s = fstat(fd, &st) != 0 ? Status::Error(kLogFileName, errno) : Status::Ok();
  // The tail is read only at the expected length, so that logFrom to logLength lies within the
  // file. With logLength 10,200 and logFrom 5,904, it is 4,296 bytes from offset 5,904;
  // parseJournal has bounded that size by kMaxLogChecked.
  const bool sameLength = s.ok() && uint64_t(st.st_size) == left.logLength;
  if (sameLength) {
    tail.resize(size_t(left.logLength - left.logFrom));
    s = readExactly(fd, kLogFileName, tail.data(), tail.size(), int64_t(left.logFrom));
  }
  close(fd);
  if (!s.ok()) return describe(s, "read");
  if (st.st_nlink > 1)
    return std::string(kLogFileName) + " has " + std::to_string(st.st_nlink) +
           " names (hard links): a cut would cut it under each";
  if (!sameLength)
    return std::string(kLogFileName) + " holds " + std::to_string(st.st_size) + " bytes, not " +
           std::to_string(left.logLength);
  if (crc32c(0, tail.data(), tail.size()) != left.logChecksum)
    return std::string(kLogFileName) + " ends in other bytes than the command left";
  return {};
}

// The bytes of a file as they were before the record's commit: its bytes now (empty for a file
// the commit removed) with the saved ranges put back, cut to the saved length.
void putBack(FileImage& image, const SavedFile& f) {
  // Ranges go in before the length is settled: a file that grew from 100 to 120 bytes gets its old
  // bytes back, then loses the last 20. A wrong result is caught by the checksum in undoImages.
  for (const SavedRange& r : f.ranges) writeAt(image, r.offset, r.bytes, r.size);
  if (imageSize(image) > f.length)
    replaceImage(image, ByteBuffer(image.bytes.begin(), image.bytes.begin() + f.length));
  else if (imageSize(image) < f.length)
    appendSpace(image, size_t(f.length - imageSize(image)));
}

}  // namespace

Status readUndoRecord(const Database& db, UndoRecord& record) {
  // Opened first, then looked at and read on that descriptor, never past the largest record:
  // what the name gives meanwhile changes nothing.
  const int fd = openat(db.dirFd, kUndoFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO from holding up
  // the open, so that fstat can then refuse it by its type.
  if (fd < 0)
    return errno == ELOOP ? Status::Refused(kUndoFileName,
                                            "is a symbolic link, which undo does not follow, and "
                                            "no undo record")
                          : Status::Error(kUndoFileName, errno);  // ENOENT: none
  struct stat st;
  Status s = fstat(fd, &st) != 0 ? Status::Error(kUndoFileName, errno) : Status::Ok();
  if (s.ok() && !S_ISREG(st.st_mode))
    s = Status::Refused(kUndoFileName, "is not a regular file, and no undo record");
  else if (s.ok() && uint64_t(st.st_size) > kMaxJournalSize)
    s = Status::Refused(kUndoFileName, "holds " + std::to_string(st.st_size) +
                                           " bytes, more than any undo record (at most " +
                                           std::to_string(kMaxJournalSize) + ")");
  else if (s.ok())
    s = readFirst(fd, kUndoFileName, record.bytes, size_t(st.st_size) + 1);
  close(fd);
  if (!s.ok()) return s;
  // The file may have grown since fstat, which is why one byte more than its size was asked for.
  // Growth past the limit is refused here; a smaller file with a byte too many no longer matches
  // its header's body length and parses as damaged.
  if (record.bytes.size() > kMaxJournalSize) {
    record.bytes.clear();
    return Status::Refused(kUndoFileName, "holds more than " + std::to_string(kMaxJournalSize) +
                                              " bytes, more than any undo record");
  }
  std::string beyond;
  switch (parseJournal(record.bytes, record.files, &record.log, &record.after, &beyond)) {
    case JournalForm::kComplete:
      if (record.after.present) return Status::Ok();
      [[fallthrough]];  // MDXJRNL3 or MDXJRNL2: no AfterHead to check the files against
    case JournalForm::kOlder:
      return Status::Refused(kUndoFileName,
                             "is an undo record of an earlier release, which undo cannot take "
                             "back");
    case JournalForm::kBeyondFormat:  // the phrase names a field: "QUILLERY.UND: saved length"
      return Status::Refused(std::string(kUndoFileName) + ":", beyond);
    case JournalForm::kDamaged:
      break;
  }
  return Status::Refused(kUndoFileName,
                         "is damaged (incomplete, or failing its checksum), or no undo record");
}

// Collects each difference rather than stopping at the first; an empty result means none was
// found. The images must have been read with their checksums, since originalChecksum is compared
// here.
std::vector<std::string> changesSince(const Database& db, const UndoRecord& r) {
  std::vector<std::string> changes;
  std::array<const FileImage*, 3> images = {&db.entries, &db.index, &db.sort};
  for (size_t i = 0; i < images.size(); ++i) {
    const FileImage& image = *images[i];
    if (r.files[i].kind == kRemoved) {
      if (!image.absent) changes.push_back(image.name + " is there, where the command removed it");
    } else if (image.absent) {
      changes.push_back(image.name + " is not there");
    } else if (std::string c = changeOf(image.name, fileSize(image), image.originalChecksum,
                                        r.after.head.files[i]);
               !c.empty()) {
      changes.push_back(c);
    }
  }
  if (r.log.present)
    if (std::string c = logChange(db, r); !c.empty()) changes.push_back(c);
  return changes;
}

// Expects changesSince to have found nothing. On failure the images may already be partly turned
// back, so they must not be written.
Status undoImages(Database& db, const UndoRecord& r, Undoing& out) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    const SavedFile& f = r.files[i];
    out.remove[i] = f.kind == kCreated;
    if (f.kind == kCreated) {  // removed: what it holds is not written
      image.bytes.clear();
      continue;
    }
    putBack(image, f);
    // The checksum is that of the whole file before the commit, so it also covers the bytes
    // outside the saved ranges.
    if (crc32c(0, image.bytes.data(), image.bytes.size()) != f.checksum)
      return Status::Invalid(std::string(kUndoFileName) + " does not give back the " + image.name +
                             " it was made from");
  }
  // A cut-short last slot is not counted: 32,767 bytes at 2 a slot give 16,383 headwords.
  int64_t count = imageSize(db.sort) / kSortSlotSize;
  db.headwordCount = count > INT32_MAX / 2 ? INT32_MAX / 2 : int32_t(count);
  out.changesLog = r.log.present;
  if (r.log.present) {
    // With cut below, this gives four cases: a log made is removed, one appended to is cut, one
    // cut is appended to, and one removed is made anew.
    const bool made = r.log.kind == kLogMade || r.log.kind == kLogRemoved;
    const std::string there = resolveName(db.dir, kLogFileName);
    out.log.name = there.empty() ? kLogFileName : std::filesystem::path(there).filename().string();
    out.log.bytes.assign(reinterpret_cast<const char*>(r.log.bytes), r.log.size);
    out.log.cut = !r.log.cuts();  // what was appended is cut off, what was cut off appended
    out.log.create = made;        // the log made is removed; the log removed is made
  }
  return Status::Ok();
}

Status openLogToChange(const Database& db, FileLayer& files, Undoing& u) {
  if (!u.changesLog || (u.log.create && !u.log.cut)) return Status::Ok();
  // Never through a link, unless the log is one (followed once, here, and checked).
  struct stat st;
  // When the name is no link at this look, O_NOFOLLOW makes the open fail if a link takes its
  // place in between.
  const bool link =
      fstatat(db.dirFd, u.log.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  Status s = openRegular(files, db.dirFd, u.log.name, kLogFileName,
                         O_RDWR | (link ? 0 : O_NOFOLLOW), u.log.fd);
  if (s.ok()) s = guardOpened(db, db.dir, u.log.fd, kLogFileName, Output::kLog);
  if (!s.ok() && u.log.fd >= 0) {
    files.closeFile(u.log.fd);
    u.log.fd = -1;
  }
  return s;
}

// Repeated undos switch between two forms instead of nesting: "compact" gives "quillery-db undo of
// compact", that gives "quillery-db undo (redoing compact)", and that gives the first form again.
std::string undoCommandName(const std::string& undone) {
  const std::string undoOf = kUndoOf, redoing = kRedoing;
  if (undone.compare(0, undoOf.size(), undoOf) == 0)
    return redoing + undone.substr(undoOf.size()) + ")";
  if (undone.compare(0, redoing.size(), redoing) == 0 && undone.back() == ')')
    return undoOf + undone.substr(redoing.size(), undone.size() - redoing.size() - 1);
  return undoOf + undone;
}

}  // namespace mendex
