#include "run/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/escape.h"
#include "cli/output_guard.h"

namespace mendex {

namespace {

bool regularOrTerminal(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode); }

Status notRegular(const std::string& label) {
  return Status::Refused(label, "is not a regular file or a terminal");
}

}  // namespace

Status openReport(ReportFile& file, const std::string& name, const Database& db,
                  const std::string& dir) {
  file.name = name;
  file.label = quoted(name);
  if (name == "-") {
    file.toStandardOutput = true;
    return Status::Ok();
  }
  const std::string label = "--report " + quoted(name);
  FileLayer plain;
  if (Status s = placeOutput(plain, name, label, file.place); !s.ok()) return s;
  const int at = file.place.dirFd;
  const char* base = file.place.name.c_str();
  const auto refused = [&](const Status& s) {
    abandonReport(file);  // the directory held, closed
    return s;
  };
  if (Status s = guardOutput(db, dir, at, file.place.name, label); !s.ok()) return refused(s);
  struct stat st;
  if (fstatat(at, base, &st, 0) == 0 && !regularOrTerminal(st)) return refused(notRegular(label));
  // Never waiting in open (a FIFO with no reader would hold the run there), never through a link
  // (the one the user named is resolved already).
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  file.fd = openat(at, base, kFlags);
  if (file.fd < 0 && errno == ENOENT) {  // made now
    file.fd = openat(at, base, kFlags | O_CREAT | O_EXCL, 0644);
    file.created = file.fd >= 0;
  }
  if (file.fd < 0) return refused(Status::Error(quoted(name), errno));
  Status s = guardOpened(db, dir, file.fd, label);
  if (s.ok() && (fstat(file.fd, &st) != 0 || !regularOrTerminal(st) ||
               (S_ISCHR(st.st_mode) && isatty(file.fd) != 1)))
    s = notRegular(label);
  if (s.ok() && fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0)
    s = Status::Error(quoted(name), errno);
  if (!s.ok()) abandonReport(file);
  return s;
}

void startReport(ReportFile& file) {
  struct stat st;
  if (file.fd >= 0 && fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(file.fd, 0) != 0)
    file.error = Status::Error(file.label, errno);
}

Status reserveReport(ReportFile& file) {
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Status::Ok();
  const int64_t room = file.written + int64_t(file.used);
  Status s;
  if (room > 0 && fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, off_t(room)) != 0)
    s = Status::Error(file.label, errno);
  if (s.error == EOPNOTSUPP || s.error == ENOSYS) {  // no reserving here: the report is written now
    flush(file);
    s = file.error;
  }
  return s.ok() ? file.error : s;
}

void abandonReport(ReportFile& file) {
  if (file.fd >= 0) {
    struct stat st;
    if (file.created && fstat(file.fd, &st) == 0 &&
        namesInode(file.place.dirFd, file.place.name, uint64_t(st.st_ino)))
      unlinkat(file.place.dirFd, file.place.name.c_str(), 0);
    close(file.fd);
    file.fd = -1;
  }
  FileLayer plain;
  closePlace(plain, file.place);
}

bool closeReport(ReportFile& file) {
  if (file.fd < 0) return true;
  flush(file);
  if (close(file.fd) != 0 && file.error.ok()) file.error = Status::Error(file.label, errno);
  file.fd = -1;
  FileLayer plain;
  closePlace(plain, file.place);
  return file.error.ok();
}

}  // namespace mendex
