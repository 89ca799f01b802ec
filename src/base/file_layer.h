// The system calls that change files, behind one seam, so that tests can make a writer fail, stop
// dead at any of its calls, or lose what a power cut would lose. Each virtual call of FileLayer
// stands for one POSIX call and returns what that call returns, with errno set on failure: the
// seam is the system's own interface, so that a test's layer fails exactly as the kernel would.
// The helpers below it (writeAll, readWhole, readFirst, openRegular, flushDirectory) return a
// Status naming the file by the label a message gives it; openDirectory, one openat, answers as
// the layer does.
//
// A writer opens through the layer every file it may change and every directory it flushes, so
// that the layer knows what each descriptor names; it reads with plain system calls.
#ifndef MENDEX_BASE_FILE_LAYER_H_
#define MENDEX_BASE_FILE_LAYER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/status.h"

namespace mendex {

// Every name is taken relative to a directory descriptor dir (openat(2) and its kin): a
// directory the caller opened once and holds, so that what it makes, names and removes goes
// where that directory was when opened, whatever is renamed or linked in its place since; or
// AT_FDCWD for a path the user gave.
struct FileLayer {
  virtual ~FileLayer() = default;
  virtual int openFile(int dir, const std::string& name, int flags, mode_t mode = 0);  // openat
  virtual int closeFile(int fd);                                                       // close(2)
  virtual ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset);        // pwrite(2)
  virtual int flush(int fd);                             // fsync(2), of a file or of a directory
  virtual int truncate(int fd, int64_t length);          // ftruncate(2)
  virtual int remove(int dir, const std::string& name);  // unlinkat(2)
  // renameat2(2); with replace false, fails with EEXIST rather than replace an existing `to`.
  virtual int rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                     bool replace);
  // openat(dir, ".", O_TMPFILE | O_RDWR, mode): a new regular file in the directory dir with no
  // name, which is gone when closed unless named first. Fails with EOPNOTSUPP, EISDIR or EINVAL
  // where the kernel or the file system cannot make one.
  virtual int openUnnamed(int dir, mode_t mode);
  // linkat(AT_FDCWD, "/proc/self/fd/<fd>", dir, name, AT_SYMLINK_FOLLOW): gives the unnamed file
  // open at fd the name name in dir; fails with EEXIST rather than replace a file there.
  virtual int linkUnnamed(int fd, int dir, const std::string& name);
};

// Writes all n bytes at offset of fd, the file label names, retrying short writes and
// interruptions (a write that writes nothing fails with EIO).
Status writeAll(FileLayer& files, int fd, const std::string& label, const void* bytes, size_t n,
                int64_t offset);

// Appends to out what fd, the file label names, holds, up to the length fstat gives it now and
// never past it (a file that shrinks meanwhile gives fewer bytes); with crc, also its CRC-32C,
// taken as the bytes arrive.
Status readWhole(int fd, const std::string& label, std::string& out);
Status readWhole(int fd, const std::string& label, std::vector<uint8_t>& out,
                 uint32_t* crc = nullptr);
// The same for the first n bytes from fd's offset (fewer when the file ends before them).
Status readWhole(int fd, const std::string& label, ByteBuffer& out, uint32_t* crc = nullptr);
Status readFirst(int fd, const std::string& label, ByteBuffer& out, size_t n,
                 uint32_t* crc = nullptr);
Status readFirst(int fd, const std::string& label, std::vector<uint8_t>& out, size_t n,
                 uint32_t* crc = nullptr);

// Opens name in dir (through the layer) as a regular file, never blocking on a FIFO, and refuses
// by label a directory, a device or any file that is not regular. flags as for open(2).
Status openRegular(FileLayer& files, int dir, const std::string& name, const std::string& label,
                   int flags, int& fd);

// Opens the directory path (through the layer) for the names taken relative to it; with
// nofollow, never through a symbolic link as its last component. The descriptor, or -1 with
// errno.
int openDirectory(FileLayer& files, const std::string& path, bool nofollow = false);

// fsync of the directory held open as dir; a failure names label (the file whose name the flush
// makes durable).
Status flushDirectory(FileLayer& files, int dir, const std::string& label);

// Whether name in dir leads, without following a link, to the file of inode number inode.
bool namesInode(int dir, const std::string& name, uint64_t inode);

// Whether the descriptors a and b are open on the same file (or directory).
bool sameFile(int a, int b);

}  // namespace mendex

#endif  // MENDEX_BASE_FILE_LAYER_H_
