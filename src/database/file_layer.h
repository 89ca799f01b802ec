// The system calls that change files, behind one seam, so that tests can make a writer fail, stop
// dead at any of its calls, or lose what a power cut would lose. Each returns what the POSIX call
// returns, with errno set on failure.
//
// A writer opens through the layer every file it may change and every directory it flushes, so
// that the layer knows what each descriptor names; it reads with plain system calls.
#ifndef MENDEX_DATABASE_FILE_LAYER_H_
#define MENDEX_DATABASE_FILE_LAYER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/status.h"

namespace mendex {

struct FileLayer {
  virtual ~FileLayer() = default;
  virtual int openFile(const std::string& path, int flags, mode_t mode = 0);     // open(2)
  virtual int closeFile(int fd);                                                 // close(2)
  virtual ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset);  // pwrite(2)
  virtual int flush(int fd);                     // fsync(2), of a file or of a directory
  virtual int truncate(int fd, int64_t length);  // ftruncate(2)
  virtual int remove(const std::string& path);   // unlink(2)
  // rename(2); with replace false, fails with EEXIST rather than replace an existing `to`.
  virtual int rename(const std::string& from, const std::string& to, bool replace);
  // open(dir, O_TMPFILE | O_RDWR, mode): a new regular file in the directory dir with no name,
  // which is gone when closed unless named first. Fails with EOPNOTSUPP, EISDIR or EINVAL where
  // the kernel or the file system cannot make one.
  virtual int openUnnamed(const std::string& dir, mode_t mode);
  // linkat(AT_FDCWD, "/proc/self/fd/<fd>", AT_FDCWD, path, AT_SYMLINK_FOLLOW): gives the unnamed
  // file open at fd the name path; fails with EEXIST rather than replace a file there.
  virtual int linkUnnamed(int fd, const std::string& path);
};

// Writes all n bytes at offset, retrying short writes and interruptions. 0 or an errno value.
int writeAll(FileLayer& files, int fd, const void* bytes, size_t n, int64_t offset);

// Appends to out what fd holds, up to the length fstat gives it now and never past it (a file
// that shrinks meanwhile gives fewer bytes); with crc, also its CRC-32C, taken as the bytes
// arrive. 0 or an errno value.
int readWhole(int fd, std::string& out);
int readWhole(int fd, std::vector<uint8_t>& out, uint32_t* crc = nullptr);
// The same for the first n bytes from fd's offset (fewer when the file ends before them).
int readFirst(int fd, std::vector<uint8_t>& out, size_t n, uint32_t* crc = nullptr);

// Opens path (through the layer) as a regular file, never blocking on a FIFO, and refuses by
// name (as name) a directory, a device or any file that is not regular. flags as for open(2).
Status openRegular(FileLayer& files, const std::string& path, const std::string& name, int flags,
                   int& fd);

// fsync of the directory dir, opened through the layer. 0 or an errno value.
int flushDirectory(FileLayer& files, const std::string& dir);

}  // namespace mendex

#endif  // MENDEX_DATABASE_FILE_LAYER_H_
