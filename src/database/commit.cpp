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
#include "database/journal.h"

namespace mendex {

using namespace journal;

namespace {

std::array<FileImage*, 3> imagesOf(Database& db) { return {&db.entries, &db.index, &db.sort}; }

std::string journalPath(const Database& db) { return db.dir + "/" + kJournalFileName; }

// The content of the file at fd from its start, up to limit bytes (all a rollback can leave of
// it); longer tells whether the file goes on past them.
int readFileBytes(int fd, int64_t limit, std::vector<uint8_t>& out, bool& longer) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  longer = st.st_size > limit;
  out.resize(size_t(longer ? limit : st.st_size));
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
    bool longer = false;  // what lies past the saved length is cut off, or rules the file out
    if ((err = readFileBytes(image.fd, f.length, bytes, longer)) != 0) return false;
    if (f.kind == kExisted) {
      apply(bytes, f);
      bytes.resize(size_t(f.length), 0);
      if (crc32c(0, bytes.data(), bytes.size()) != f.checksum) return false;
      continue;
    }
    // A file the commit created: that very file (not one put in its place since, whatever it
    // holds), no longer than its content, each byte that content's or zero.
    if (!f.identified) return false;  // MDXJRNL2, which cannot tell its file from another
    FileIdentity id;
    if ((err = identify(image.fd, id)) != 0 || id != f.identity) return false;
    struct stat st;  // and its name leads to it straight (as the rollback's removal checks)
    if (lstat(image.path.c_str(), &st) != 0 || uint64_t(st.st_ino) != id.inode) return false;
    std::vector<uint8_t> content;
    apply(content, f);
    content.resize(size_t(f.length), 0);
    if (longer) return false;
    for (size_t k = 0; k < bytes.size(); ++k)
      if (bytes[k] != 0 && bytes[k] != content[k]) return false;
  }
  return true;
}

// Puts the saved bytes back, cuts each file to its saved length and removes the files the commit
// created (those marked in remove: the others never had a name), flushing the directory when it
// removed one. A created file is removed only while its name still leads to the very file the
// journal names.
Status rollBack(Database& db, const SavedFiles& saved, const std::array<bool, 3>& remove,
                FileLayer& files) {
  std::array<FileImage*, 3> images = imagesOf(db);
  bool removed = false;
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (saved[i].kind == kCreated) {
      if (image.fd < 0) continue;
      files.closeFile(image.fd);
      image.fd = -1;
      image.absent = true;
      struct stat st;
      if (!remove[i] || lstat(image.path.c_str(), &st) != 0 ||
          uint64_t(st.st_ino) != saved[i].identity.inode)
        continue;
      if (files.remove(image.path) != 0 && errno != ENOENT) return Status::Error(image.name, errno);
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

// A file the commit creates. It is made with no name in the directory (O_TMPFILE), so that the
// journal can name it (by its identity) before it can appear, and given its name once its
// content is durable; where the file system cannot make unnamed files, under its name at once,
// empty, before the journal is written.
struct NewFile {
  bool made = false;     // made by this commit: its descriptor is the image's
  bool unnamed = false;  // made unnamed: linked to its name once written
  bool named = false;    // it has its name in the directory
  FileIdentity identity;
};
using NewFiles = std::array<NewFile, 3>;

// Whether the unnamed file at fd can be given a name through /proc/self/fd (no /proc, or one
// that shows another file, and it cannot).
bool linkable(int fd) {
  struct stat viaProc, direct;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return stat(path.c_str(), &viaProc) == 0 && fstat(fd, &direct) == 0 &&
         viaProc.st_dev == direct.st_dev && viaProc.st_ino == direct.st_ino;
}

// Makes the files of the absent images, unnamed where the file system can, locking the entry
// file at once.
Status makeNewFiles(Database& db, FileLayer& files, NewFiles& made) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (!image.absent) continue;
    int fd = files.openUnnamed(db.dir, 0644);
    if (fd >= 0 && !linkable(fd)) {
      files.closeFile(fd);
      fd = -1;
      errno = EOPNOTSUPP;
    }
    made[i].unnamed = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      fd = files.openFile(image.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      made[i].named = fd >= 0;
    }
    if (fd < 0) return Status::Error(image.name, errno);
    image.fd = fd;
    made[i].made = true;
    if (int err = identify(fd, made[i].identity); err != 0) return Status::Error(image.name, err);
    if (&image == &db.entries)
      if (int err = lockDatabase(db, true); err != 0) return Status::Error(image.name, err);
  }
  return Status::Ok();
}

// Undoes makeNewFiles when the commit does not start: closes the files, and removes those made
// under their names while the names still lead to them.
void discardNewFiles(Database& db, FileLayer& files, NewFiles& made) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (!made[i].made) continue;
    files.closeFile(image.fd);
    image.fd = -1;
    struct stat st;
    if (made[i].named && lstat(image.path.c_str(), &st) == 0 &&
        uint64_t(st.st_ino) == made[i].identity.inode)
      files.remove(image.path);
    made[i] = {};
  }
}

// Writes the changed ranges and tails, cuts the files that shrank, and flushes each file; a new
// file, once durable, is given its name (which fails rather than replace a file there).
Status writeChanges(Database& db, FileLayer& files, NewFiles& made) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (!image.absent && !isChanged(image)) continue;
    for (ByteRange r : changedRanges(image, kPageSize)) {  // unchanged bytes between: the same
      int err = writeAll(files, image.fd, image.bytes.data() + r.begin, size_t(r.end - r.begin),
                         r.begin);
      if (err != 0) return Status::Error(image.name, err);
    }
    if (imageSize(image) < image.originalSize && files.truncate(image.fd, imageSize(image)) != 0)
      return Status::Error(image.name, errno);
    if (files.flush(image.fd) != 0) return Status::Error(image.name, errno);
    if (!image.absent) continue;
    if (made[i].unnamed) {
      if (files.linkUnnamed(image.fd, image.path) != 0) return Status::Error(image.name, errno);
      made[i].named = true;
    }
    struct stat st;
    if (fstat(image.fd, &st) != 0) return Status::Error(image.name, errno);
    image.absent = false;
    image.device = uint64_t(st.st_dev);
    image.inode = uint64_t(st.st_ino);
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
  // The files to be created, made first (unnamed) so that the journal names them.
  NewFiles made;
  s = makeNewFiles(db, files, made);
  if (!s.ok) {  // nothing written: the files are as they were
    discardNewFiles(db, files, made);
    return {CommitResult::kRolledBack, s};
  }
  std::array<FileIdentity, 3> identities;
  for (size_t i = 0; i < made.size(); ++i) identities[i] = made[i].identity;
  std::vector<uint8_t> journal;
  s = buildJournal(db, identities, journal, log, logLength);
  bool journalMade = false;
  OpenedFile open{files};
  if (s.ok) s = writeJournal(journal, path, files, open.fd, journalMade);
  if (s.ok)
    if (int err = flushDirectory(files, db.dir); err != 0) s = Status::Error(kJournalFileName, err);
  if (!s.ok) {
    if (journalMade) files.remove(path);
    discardNewFiles(db, files, made);
    return {CommitResult::kNotStarted, s};
  }

  s = writeChanges(db, files, made);
  if (s.ok && (made[0].made || made[1].made || made[2].made))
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
  const std::array<bool, 3> named = {made[0].named, made[1].named, made[2].named};
  if (!rollBack(db, saved, named, files).ok ||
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
  if (st.st_nlink > 1) {  // a journal under two names would roll back under both
    RecoveryOutcome shared = recoveryFailed(Status::Refused(
        kJournalFileName, "has " + std::to_string(st.st_nlink) +
                              " names (hard links): a rollback from it here would not be the "
                              "only one; nothing was changed (remove its other name)"));
    shared.sharedJournal = true;
    return shared;
  }
  RecoveryOutcome out;
  std::vector<uint8_t> journal;
  SavedFiles saved;
  SavedLog savedLog;
  // A journal larger than any a commit writes is no journal of ours: it is not read at all.
  const bool tooLarge = uint64_t(st.st_size) > kMaxJournalSize;
  int err = tooLarge ? 0 : readWhole(open.fd, journal);
  if (err != 0) return recoveryFailed(Status::Error(kJournalFileName, err));
  const JournalForm form = tooLarge ? JournalForm::kDamaged : parseJournal(journal, saved, &savedLog);
  if (tooLarge) {
    out.action = JournalAction::kSetAside;
    out.tooLarge = int64_t(st.st_size);
  } else if (form == JournalForm::kDamaged) {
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
