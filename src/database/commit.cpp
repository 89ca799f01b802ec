#include "database/commit.h"

#include <unistd.h>

#include <cerrno>

namespace mendex {

static Status writeRange(const FileImage& image, ByteRange range) {
  int64_t at = range.begin;
  while (at < range.end) {
    ssize_t n = pwrite(image.fd, image.bytes.data() + at, size_t(range.end - at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error(image.name, n < 0 ? errno : EIO);
    at += n;
  }
  return Status::Ok();
}

Status commitChanges(Database& db) {
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) {
    if (!isChanged(*image)) continue;
    for (ByteRange range : changedRanges(*image)) {
      Status s = writeRange(*image, range);
      if (!s.ok) return s;
    }
    if (fsync(image->fd) != 0) return Status::Error(image->name, errno);
    markClean(*image);
  }
  return Status::Ok();
}

}  // namespace mendex
