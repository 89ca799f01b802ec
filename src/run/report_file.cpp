#include "run/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/console.h"
#include "console/escape.h"
#include "database/output_guard.h"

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
  if (name == "-") {
    file.toStandardOutput = true;
    return Status::Ok();
  }
  const std::string label = "--report " + quoted(name);
  if (Status s = guardOutput(db, dir, name, label); !s.ok) return s;
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && !regularOrTerminal(st)) return notRegular(label);
  // Never waiting in open (a FIFO with no reader would hold the run there).
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  file.fd = open(name.c_str(), kFlags);
  if (file.fd < 0 && errno == ENOENT) {  // made now (through a link, when the name is one)
    file.fd = open(name.c_str(), kFlags | O_CREAT, 0644);
    file.created = file.fd >= 0;
  }
  if (file.fd < 0) return Status::Error(quoted(name), errno);
  Status s = guardOpened(db, dir, file.fd, label);
  if (s.ok && (fstat(file.fd, &st) != 0 || !regularOrTerminal(st) ||
               (S_ISCHR(st.st_mode) && isatty(file.fd) != 1)))
    s = notRegular(label);
  if (s.ok && fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0)
    s = Status::Error(quoted(name), errno);
  if (!s.ok) abandonReport(file);
  return s;
}

void startReport(ReportFile& file) {
  struct stat st;
  if (file.fd >= 0 && fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(file.fd, 0) != 0)
    file.error = errno;
}

void writeReport(ReportFile& file, std::string_view text) {
  file.buffer += text;
  if (file.buffer.size() >= (1 << 16)) {
    if (file.error == 0) file.error = writeFully(file.fd, file.buffer);
    file.buffer.clear();
  }
}

void abandonReport(ReportFile& file) {
  if (file.fd < 0) return;
  close(file.fd);
  file.fd = -1;
  struct stat st;
  if (file.created && lstat(file.name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    unlink(file.name.c_str());
}

bool closeReport(ReportFile& file) {
  if (file.fd < 0) return true;
  if (file.error == 0) file.error = writeFully(file.fd, file.buffer);
  file.buffer.clear();
  if (close(file.fd) != 0 && file.error == 0) file.error = errno;
  file.fd = -1;
  return file.error == 0;
}

}  // namespace mendex
