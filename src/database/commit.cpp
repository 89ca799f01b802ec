#include "database/commit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/console.h"

namespace mendex {

namespace {

constexpr char kMagic[8] = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '2'};
constexpr char kOlderMagic[8] = {'M', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeaderSize = 16;
constexpr size_t kChecksumSize = 4;
constexpr uint8_t kExisted = 1, kCreated = 0;

void putLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void setLE(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint64_t getLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

std::array<FileImage*, 3> imagesOf(Database& db) { return {&db.entries, &db.index, &db.sort}; }

std::string journalPath(const Database& db) { return db.dir + "/" + kJournalFileName; }

// One saved range of a database file.
struct SavedRange {
  int64_t offset;
  const uint8_t* bytes;
  uint32_t size;
};

struct SavedFile {
  uint8_t kind = kExisted;
  int64_t length = 0;
  uint32_t checksum = 0;
  std::vector<SavedRange> ranges;
};
using SavedFiles = std::array<SavedFile, 3>;

enum class JournalForm {
  kDamaged,  // incomplete, failing its checksum, or no journal of ours: never acted on
  kOlder,    // a complete journal of the older format, which names no files to check against
  kComplete
};

// Whether j is a complete journal with the given magic and checksum function.
template <class Checksum>
bool isComplete(const std::vector<uint8_t>& j, const char (&magic)[8], Checksum checksum) {
  if (j.size() < kHeaderSize + kChecksumSize || std::memcmp(j.data(), magic, 8) != 0) return false;
  if (getLE(j.data() + 8, 8) != j.size() - kHeaderSize - kChecksumSize) return false;
  const size_t end = j.size() - kChecksumSize;
  return checksum(j.data(), end) == uint32_t(getLE(j.data() + end, 4));
}

// The journal's log part: what a commit appends to the log, cut off again by a rollback.
struct SavedLog {
  bool present = false;
  uint8_t kind = kExisted;  // kCreated: the commit makes the log
  int64_t length = 0;       // the log's length before
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files,
                         SavedLog* log = nullptr) {
  if (isComplete(j, kOlderMagic, crc32)) return JournalForm::kOlder;
  if (!isComplete(j, kMagic, [](const void* p, size_t n) { return crc32c(0, p, n); }))
    return JournalForm::kDamaged;
  const size_t end = j.size() - kChecksumSize;
  size_t at = kHeaderSize;
  for (SavedFile& f : files) {
    if (end - at < 17) return JournalForm::kDamaged;
    f.kind = j[at];
    const uint64_t length = getLE(j.data() + at + 1, 8);
    f.checksum = uint32_t(getLE(j.data() + at + 9, 4));
    const uint32_t count = uint32_t(getLE(j.data() + at + 13, 4));
    at += 17;
    if ((f.kind != kExisted && f.kind != kCreated) || length > uint64_t(INT64_MAX))
      return JournalForm::kDamaged;
    f.length = int64_t(length);
    for (uint32_t i = 0; i < count; ++i) {
      if (end - at < 12) return JournalForm::kDamaged;
      const uint64_t offset = getLE(j.data() + at, 8);
      const uint32_t size = uint32_t(getLE(j.data() + at + 8, 4));
      at += 12;
      if (end - at < size || offset > length || size > length - offset)
        return JournalForm::kDamaged;
      f.ranges.push_back({int64_t(offset), j.data() + at, size});
      at += size;
    }
  }
  if (at != end) {  // the log part
    if (end - at < 13) return JournalForm::kDamaged;
    SavedLog l;
    l.present = true;
    l.kind = j[at];
    const uint64_t length = getLE(j.data() + at + 1, 8);
    l.size = uint32_t(getLE(j.data() + at + 9, 4));
    at += 13;
    if ((l.kind != kExisted && l.kind != kCreated) || length > uint64_t(INT64_MAX) ||
        end - at != l.size || (l.kind == kCreated && length != 0))
      return JournalForm::kDamaged;
    l.length = int64_t(length);
    l.bytes = j.data() + at;
    if (log != nullptr) *log = l;
  }
  return JournalForm::kComplete;
}

// Reads n bytes at offset of fd into dest. 0 or an errno value (EIO when the file is shorter).
int readExactly(int fd, uint8_t* dest, size_t n, int64_t offset) {
  for (size_t done = 0; done < n;) {
    ssize_t got = pread(fd, dest + done, n - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += size_t(got);
  }
  return 0;
}

// The content of the file at fd, read whole from its start.
int readFileBytes(int fd, std::vector<uint8_t>& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  out.resize(size_t(st.st_size));
  return readExactly(fd, out.data(), out.size(), 0);
}

void apply(std::vector<uint8_t>& bytes, const SavedFile& f) {
  for (const SavedRange& r : f.ranges) {
    if (bytes.size() < size_t(r.offset) + r.size) bytes.resize(size_t(r.offset) + r.size, 0);
    if (r.size != 0) std::memcpy(bytes.data() + r.offset, r.bytes, r.size);
  }
}

// Whether rolling back gives exactly the files the journal was made for (see commit.h). false,
// with the reason in err, also when a file cannot be read.
bool rollsBackExactly(Database& db, const SavedFiles& saved, int& err) {
  std::array<FileImage*, 3> images = imagesOf(db);
  std::vector<uint8_t> bytes;
  err = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const FileImage& image = *images[i];
    const SavedFile& f = saved[i];
    if (image.fd < 0) {
      if (f.kind == kExisted) return false;  // the file it restores is gone
      continue;
    }
    if ((err = readFileBytes(image.fd, bytes)) != 0) return false;
    if (f.kind == kExisted) {
      apply(bytes, f);
      bytes.resize(size_t(f.length), 0);
      if (crc32c(0, bytes.data(), bytes.size()) != f.checksum) return false;
      continue;
    }
    // A file the commit created: no longer than its content, each byte that content's or zero.
    std::vector<uint8_t> content;
    apply(content, f);
    content.resize(size_t(f.length), 0);
    if (bytes.size() > content.size()) return false;
    for (size_t k = 0; k < bytes.size(); ++k)
      if (bytes[k] != 0 && bytes[k] != content[k]) return false;
  }
  return true;
}

// Puts the saved bytes back, cuts each file to its saved length and removes the files the commit
// created (those marked in remove), flushing the directory when it removed one.
Status rollBack(Database& db, const SavedFiles& saved, const std::array<bool, 3>& remove,
                FileLayer& files) {
  std::array<FileImage*, 3> images = imagesOf(db);
  bool removed = false;
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (saved[i].kind == kCreated) {
      if (!remove[i] || image.fd < 0) continue;
      files.closeFile(image.fd);
      image.fd = -1;
      if (files.remove(image.path) != 0 && errno != ENOENT) return Status::Error(image.name, errno);
      image.absent = true;
      removed = true;
      continue;
    }
    for (const SavedRange& r : saved[i].ranges) {
      int err = writeAll(files, image.fd, r.bytes, r.size, r.offset);
      if (err != 0) return Status::Error(image.name, err);
    }
    if (files.truncate(image.fd, saved[i].length) != 0) return Status::Error(image.name, errno);
    if (files.flush(image.fd) != 0) return Status::Error(image.name, errno);
  }
  if (removed)
    if (int err = flushDirectory(files, db.dir); err != 0) return Status::Error(kJournalFileName, err);
  return Status::Ok();
}

// CRC-32C of an image's file as it was: taken when it was loaded, or else worked out from the
// image's bytes, with the saved original bytes where the image changed (ranges sorted and
// disjoint, all within the original length).
uint32_t originalChecksum(const FileImage& image, const std::vector<uint8_t>& j,
                          const std::vector<std::pair<int64_t, size_t>>& saved) {
  if (image.checksumKnown) return image.originalChecksum;
  uint32_t crc = 0;
  int64_t at = 0;
  for (auto [offset, where] : saved) {
    crc = crc32c(crc, image.bytes.data() + at, size_t(offset - at));
    const uint32_t size = uint32_t(getLE(j.data() + where - 4, 4));
    crc = crc32c(crc, j.data() + where, size);
    at = offset + size;
  }
  return crc32c(crc, image.bytes.data() + at, size_t(image.originalSize - at));
}

// The journal for the images' changes, the original bytes read from the files.
Status buildJournal(Database& db, std::vector<uint8_t>& j, const LogAppend* log,
                    int64_t logLength) {
  j.assign(kMagic, kMagic + 8);
  putLE(j, 0, 8);  // body length, set below
  for (FileImage* image : imagesOf(db)) {
    if (image->absent) {
      const uint64_t size = uint64_t(imageSize(*image));
      j.push_back(kCreated);
      putLE(j, size, 8);
      putLE(j, crc32c(0, image->bytes.data(), image->bytes.size()), 4);
      putLE(j, size > 0 ? 1 : 0, 4);
      if (size > 0) {
        putLE(j, 0, 8);
        putLE(j, size, 4);
        j.insert(j.end(), image->bytes.begin(), image->bytes.end());
      }
      continue;
    }
    j.push_back(kExisted);
    putLE(j, uint64_t(image->originalSize), 8);
    const size_t checksumAt = j.size();
    putLE(j, 0, 4);  // set below
    std::vector<ByteRange> ranges = changedRanges(*image);
    if (imageSize(*image) < image->originalSize)
      ranges.push_back({imageSize(*image), image->originalSize});  // cut off by the write-back
    const size_t countAt = j.size();
    putLE(j, 0, 4);
    std::vector<std::pair<int64_t, size_t>> saved;  // offset, and where its bytes are in j
    for (ByteRange r : ranges) {
      if (r.begin >= image->originalSize) continue;  // appended tail: nothing to save
      const int64_t end = r.end < image->originalSize ? r.end : image->originalSize;
      const size_t size = size_t(end - r.begin);
      putLE(j, uint64_t(r.begin), 8);
      putLE(j, size, 4);
      const size_t at = j.size();
      j.resize(at + size);
      if (int err = readExactly(image->fd, j.data() + at, size, r.begin); err != 0)
        return Status::Error(image->name, err);
      saved.push_back({r.begin, at});
    }
    setLE(j, countAt, saved.size(), 4);
    setLE(j, checksumAt, originalChecksum(*image, j, saved), 4);
  }
  if (log != nullptr) {
    j.push_back(log->create ? kCreated : kExisted);
    putLE(j, uint64_t(logLength), 8);
    putLE(j, log->bytes.size(), 4);
    j.insert(j.end(), log->bytes.begin(), log->bytes.end());
  }
  setLE(j, 8, j.size() - kHeaderSize, 8);
  putLE(j, crc32c(0, j.data(), j.size()), 4);
  return Status::Ok();
}

// Writes the journal as a new file: never through a link, never over a file already there. It
// stays open in fd, locked, until the commit is over: a program that finds it meanwhile (when
// there is no entry file yet to lock, as for a new database) sees that its commit is going on.
// made tells whether the file was created and is still there (and so is this commit's to
// remove).
Status writeJournal(const std::vector<uint8_t>& j, const std::string& path, FileLayer& files,
                    int& fd, bool& made) {
  fd = files.openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  made = fd >= 0;
  if (fd < 0) return Status::Error(kJournalFileName, errno);
  struct stat st;
  int err = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_nlink == 0) {  // a start-up took the empty file for an unfinished journal
    err = ENOENT;
  }
  if (err != 0) {
    made = false;  // the start-up that holds it deals with it
    return Status::Error(kJournalFileName, err);
  }
  err = writeAll(files, fd, j.data(), j.size(), 0);
  if (err == 0 && files.flush(fd) != 0) err = errno;
  return err == 0 ? Status::Ok() : Status::Error(kJournalFileName, err);
}

// A file opened through the layer, closed (and so unlocked) when it goes out of scope.
struct OpenedFile {
  FileLayer& files;
  int fd = -1;
  ~OpenedFile() {
    if (fd >= 0) files.closeFile(fd);
  }
};

// Creates an absent image's file, locking it at once when it is the entry file.
Status createFile(Database& db, FileImage& image, FileLayer& files) {
  image.fd = files.openFile(image.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (image.fd < 0) return Status::Error(image.name, errno);
  image.absent = false;
  struct stat st;
  if (fstat(image.fd, &st) != 0) return Status::Error(image.name, errno);
  image.device = uint64_t(st.st_dev);
  image.inode = uint64_t(st.st_ino);
  if (&image == &db.entries)
    if (int err = lockDatabase(db, true); err != 0) return Status::Error(image.name, err);
  return Status::Ok();
}

Status writeChanges(Database& db, FileLayer& files, std::array<bool, 3>& created) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (image.absent) {
      Status s = createFile(db, image, files);
      if (image.fd >= 0) created[i] = true;
      if (!s.ok) return s;
    } else if (!isChanged(image)) {
      continue;
    }
    for (ByteRange r : changedRanges(image, kPageSize)) {  // unchanged bytes between: the same
      int err = writeAll(files, image.fd, image.bytes.data() + r.begin, size_t(r.end - r.begin),
                         r.begin);
      if (err != 0) return Status::Error(image.name, err);
    }
    if (imageSize(image) < image.originalSize && files.truncate(image.fd, imageSize(image)) != 0)
      return Status::Error(image.name, errno);
    if (files.flush(image.fd) != 0) return Status::Error(image.name, errno);
  }
  return Status::Ok();
}

// Holds back the signals that end the program while it lives.
struct HeldSignals {
  sigset_t previous;
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kEndingSignals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

Status removeJournal(const Database& db, FileLayer& files) {
  if (files.remove(journalPath(db)) != 0) return Status::Error(kJournalFileName, errno);
  if (int err = flushDirectory(files, db.dir); err != 0) return Status::Error(kJournalFileName, err);
  return Status::Ok();
}

// Renames the journal to the first free name of QUILLERY.JNL.stale, .stale.2, ...
Status setAside(const Database& db, FileLayer& files, std::string& name) {
  for (int n = 1; n < 1000; ++n) {
    name = kJournalFileName;
    name += ".stale";
    if (n > 1) name.append(1, '.').append(std::to_string(n));
    if (files.rename(journalPath(db), db.dir + "/" + name, false) == 0) {
      if (int err = flushDirectory(files, db.dir); err != 0)
        return Status::Error(kJournalFileName, err);
      return Status::Ok();
    }
    if (errno != EEXIST) return Status::Error(kJournalFileName, errno);
  }
  return Status::Error(kJournalFileName, EEXIST);
}

// Cuts the log back to what it was before a commit appended to it (removing it when the commit
// made it), when it holds exactly what that commit could have left: its length before, then a
// part of the appended bytes, any of them lost to zeros. A log that holds anything else is left
// as it is.
Status rollBackLog(const Database& db, const SavedLog& log, FileLayer& files) {
  const std::string path = resolveName(db.dir, kLogFileName);
  if (path.empty()) return Status::Ok();
  OpenedFile file{files};
  // A log that is no regular file, or cannot be opened for writing, is not this commit's to cut:
  // it is left as it is, and the database's rollback goes on.
  if (!openRegular(files, path, kLogFileName, O_RDWR, file.fd).ok) return Status::Ok();
  struct stat st;
  int err = fstat(file.fd, &st) != 0 ? errno : 0;
  bool ours = err == 0 && st.st_size >= log.length && st.st_size - log.length <= log.size;
  std::vector<uint8_t> tail;
  if (ours) {
    tail.resize(size_t(st.st_size - log.length));
    err = readExactly(file.fd, tail.data(), tail.size(), log.length);
    for (size_t k = 0; err == 0 && k < tail.size(); ++k)
      ours = ours && (tail[k] == 0 || tail[k] == log.bytes[k]);
  }
  if (err == 0 && ours && log.kind == kCreated) {
    if (files.remove(path) != 0) err = errno;
    if (err == 0) err = flushDirectory(files, db.dir);
  } else if (err == 0 && ours && st.st_size != log.length) {
    if (files.truncate(file.fd, log.length) != 0 || files.flush(file.fd) != 0) err = errno;
  }
  return err == 0 ? Status::Ok() : Status::Error(kLogFileName, err);
}

// Appends the log's bytes at offset at of fd, or makes the log (fd is then -1) with them, and
// flushes it (and the directory, for a log made).
Status writeLog(const Database& db, const LogAppend& log, int& fd, int64_t at, FileLayer& files) {
  if (log.create) {
    fd = files.openFile(log.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) return Status::Error(kLogFileName, errno);
  }
  int err = writeAll(files, fd, log.bytes.data(), log.bytes.size(), at);
  if (err == 0 && files.flush(fd) != 0) err = errno;
  if (err == 0 && log.create) err = flushDirectory(files, db.dir);
  return err == 0 ? Status::Ok() : Status::Error(kLogFileName, err);
}

}  // namespace

CommitOutcome commitChanges(Database& db, FileLayer& files, const LogAppend* log) {
  bool changed = log != nullptr;
  for (FileImage* image : imagesOf(db)) changed = changed || image->absent || isChanged(*image);
  if (!changed) return {};

  HeldSignals held;
  const std::string path = journalPath(db);
  // The log, opened (or made) first: its length is the journal's.
  OpenedFile logFile{files};
  int64_t logLength = 0;
  Status s;
  if (log != nullptr && !log->create) {  // a log to be made is made once the journal is there
    s = openRegular(files, log->path, kLogFileName, O_WRONLY, logFile.fd);
    struct stat st;
    if (s.ok && fstat(logFile.fd, &st) != 0) s = Status::Error(kLogFileName, errno);
    if (!s.ok) return {CommitResult::kNotStarted, s};
    logLength = int64_t(st.st_size);
  }
  std::vector<uint8_t> journal;
  s = buildJournal(db, journal, log, logLength);
  bool made = false;
  OpenedFile open{files};
  if (s.ok) s = writeJournal(journal, path, files, open.fd, made);
  if (s.ok)
    if (int err = flushDirectory(files, db.dir); err != 0) s = Status::Error(kJournalFileName, err);
  if (!s.ok) {
    if (made) files.remove(path);
    return {CommitResult::kNotStarted, s};
  }

  std::array<bool, 3> created{};
  s = writeChanges(db, files, created);
  if (s.ok && (created[0] || created[1] || created[2]))
    if (int err = flushDirectory(files, db.dir); err != 0) s = Status::Error(kJournalFileName, err);
  if (s.ok && log != nullptr) s = writeLog(db, *log, logFile.fd, logLength, files);
  if (s.ok) s = removeJournal(db, files);
  if (s.ok) {
    for (FileImage* image : imagesOf(db)) markClean(*image);
    return {};
  }

  SavedFiles saved;
  SavedLog savedLog;
  parseJournal(journal, saved, &savedLog);
  if (!rollBack(db, saved, created, files).ok ||
      (savedLog.present && !rollBackLog(db, savedLog, files).ok) || !removeJournal(db, files).ok)
    return {CommitResult::kLeftForRecovery, s};
  return {CommitResult::kRolledBack, s};
}

static RecoveryOutcome recoveryFailed(Status s) {
  RecoveryOutcome out;
  out.status = std::move(s);
  return out;
}

RecoveryOutcome recoverJournal(Database& db, FileLayer& files, bool readOnly) {
  const std::string path = journalPath(db);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return recoveryFailed(Status::Error(kJournalFileName, errno));
  }
  if (S_ISLNK(st.st_mode))
    return recoveryFailed(Status::Refused(kJournalFileName, "is a symbolic link, not a journal of this "
                                              "database; nothing was changed"));
  if (S_ISDIR(st.st_mode))
    return recoveryFailed(Status::Refused(kJournalFileName, "is a directory, where the journal "
                                              "of an interrupted run would be; nothing was changed"));
  OpenedFile open{files};
  Status s = openRegular(files, path, kJournalFileName, O_RDONLY | O_NOFOLLOW, open.fd);
  if (!s.ok) {
    if (s.refused) s.reason += ", where a journal of an interrupted run would be; nothing was changed";
    return recoveryFailed(s);
  }
  // A commit going on holds its journal locked (EWOULDBLOCK: the database is in use). Taken
  // once the commit is over, the file is no longer in the directory: nothing to do. The lock is
  // kept until recovery is done.
  if (flock(open.fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 || fstat(open.fd, &st) != 0)
    return recoveryFailed(Status::Error(kJournalFileName, errno));
  if (st.st_nlink == 0) return {};
  std::vector<uint8_t> journal;
  int err = readWhole(open.fd, journal);
  if (err != 0) return recoveryFailed(Status::Error(kJournalFileName, err));

  SavedFiles saved;
  SavedLog savedLog;
  const JournalForm form = parseJournal(journal, saved, &savedLog);
  RecoveryOutcome out;
  if (form == JournalForm::kDamaged) {
    out.action = JournalAction::kDeleted;
  } else if (form == JournalForm::kOlder) {
    out.action = JournalAction::kSetAside;
  } else {
    const bool exact = rollsBackExactly(db, saved, err);
    if (err != 0) return recoveryFailed(Status::Error(db.entries.name, err));
    out.action = exact ? JournalAction::kRolledBack : JournalAction::kSetAside;
  }
  if (readOnly) {
    out.done = false;
    return out;
  }
  HeldSignals held;
  switch (out.action) {
    case JournalAction::kDeleted:
      out.status = removeJournal(db, files);
      break;
    case JournalAction::kSetAside:
      out.status = setAside(db, files, out.setAsideAs);
      break;
    default:
      out.status = rollBack(db, saved, {true, true, true}, files);
      if (out.status.ok && savedLog.present) out.status = rollBackLog(db, savedLog, files);
      if (out.status.ok) out.status = removeJournal(db, files);
      break;
  }
  return out;
}

}  // namespace mendex
