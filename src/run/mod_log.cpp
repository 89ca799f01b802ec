#include "run/mod_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "database/database.h"
#include "database/file_layer.h"

namespace mendex {

// Opens QUILLERY.MOD in dir for reading, into fd.
static Status openLogFile(const std::string& dir, int& fd) {
  std::string path;
  if (Status s = findName(dir, kLogFileName, path); !s.ok) return s;
  FileLayer plain;
  return openRegular(plain, path, kLogFileName, O_RDONLY, fd);
}

Status checkModLog(const std::string& dir) {
  int fd;
  Status s = openLogFile(dir, fd);
  if (s.ok) close(fd);
  return s;
}

Status openModLog(ModLog& log, const std::string& dir) {
  int fd;
  Status s = openLogFile(dir, fd);
  if (!s.ok) return s;
  log = ModLog{};
  int err = readWhole(fd, log.bytes);
  close(fd);
  return err == 0 ? Status::Ok() : Status::Error(kLogFileName, err);
}

#if defined(__SSE2__)
// 32 bytes of the log, for masks of the bytes equal to one value (bit i for byte i).
struct Bytes32 {
  __m128i low, high;
  explicit Bytes32(const char* p)
      : low(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        high(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))) {}
  uint32_t mask(char c) const {
    const __m128i m = _mm_set1_epi8(c);
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(low, m))) |
           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(high, m))) << 16;
  }
};
#endif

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
#if defined(__SSE2__)
  // A line end within 32 bytes, the usual case. (The next CR and LF noted below stay right: no
  // line end lies between an earlier start and them.)
  if (start + 32 <= bytes.size()) {
    const Bytes32 v(bytes.data() + start);
    if (const uint32_t ends = v.mask('\r') | v.mask('\n'); ends != 0) {
      const size_t end = start + size_t(__builtin_ctz(ends));
      log.position = afterLineEnd(bytes, end);
      return all.substr(start, end - start);
    }
  }
#endif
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

// Notes a space at i (of a line from start): the first " (" and the first " [".
static inline void noteSpace(const char* b, size_t i, size_t start, size_t size, int64_t& p,
                             int64_t& q) {
  if (i + 1 >= size) return;
  if (b[i + 1] == '(' && p < 0) p = int64_t(i - start);
  if (b[i + 1] == '[' && q < 0) q = int64_t(i - start);
}

void readParsedModLine(ModLog& log, std::string_view& line, ModLine& fields) {
  const std::string& bytes = log.bytes;
  const size_t start = log.position, size = bytes.size();
  const char* const b = bytes.data();
  int64_t p = -1, q = -1;
  size_t i = start;
  bool ended = false;
#if defined(__SSE2__)
  // A line that ends within 32 bytes, the usual case: the first " (" and " [" before its end
  // from masks of those bytes.
  if (start + 32 <= size) {
    const Bytes32 v(b + start);
    const uint32_t ends = v.mask('\r') | v.mask('\n');
    if (ends != 0) {
      const unsigned e = unsigned(__builtin_ctz(ends));
      const uint32_t before = e == 0 ? 0 : ~uint32_t(0) >> (32 - e);  // the spaces before it
      const uint32_t spaces = v.mask(' ') & before;
      const uint32_t paren = spaces & v.mask('(') >> 1, bracket = spaces & v.mask('[') >> 1;
      if (paren != 0) p = __builtin_ctz(paren);
      if (bracket != 0) q = __builtin_ctz(bracket);
      i = start + e;
      ended = true;
    }
  }
  // Sixteen bytes at a time: the spaces, CRs and LFs among them.
  const __m128i space = _mm_set1_epi8(' '), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (!ended && i + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(ends, _mm_cmpeq_epi8(v, space))));
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + size_t(__builtin_ctz(mask));
      if (b[at] != ' ') {
        i = at;
        ended = true;
        break;
      }
      noteSpace(b, at, start, size, p, q);
    }
    if (!ended) i += 16;
  }
#endif
  for (; !ended && i < size; ++i) {
    const char c = b[i];
    if (c == '\r' || c == '\n') {
      ended = true;
      break;
    }
    if (c == ' ') noteSpace(b, i, start, size, p, q);
  }
  if (!ended) {  // no line end in the rest of the log: a Ctrl-Z may end the line
    line = readModLine(log);
    fields = parseModLine(line);
    return;
  }
  line = std::string_view(b + start, i - start);
  log.position = afterLineEnd(bytes, i);
  fields = fieldsOf(line, p, q < 0 ? int64_t(line.size()) : q);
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
