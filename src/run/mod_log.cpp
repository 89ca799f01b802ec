#include "run/mod_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/file_layer.h"
#include "thesaurus/database.h"

namespace mendex {

// Opens QUILLERY.MOD in dir for reading, into fd.
static Status openLogFile(const std::string& dir, int& fd) {
  std::string path;
  if (Status s = findName(dir, kLogFileName, path); !s.ok()) return s;
  FileLayer plain;
  return openRegular(plain, AT_FDCWD, path, kLogFileName, O_RDONLY, fd);
}

Status checkModLog(const std::string& dir) {
  int fd;
  Status s = openLogFile(dir, fd);
  if (s.ok()) close(fd);
  return s;
}

Status openModLog(ModLog& log, const std::string& dir) {
  int fd;
  Status s = openLogFile(dir, fd);
  if (!s.ok()) return s;
  log = ModLog{};
  s = readWhole(fd, kLogFileName, log.bytes);
  close(fd);
  return s;
}

// The position after the line end at end (a CR LF pair, or one CR or LF).
static size_t afterLineEnd(const std::string& bytes, size_t end) {
  const bool crlf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
  return end + (crlf ? 2 : 1);
}

static size_t find(const std::string& bytes, size_t from, char c) {
  const void* at = std::memchr(bytes.data() + from, c, bytes.size() - from);
  return at ? size_t(static_cast<const char*>(at) - bytes.data()) : bytes.size();
}

std::string_view readModLine(ModLog& log) {
  const std::string& bytes = log.bytes;
  const size_t start = log.position;
  if (start >= bytes.size()) return {};
  std::string_view all(bytes);
  if (!log.lineEndKnown || log.nextCr < start) log.nextCr = find(bytes, start, '\r');
  if (!log.lineEndKnown || log.nextLf < start) log.nextLf = find(bytes, start, '\n');
  log.lineEndKnown = true;
  size_t end = log.nextCr < log.nextLf ? log.nextCr : log.nextLf;
  if (end < bytes.size()) {
    log.position = afterLineEnd(bytes, end);
    return all.substr(start, end - start);
  }
  const void* z = std::memchr(bytes.data() + start, 26, bytes.size() - start);
  if (z != nullptr) {
    size_t at = size_t(static_cast<const char*>(z) - bytes.data());
    log.position = at + 2;
    return all.substr(start, at - start);
  }
  log.position = bytes.size();
  return all.substr(start);
}

// How many bytes of bytes are end, counted up to most.
static int64_t countUpTo(const std::string& bytes, char end, int64_t most) {
  int64_t n = 0;
  for (size_t at = 0; n < most; ++n, ++at) {
    at = find(bytes, at, end);
    if (at == bytes.size()) break;
  }
  return n;
}

int64_t lineEstimate(const ModLog& log, int64_t most) {
  const int64_t lf = countUpTo(log.bytes, '\n', most);
  return std::min(most, 1 + (lf > 0 ? lf : countUpTo(log.bytes, '\r', most)));
}

// The fields of line, given p and q as parseModLine works them out.
// p < length (or p = -1) and q <= length, so that every view lies inside the line (q may come
// before p: the target then runs to the end of the line).
static ModLine fieldsOf(std::string_view line, int64_t p, int64_t q) {
  const int64_t length = int64_t(line.size());
  const char* const b = line.data();
  ModLine fields;
  fields.headword = p < 0 ? line : std::string_view(b, size_t(p));
  if (p + 2 < length) fields.action = std::string_view(b + p + 2, 1);
  const int64_t from = p + 5;
  const int64_t count = q - p - 5;
  if (from < length)
    fields.target = std::string_view(b + from, size_t(count < 0 ? length - from : count));
  return fields;
}

ModLine parseModLine(std::string_view line) {
  const int64_t length = int64_t(line.size());
  // The first " (" and the first " [", in one pass over the spaces.
  int64_t p = -1, q = length;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* at = begin; at + 1 < end && (p < 0 || q == length); ++at) {
    at = static_cast<const char*>(std::memchr(at, ' ', size_t(end - 1 - at)));
    if (at == nullptr) break;
    if (at[1] == '(' && p < 0) p = at - begin;
    if (at[1] == '[' && q == length) q = at - begin;
  }
  return fieldsOf(line, p, q);
}

}  // namespace mendex
