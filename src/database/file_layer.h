// The system calls that change files, behind one seam, so that tests can make a commit fail or
// stop dead at any of its writes and flushes. Each returns what the POSIX call returns, with
// errno set on failure.
#ifndef MENDEX_DATABASE_FILE_LAYER_H_
#define MENDEX_DATABASE_FILE_LAYER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mendex {

struct FileLayer {
  virtual ~FileLayer() = default;
  virtual ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset);
  virtual int flush(int fd);
  virtual int truncate(int fd, int64_t length);
  virtual int remove(const std::string& path);
};

// Writes all n bytes at offset, retrying short writes and interruptions. 0 or an errno value.
int writeAll(FileLayer& files, int fd, const void* bytes, size_t n, int64_t offset);

// Appends to out everything fd reads until its end, sized once from its length when it has one.
// 0 or an errno value.
int readWhole(int fd, std::string& out);
int readWhole(int fd, std::vector<uint8_t>& out);

}  // namespace mendex

#endif  // MENDEX_DATABASE_FILE_LAYER_H_
