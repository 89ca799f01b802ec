// The commit: steps 1 to 4 of storage/commit.h, each a function below named for what it makes
// durable, and the rollback at once when a step after the first fails. The journal's layout is
// storage/journal_format.h's; its rollback storage/rollback.cpp's; the recovery at start-up
// storage/recovery.cpp's.
#include "storage/commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "storage/journal.h"
#include "storage/rollback.h"

namespace mendex {

using namespace journal;

namespace {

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

// What a commit carries from one step to the next. The members close in the reverse order: the
// journal (and its lock) first, then the log.
struct Commit {
  Commit(Database& d, FileLayer& f, const CommandName& b, const LogAppend* l,
         const std::array<bool, 3>& r)
      : db(d), files(f), by(b), log(l), remove(r) {}
  Database& db;
  FileLayer& files;
  const CommandName& by;
  const LogAppend* log;
  std::array<bool, 3> remove;  // the files the commit removes
  int logFd = -1;              // the log: the caller's, or madeLog's once made in step 3
  OpenedFile madeLog{files};   // the log made in step 3
  int64_t logLength = 0;       // before the commit
  NewFiles made;
  std::vector<uint8_t> journal;
  OpenedFile journalFile{files};  // created, written and locked in step 1; locked to the end
};

// Whether the unnamed file at fd can be given a name through /proc/self/fd (no /proc, or one
// that shows another file, and it cannot).
bool linkable(int fd) {
  struct stat viaProc, direct;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return stat(path.c_str(), &viaProc) == 0 && fstat(fd, &direct) == 0 &&
         viaProc.st_dev == direct.st_dev && viaProc.st_ino == direct.st_ino;
}

// Makes the files of the absent images, unnamed where the file system can, locking the entry
// file at once, and takes their identities.
Status makeNewFiles(Database& db, FileLayer& files, NewFiles& made) {
  std::array<FileImage*, 3> images = imagesOf(db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (!image.absent) continue;
    int fd = files.openUnnamed(db.dirFd, 0644);
    if (fd >= 0 && !linkable(fd)) {
      files.closeFile(fd);
      fd = -1;
      errno = EOPNOTSUPP;
    }
    made[i].unnamed = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      fd = files.openFile(db.dirFd, image.entry, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      made[i].named = fd >= 0;
    }
    if (fd < 0) return Status::Error(image.name, errno);
    image.fd = fd;
    made[i].made = true;
    if (Status s = identify(fd, image.name, made[i].identity); !s.ok()) return s;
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
    if (made[i].named && namesInode(db.dirFd, image.entry, made[i].identity.inode))
      files.remove(db.dirFd, image.entry);
    made[i] = {};
  }
}

// Writes the journal as a new file: never through a link, never over a file already there. It
// stays open in fd, locked, until the commit is over: a program that finds it meanwhile (when
// there is no entry file yet to lock, as for a new database) sees that its commit is going on.
// created tells whether the file was created and is still there (and so is this commit's to
// remove).
Status writeJournal(const std::vector<uint8_t>& j, const Database& db, FileLayer& files, int& fd,
                    bool& created) {
  fd = files.openFile(db.dirFd, kJournalFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  created = fd >= 0;
  if (fd < 0) return Status::Error(kJournalFileName, errno);
  struct stat st;
  Status s;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0) {
    s = Status::Error(kJournalFileName, errno);
  } else if (st.st_nlink == 0) {  // a start-up took the empty file for an unfinished journal
    s = Status::Error(kJournalFileName, ENOENT);
  }
  if (!s.ok()) {
    created = false;  // the start-up that holds it deals with it
    return s;
  }
  s = writeAll(files, fd, kJournalFileName, j.data(), j.size(), 0);
  if (s.ok() && files.flush(fd) != 0) s = Status::Error(kJournalFileName, errno);
  return s;
}

// Appends the log's bytes at offset at of the log, or makes the log with them, and flushes it
// (and the directory, for a log made); with cut, cuts them off the log's end at at, or removes
// the log they are all of, while its name still leads to it (and flushes the directory).
Status writeLog(Commit& c, int64_t at) {
  const LogAppend& log = *c.log;
  FileLayer& files = c.files;
  const int dir = c.db.dirFd;
  Status s;
  if (log.cut) {
    if (log.create) {
      struct stat st;
      if (fstat(c.logFd, &st) != 0) return Status::Error(kLogFileName, errno);
      if (!namesInode(dir, log.name, uint64_t(st.st_ino)))
        return Status::Refused(kLogFileName, "is no longer the file that was read");
      if (files.remove(dir, log.name) != 0) s = Status::Error(kLogFileName, errno);
    } else if (files.truncate(c.logFd, at - int64_t(log.bytes.size())) != 0 ||
               files.flush(c.logFd) != 0) {
      s = Status::Error(kLogFileName, errno);
    }
    if (s.ok() && log.create) s = flushDirectory(files, dir, kLogFileName);
    return s;
  }
  if (log.create) {
    c.madeLog.fd = files.openFile(dir, log.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (c.madeLog.fd < 0) return Status::Error(kLogFileName, errno);
    c.logFd = c.madeLog.fd;
  }
  s = writeAll(files, c.logFd, kLogFileName, log.bytes.data(), log.bytes.size(), at);
  if (s.ok() && files.flush(c.logFd) != 0) s = Status::Error(kLogFileName, errno);
  if (s.ok() && log.create) s = flushDirectory(files, dir, kLogFileName);
  return s;
}

bool anythingToWrite(Database& db, const LogAppend* log, const std::array<bool, 3>& remove) {
  bool changed = log != nullptr || remove[0] || remove[1] || remove[2];
  for (FileImage* image : imagesOf(db)) changed = changed || image->absent || isChanged(*image);
  return changed;
}

// Reads what the journal keeps of the log that is there (the caller's descriptor) into plan; a
// cut must find the bytes it cuts off at the log's end.
Status readTheLog(Commit& c, JournalPlan& plan) {
  c.logFd = c.log->fd;
  struct stat st;
  if (c.logFd < 0) return Status::Error(kLogFileName, EBADF);
  if (fstat(c.logFd, &st) != 0) return Status::Error(kLogFileName, errno);
  c.logLength = plan.logLength = int64_t(st.st_size);
  const int64_t cut = c.log->cut ? int64_t(c.log->bytes.size()) : 0;
  if (cut > c.logLength || (c.log->cut && c.log->create && cut != c.logLength))
    return Status::Refused(kLogFileName, "no longer ends as it did when it was read");
  plan.logFrom = logReadFrom(*c.log, c.logLength);
  plan.logRead.resize(size_t(c.logLength - int64_t(plan.logFrom)));
  if (Status s = readExactly(c.logFd, kLogFileName, reinterpret_cast<uint8_t*>(plan.logRead.data()),
                             plan.logRead.size(), int64_t(plan.logFrom));
      !s.ok())
    return s;
  if (c.log->cut &&
      plan.logRead.compare(plan.logRead.size() - size_t(cut), size_t(cut), c.log->bytes) != 0)
    return Status::Refused(kLogFileName, "no longer ends as it did when it was read");
  return Status::Ok();
}

// What the journal is built from besides the images: the files made and removed, the log, when,
// and what commits.
Status planTheJournal(Commit& c, JournalPlan& plan) {
  std::array<FileImage*, 3> images = imagesOf(c.db);
  for (size_t i = 0; i < images.size(); ++i) {
    plan.made[i] = c.made[i].identity;
    plan.remove[i] = c.remove[i] && !images[i]->absent;
    if (plan.remove[i])
      if (Status s = identify(images[i]->fd, images[i]->name, plan.removed[i]); !s.ok()) return s;
  }
  plan.log = c.log;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  plan.seconds = int64_t(now.tv_sec);
  plan.nanoseconds = uint32_t(now.tv_nsec);
  plan.command = c.by.command;
  if (c.by.logs && c.log == nullptr) plan.flags |= AfterHead::kLogApart;
  return Status::Ok();
}

// Step 1: the journal durable, holding every byte the write-back overwrites or cuts off, what
// each file was, the identity of each file the commit creates (made unnamed first) and the
// log's line; its name durable too. kDone when it is; else the outcome of a commit that wrote
// no database byte (the files made are closed, or removed where they have a name).
CommitOutcome journalTheOriginals(Commit& c) {
  // Files replaced since the start-up (by rename, which needs no lock) are not the database any
  // more: nothing is written to them.
  if (!stillInDirectory(c.db))
    return {CommitResult::kNotStarted,
            Status::Refused(kEntryFileName, "was replaced while the command ran")};
  // The log, opened first: its length is the journal's. A log to be made is made in step 3.
  JournalPlan plan;
  if (c.log != nullptr && !(c.log->create && !c.log->cut))
    if (Status s = readTheLog(c, plan); !s.ok()) return {CommitResult::kNotStarted, s};
  // The files to be created, made first (unnamed) so that the journal names them.
  if (Status s = makeNewFiles(c.db, c.files, c.made); !s.ok()) {
    discardNewFiles(c.db, c.files, c.made);
    return {CommitResult::kRolledBack, s};  // nothing written: the files are as they were
  }
  Status s = planTheJournal(c, plan);
  if (s.ok()) s = buildJournal(c.db, plan, c.journal);
  bool created = false;
  if (s.ok()) s = writeJournal(c.journal, c.db, c.files, c.journalFile.fd, created);
  if (s.ok()) s = flushDirectory(c.files, c.db.dirFd, kJournalFileName);  // its name durable
  if (!s.ok()) {
    if (created) c.files.remove(c.db.dirFd, kJournalFileName);
    discardNewFiles(c.db, c.files, c.made);
    return {CommitResult::kNotStarted, s};
  }
  return {};
}

// Step 2: the database files' new bytes durable (changed ranges with the unchanged bytes of
// gaps under a page between them, appended tails, files cut that shrank, each file flushed);
// each new file, once flushed, given its name (which fails rather than replace a file there);
// the files to be removed removed, while their names lead to them.
Status writeTheFiles(Commit& c) {
  std::array<FileImage*, 3> images = imagesOf(c.db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (c.remove[i] && !image.absent) {
      if (namesInode(c.db.dirFd, image.entry, image.inode) &&
          c.files.remove(c.db.dirFd, image.entry) != 0)
        return Status::Error(image.name, errno);
      continue;
    }
    if (!image.absent && !isChanged(image)) continue;
    for (ByteRange r : changedRanges(image, kPageSize)) {  // unchanged bytes between: the same
      if (Status s = writeAll(c.files, image.fd, image.name, image.bytes.data() + r.begin,
                              size_t(r.end - r.begin), r.begin);
          !s.ok())
        return s;
    }
    if (imageSize(image) < image.originalSize && c.files.truncate(image.fd, imageSize(image)) != 0)
      return Status::Error(image.name, errno);
    if (c.files.flush(image.fd) != 0) return Status::Error(image.name, errno);
    if (!image.absent) continue;
    if (c.made[i].unnamed) {
      if (c.files.linkUnnamed(image.fd, c.db.dirFd, image.entry) != 0)
        return Status::Error(image.name, errno);
      c.made[i].named = true;
    }
    struct stat st;
    if (fstat(image.fd, &st) != 0) return Status::Error(image.name, errno);
    image.absent = false;
    image.device = uint64_t(st.st_dev);
    image.inode = uint64_t(st.st_ino);
  }
  return Status::Ok();
}

// Step 3: the new files' names, and the removals, durable (a directory flush), and the log's
// change (the line appended, the log made when it is not there, or the bytes cut off; flushed,
// and the directory for a log made or removed), before the journal that would undo them goes.
Status makeTheNamesAndLogDurable(Commit& c) {
  if (c.made[0].made || c.made[1].made || c.made[2].made || c.remove[0] || c.remove[1] ||
      c.remove[2])
    if (Status s = flushDirectory(c.files, c.db.dirFd, kJournalFileName); !s.ok()) return s;
  if (c.log != nullptr) return writeLog(c, c.logLength);
  return Status::Ok();
}

// Step 4, the commit point: the journal renamed to QUILLERY.UND, over the previous record, and
// the rename durable (a directory flush).
Status keepTheJournal(Commit& c) { return keepJournalAsUndoRecord(c.db, c.files); }

// Once the commit is through: each image is its file as it now is; a file removed is absent
// (the entry file's descriptor kept open, and so its lock, until the database is closed).
void markCommitted(Commit& c) {
  std::array<FileImage*, 3> images = imagesOf(c.db);
  for (size_t i = 0; i < images.size(); ++i) {
    FileImage& image = *images[i];
    if (c.remove[i] && !image.absent) {
      image.absent = true;
      image.bytes.clear();
      if (&image != &c.db.entries) {
        c.files.closeFile(image.fd);
        image.fd = -1;
      }
    }
    markClean(image);
  }
}

// A step after the first failed (why): the journal written in step 1 is rolled back at once,
// the files made removed (those with a name), the log cut back, the journal deleted. When that
// fails too, the journal stays for the next start-up.
CommitOutcome rollBackAtOnce(Commit& c, const Status& why) {
  SavedFiles saved;
  SavedLog savedLog;
  parseJournal(c.journal, saved, &savedLog);
  const std::array<bool, 3> named = {c.made[0].named, c.made[1].named, c.made[2].named};
  if (!rollBack(c.db, saved, named, c.files).ok() ||
      (savedLog.present && !rollBackLog(c.db, savedLog, c.files, c.logFd, c.log->name).ok()) ||
      !removeJournal(c.db, c.files).ok())
    return {CommitResult::kLeftForRecovery, why};
  return {CommitResult::kRolledBack, why};
}

}  // namespace

CommitOutcome commitChanges(Database& db, FileLayer& files, const CommandName& by,
                            const LogAppend* log, const std::array<bool, 3>& remove) {
  if (!anythingToWrite(db, log, remove)) return {};
  HeldSignals held;  // from step 1 to step 4
  Commit c(db, files, by, log, remove);
  if (CommitOutcome o = journalTheOriginals(c); o.result != CommitResult::kDone) return o;
  Status s = writeTheFiles(c);
  if (s.ok()) s = makeTheNamesAndLogDurable(c);
  if (s.ok()) s = keepTheJournal(c);
  if (!s.ok()) return rollBackAtOnce(c, s);
  markCommitted(c);
  return {};
}

std::string describeCommitFailure(const CommitOutcome& o, const std::string& program) {
  const Status& f = o.status;
  switch (o.result) {
    case CommitResult::kDone:
      return {};
    case CommitResult::kNotStarted:
      if (f.refused()) return f.file + " " + f.reason + "; nothing was changed";
      return (f.file == kJournalFileName ? "cannot write " : "cannot read ") + f.file + ": " +
             f.reason + "; nothing was changed";
    case CommitResult::kRolledBack:
      return "cannot write " + f.file + ": " + f.reason + "; the database was left as it was";
    case CommitResult::kLeftForRecovery:
      return "cannot write " + f.file + ": " + f.reason + "; the next run of " + program +
             " will restore the database";
  }
  return {};
}

}  // namespace mendex
