// A buffered writer to one file descriptor, as standard output, standard error and the report
// file use it: bytes wait in a buffer (grown from 4 KiB up to 64 KiB as it is needed) and are
// written when it fills and at a flush; a piece as large as the buffer is written as it is,
// after what the buffer holds, without being copied. The first write that fails is kept, as a
// Status naming the writer's file by its label; a writer that stops at a loss writes nothing
// after it (what follows would arrive with a hole before it), the others try each later write
// again.
#ifndef MENDEX_BASE_BUFFERED_WRITER_H_
#define MENDEX_BASE_BUFFERED_WRITER_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"

namespace mendex {

inline constexpr size_t kWriterBuffer = 1 << 16;  // the most a buffer grows to

struct BufferedWriter {
  BufferedWriter() = default;
  BufferedWriter(int to, bool stops, std::string name = {})
      : fd(to), stopsAtLoss(stops), label(std::move(name)) {}

  int fd = -1;
  bool stopsAtLoss = true;  // false: a write after a failed one is still tried
  std::string label;        // what a failure names: "standard output", a file's quoted name
  std::string buffer;       // its first used bytes are not yet written
  size_t used = 0;
  Status error;         // the first write that failed; ok while none has
  int64_t written = 0;  // bytes written out so far
};

// Copies bytes into the buffer after what it holds, when it has room for them.
inline bool bufferBytes(BufferedWriter& w, std::string_view bytes) {
  if (w.used + bytes.size() > w.buffer.size()) return false;
  if (!bytes.empty()) std::memcpy(w.buffer.data() + w.used, bytes.data(), bytes.size());
  w.used += bytes.size();
  return true;
}

// Copies the pieces, in order, into the buffer after what it holds, when it has room for them
// all.
inline bool bufferPieces(BufferedWriter& w, std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (std::string_view piece : pieces) n += piece.size();
  if (w.used + n > w.buffer.size()) return false;
  char* at = w.buffer.data() + w.used;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  w.used += n;
  return true;
}

// Appends bytes, written when the buffer fills and at flush.
void appendSlowly(BufferedWriter& w, std::string_view bytes);  // when the buffer lacks room
inline void append(BufferedWriter& w, std::string_view bytes) {
  if (!bufferBytes(w, bytes)) appendSlowly(w, bytes);
}

// Writes what the buffer holds.
void flush(BufferedWriter& w);

// Writes what the buffer holds, then the pieces: in one write, unless together they are larger
// than the buffer, when each is written as it is.
void writeAtOnce(BufferedWriter& w, std::initializer_list<std::string_view> pieces);

// Writes all of bytes to fd, the file label names, waiting when fd does not block (a write that
// writes nothing fails with EIO).
Status writeFully(int fd, const std::string& label, std::string_view bytes);

}  // namespace mendex

#endif  // MENDEX_BASE_BUFFERED_WRITER_H_
