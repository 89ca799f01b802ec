#include "base/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace mendex {

namespace {

// Table t[k][b]: the CRC of byte b followed by k zero bytes, for the polynomial poly.
template <uint32_t poly>
constexpr std::array<std::array<uint32_t, 256>, 8> makeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? poly ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}

constexpr auto kIeee = makeTables<0xEDB88320u>();
constexpr auto kCastagnoli = makeTables<0x82F63B78u>();

// The register form (not inverted) of the CRC over n bytes, eight bytes a step.
uint32_t sliceBy8(const std::array<std::array<uint32_t, 256>, 8>& t, uint32_t c, const uint8_t* p,
                  size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo =
        (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) ^ c;
    const uint32_t hi =
        uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

// Arithmetic on CRC-32C values as polynomials over GF(2), reflected (bit 31 is x^0), for joining
// the CRCs of pieces computed side by side.
uint32_t multiplyModP(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = b & 1 ? (b >> 1) ^ 0x82F63B78u : b >> 1;
  }
  return p;
}

// x^(8n) modulo P: what a CRC is multiplied by when n bytes follow it; a product of the powers
// x^(8 * 2^k) for the bits k of n, worked out once.
uint32_t shiftForBytes(uint64_t n) {
  static const std::array<uint32_t, 64> kPowers = [] {
    std::array<uint32_t, 64> p{};
    p[0] = 1u << 23;  // x^8
    for (size_t k = 1; k < p.size(); ++k) p[k] = multiplyModP(p[k - 1], p[k - 1]);
    return p;
  }();
  uint32_t product = 1u << 31;  // x^0
  for (size_t k = 0; n != 0; n >>= 1, ++k)
    if (n & 1) product = multiplyModP(kPowers[k], product);
  return product;
}

// The CRC-32C of a followed by b, from the CRC-32C of each and b's length.
uint32_t joinCrc(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  return multiplyModP(shiftForBytes(lengthB), crcA) ^ crcB;
}

#if defined(__x86_64__)
// The instruction's latency is three times its issue rate, so long inputs are taken as three
// pieces side by side and their CRCs joined (each join a few products of the powers worked out
// once).
__attribute__((target("sse4.2"))) uint32_t castagnoliByInstruction(uint32_t crc, const uint8_t* p,
                                                                   size_t n) {
  constexpr size_t kThreeWayFrom = 3 * 4096;
  if (n >= kThreeWayFrom) {
    const size_t piece = n / 3 / 8 * 8;
    uint64_t a = ~crc, b = 0xFFFFFFFFu, c = 0xFFFFFFFFu;
    const uint8_t *pa = p, *pb = p + piece, *pc = p + 2 * piece;
    for (size_t i = 0; i < piece; i += 8) {
      uint64_t va, vb, vc;
      std::memcpy(&va, pa + i, 8);
      std::memcpy(&vb, pb + i, 8);
      std::memcpy(&vc, pc + i, 8);
      a = _mm_crc32_u64(a, va);
      b = _mm_crc32_u64(b, vb);
      c = _mm_crc32_u64(c, vc);
    }
    crc = joinCrc(joinCrc(~uint32_t(a), ~uint32_t(b), piece), ~uint32_t(c), piece);
    p += 3 * piece;
    n -= 3 * piece;
  }
  uint64_t c64 = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
  }
  uint32_t c = uint32_t(c64);
  for (; n > 0; --n, ++p) c = _mm_crc32_u8(c, *p);
  return ~c;
}
#endif

}  // namespace

uint32_t crc32(const void* bytes, size_t n) {
  return ~sliceBy8(kIeee, 0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), n);
}

uint32_t crc32c(uint32_t crc, const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2")) return castagnoliByInstruction(crc, p, n);
#endif
  return ~sliceBy8(kCastagnoli, ~crc, p, n);
}

}  // namespace mendex
