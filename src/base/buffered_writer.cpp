#include "base/buffered_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mendex {

Status writeFully(int fd, const std::string& label, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    if (n == 0) return Status::Error(label, EIO);  // no progress and no reason given
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::Error(label, errno);
    pollfd p{fd, POLLOUT, 0};  // a descriptor shared with a program that made it non-blocking
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return Status::Error(label, errno);
  }
  return Status::Ok();
}

// Writes bytes to the descriptor, unless the writer stops at a loss and has had one; notes the
// first failure.
static void writeNow(BufferedWriter& w, std::string_view bytes) {
  if (bytes.empty() || (w.stopsAtLoss && !w.error.ok())) return;
  if (Status s = writeFully(w.fd, w.label, bytes); !s.ok()) {
    if (w.error.ok()) w.error = std::move(s);
  } else {
    w.written += int64_t(bytes.size());
  }
}

// Grows the buffer, from 4 KiB up to kWriterBuffer, towards holding needed bytes. Whether it
// holds them.
static bool makeRoom(std::string& buffer, size_t needed) {
  if (buffer.size() < kWriterBuffer)
    buffer.resize(std::min(kWriterBuffer, std::max<size_t>({4096, 2 * buffer.size(), needed})));
  return needed <= buffer.size();
}

void appendSlowly(BufferedWriter& w, std::string_view bytes) {
  if (!makeRoom(w.buffer, w.used + bytes.size())) {
    flush(w);
    if (bytes.size() >= kWriterBuffer) return writeNow(w, bytes);  // a huge piece is not copied
  }
  bufferBytes(w, bytes);
}

void flush(BufferedWriter& w) {
  writeNow(w, {w.buffer.data(), w.used});
  w.used = 0;
}

void writeAtOnce(BufferedWriter& w, std::initializer_list<std::string_view> pieces) {
  flush(w);
  size_t n = 0;
  for (std::string_view piece : pieces) n += piece.size();
  if (n > kWriterBuffer) {  // huge pieces are not copied
    for (std::string_view piece : pieces) writeNow(w, piece);
    return;
  }
  makeRoom(w.buffer, n);
  bufferPieces(w, pieces);
  flush(w);
}

}  // namespace mendex
