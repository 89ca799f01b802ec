#include "database/file_layer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mendex {

ssize_t FileLayer::writeAt(int fd, const void* bytes, size_t n, int64_t offset) {
  return pwrite(fd, bytes, n, off_t(offset));
}

int FileLayer::flush(int fd) { return fsync(fd); }

int FileLayer::truncate(int fd, int64_t length) { return ftruncate(fd, off_t(length)); }

int FileLayer::remove(const std::string& path) { return unlink(path.c_str()); }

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
static int readInto(int fd, Bytes& out) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(out.size() + size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.insert(out.end(), buf, buf + n);
  }
}

int readWhole(int fd, std::string& out) { return readInto(fd, out); }
int readWhole(int fd, std::vector<uint8_t>& out) { return readInto(fd, out); }

}  // namespace mendex
