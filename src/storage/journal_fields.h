// The fields of the journal's parts (storage/journal_format.h): little-endian numbers, in the
// manner of format.h's encodeInt16 and decodeInt16; the writer and the reader of a part's fields
// one after another; a part appended to a journal being built, and encoded again in place.
#ifndef MENDEX_STORAGE_JOURNAL_FIELDS_H_
#define MENDEX_STORAGE_JOURNAL_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mendex::journal {

inline void encodeUint32(uint32_t v, uint8_t b[4]) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void encodeUint64(uint64_t v, uint8_t b[8]) {
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline uint32_t decodeUint32(const uint8_t b[4]) {
  uint32_t v;  // little-endian
  std::memcpy(&v, b, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}
inline uint64_t decodeUint64(const uint8_t b[8]) {
  uint64_t v;  // little-endian
  std::memcpy(&v, b, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// A part's fields, written or read one after another in the order the byte table lists them.
struct FieldWriter {
  uint8_t* at;
  void u8(uint8_t v) { *at++ = v; }
  void u32(uint32_t v) {
    encodeUint32(v, at);
    at += 4;
  }
  void u64(uint64_t v) {
    encodeUint64(v, at);
    at += 8;
  }
  void bytes(const void* p, size_t n) {
    if (n != 0) std::memcpy(at, p, n);
    at += n;
  }
};
struct FieldReader {
  const uint8_t* at;
  uint8_t u8() { return *at++; }
  uint32_t u32() {
    at += 4;
    return decodeUint32(at - 4);
  }
  uint64_t u64() {
    at += 8;
    return decodeUint64(at - 8);
  }
};

// Appends part to the journal j; returns where it lies, for rewrite.
template <class Part>
size_t append(std::vector<uint8_t>& j, const Part& part) {
  const size_t at = j.size();
  j.resize(at + part.encodedSize());
  part.encode(j.data() + at);
  return at;
}

// Encodes part again where append put it (of the same size: a head whose counts came later).
template <class Part>
void rewrite(std::vector<uint8_t>& j, size_t at, const Part& part) {
  part.encode(j.data() + at);
}

}  // namespace mendex::journal

#endif  // MENDEX_STORAGE_JOURNAL_FIELDS_H_
