#include "database/file_layer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "database/checksum.h"

namespace mendex {

int FileLayer::openFile(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int FileLayer::closeFile(int fd) { return ::close(fd); }

ssize_t FileLayer::writeAt(int fd, const void* bytes, size_t n, int64_t offset) {
  return pwrite(fd, bytes, n, off_t(offset));
}

int FileLayer::flush(int fd) { return fsync(fd); }

int FileLayer::truncate(int fd, int64_t length) { return ftruncate(fd, off_t(length)); }

int FileLayer::remove(const std::string& path) { return unlink(path.c_str()); }

int FileLayer::rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str());
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: a hard link cannot replace either.
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  return unlink(from.c_str());
}

int FileLayer::openUnnamed(const std::string& dir, mode_t mode) {
  for (;;) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int FileLayer::linkUnnamed(int fd, const std::string& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

int writeAll(FileLayer& files, int fd, const void* bytes, size_t n, int64_t offset) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t done = files.writeAt(fd, p, n, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;
    p += done;
    n -= size_t(done);
    offset += done;
  }
  return 0;
}

template <class Bytes>
static int readFirstInto(int fd, Bytes& out, size_t n, uint32_t* crc) {
  const size_t start = out.size();
  out.resize(start + n);
  size_t got = 0;
  int err = 0;
  while (got < n) {
    ssize_t r = read(fd, out.data() + start + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    if (crc != nullptr) *crc = crc32c(*crc, out.data() + start + got, size_t(r));
    got += size_t(r);
  }
  out.resize(start + got);
  return err;
}

int readFirst(int fd, std::vector<uint8_t>& out, size_t n, uint32_t* crc) {
  return readFirstInto(fd, out, n, crc);
}

template <class Bytes>
static int readInto(int fd, Bytes& out, uint32_t* crc) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode))  // straight into out, as far as the file goes now
    return readFirstInto(fd, out, size_t(st.st_size), crc);
  char buf[1 << 16];  // a pipe or the like: to its end
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.insert(out.end(), buf, buf + n);
    if (crc != nullptr) *crc = crc32c(*crc, buf, size_t(n));
  }
}

int readWhole(int fd, std::string& out) { return readInto(fd, out, nullptr); }
int readWhole(int fd, std::vector<uint8_t>& out, uint32_t* crc) { return readInto(fd, out, crc); }

Status openRegular(FileLayer& files, const std::string& path, const std::string& name, int flags,
                   int& fd) {
  fd = files.openFile(path, flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Status::Error(name, errno);
  struct stat st;
  Status s;
  if (fstat(fd, &st) != 0)
    s = Status::Error(name, errno);
  else if (S_ISDIR(st.st_mode))
    s = Status::Error(name, EISDIR);
  else if (!S_ISREG(st.st_mode))
    s = Status::Refused(name, "is not a regular file");
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    s = Status::Error(name, errno);
  if (!s.ok) {
    files.closeFile(fd);
    fd = -1;
  }
  return s;
}

int flushDirectory(FileLayer& files, const std::string& dir) {
  int fd = files.openFile(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  int err = files.flush(fd) == 0 ? 0 : errno;
  files.closeFile(fd);
  return err;
}

}  // namespace mendex
