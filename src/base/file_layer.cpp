#include "base/file_layer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/checksum.h"

namespace mendex {

int FileLayer::openFile(int dir, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int FileLayer::closeFile(int fd) { return ::close(fd); }

ssize_t FileLayer::writeAt(int fd, const void* bytes, size_t n, int64_t offset) {
  return pwrite(fd, bytes, n, off_t(offset));
}

int FileLayer::flush(int fd) { return fsync(fd); }

int FileLayer::truncate(int fd, int64_t length) { return ftruncate(fd, off_t(length)); }

int FileLayer::remove(int dir, const std::string& name) { return unlinkat(dir, name.c_str(), 0); }

int FileLayer::rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                      bool replace) {
  if (replace) return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: a hard link cannot replace either.
  if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return -1;
  return unlinkat(fromDir, from.c_str(), 0);
}

int FileLayer::openUnnamed(int dir, mode_t mode) {
  for (;;) {
    int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int FileLayer::linkUnnamed(int fd, int dir, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
}

Status writeAll(FileLayer& files, int fd, const std::string& label, const void* bytes, size_t n,
                int64_t offset) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t done = files.writeAt(fd, p, n, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return Status::Error(label, errno);
    if (done == 0) return Status::Error(label, EIO);
    p += done;
    n -= size_t(done);
    offset += done;
  }
  return Status::Ok();
}

template <class Bytes>
static Status readFirstInto(int fd, const std::string& label, Bytes& out, size_t n, uint32_t* crc) {
  const size_t start = out.size();
  out.resize(start + n);
  size_t got = 0;
  Status s;
  while (got < n) {
    ssize_t r = read(fd, out.data() + start + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) s = Status::Error(label, errno);
    if (r <= 0) break;
    if (crc != nullptr) *crc = crc32c(*crc, out.data() + start + got, size_t(r));
    got += size_t(r);
  }
  out.resize(start + got);
  return s;
}

Status readFirst(int fd, const std::string& label, std::vector<uint8_t>& out, size_t n,
                 uint32_t* crc) {
  return readFirstInto(fd, label, out, n, crc);
}
Status readFirst(int fd, const std::string& label, ByteBuffer& out, size_t n, uint32_t* crc) {
  return readFirstInto(fd, label, out, n, crc);
}

template <class Bytes>
static Status readInto(int fd, const std::string& label, Bytes& out, uint32_t* crc) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Error(label, errno);
  if (S_ISREG(st.st_mode))  // straight into out, as far as the file goes now
    return readFirstInto(fd, label, out, size_t(st.st_size), crc);
  char buf[1 << 16];  // a pipe or the like: to its end
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(label, errno);
    if (n == 0) return Status::Ok();
    out.insert(out.end(), buf, buf + n);
    if (crc != nullptr) *crc = crc32c(*crc, buf, size_t(n));
  }
}

Status readWhole(int fd, const std::string& label, std::string& out) {
  return readInto(fd, label, out, nullptr);
}
Status readWhole(int fd, const std::string& label, std::vector<uint8_t>& out, uint32_t* crc) {
  return readInto(fd, label, out, crc);
}
Status readWhole(int fd, const std::string& label, ByteBuffer& out, uint32_t* crc) {
  return readInto(fd, label, out, crc);
}

Status openRegular(FileLayer& files, int dir, const std::string& name, const std::string& label,
                   int flags, int& fd) {
  fd = files.openFile(dir, name, flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Status::Error(label, errno);
  struct stat st;
  Status s;
  if (fstat(fd, &st) != 0)
    s = Status::Error(label, errno);
  else if (S_ISDIR(st.st_mode))
    s = Status::Error(label, EISDIR);
  else if (!S_ISREG(st.st_mode))
    s = Status::Refused(label, "is not a regular file");
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    s = Status::Error(label, errno);
  if (!s.ok()) {
    files.closeFile(fd);
    fd = -1;
  }
  return s;
}

int openDirectory(FileLayer& files, const std::string& path, bool nofollow) {
  return files.openFile(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | (nofollow ? O_NOFOLLOW : 0));
}

Status flushDirectory(FileLayer& files, int dir, const std::string& label) {
  return files.flush(dir) == 0 ? Status::Ok() : Status::Error(label, errno);
}

bool namesInode(int dir, const std::string& name, uint64_t inode) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && uint64_t(st.st_ino) == inode;
}

bool sameFile(int a, int b) {
  struct stat x, y;
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace mendex
