#include "storage/open_lock.h"

#include <cerrno>

namespace mendex {

namespace {

bool anyOpen(const Database& db) {
  return db.entries.fd >= 0 || db.index.fd >= 0 || db.sort.fd >= 0;
}

}  // namespace

StartOutcome lockFailure(Database& db, int err) {
  closeDatabase(db);
  return {err == EWOULDBLOCK ? StartResult::kBusy : StartResult::kCannotLock,
          Status::Error(db.entries.name, err)};
}

StartOutcome openFailure(const Status& s) {
  return {s.refused() ? StartResult::kRefused : StartResult::kCannotOpen, s};
}

StartOutcome openAndLock(Database& db, const std::string& dir, FileLayer& files, Use use) {
  const bool exclusive = use == Use::kWrite || use == Use::kCreate;
  for (int attempt = 0;; ++attempt) {
    if (anyOpen(db) && !stillInDirectory(db)) closeDatabase(db);
    if (!anyOpen(db)) {
      const bool reader = use == Use::kRead || use == Use::kInspect;
      Status s = openDatabase(db, dir, files, reader ? Access::kRead : Access::kWrite, true);
      if (!s.ok()) {
        closeDatabase(db);
        return openFailure(s);
      }
    }
    if (int err = lockDatabase(db, exclusive); err != 0) return lockFailure(db, err);
    // A file replaced between the open and the lock: open the new one; replaced at every try,
    // the run does not go on with files no longer the directory's.
    if (stillInDirectory(db)) return {};
    if (attempt == 3) {
      closeDatabase(db);
      return openFailure(Status::Refused(kEntryFileName,
                                         "and the other database files are being replaced while "
                                         "they are opened, again and again; nothing was changed"));
    }
    unlockDatabase(db);
  }
}

}  // namespace mendex
