// Checksums of journals and of whole database files.
#ifndef MENDEX_BASE_CHECKSUM_H_
#define MENDEX_BASE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace mendex {

// CRC-32 (IEEE 802.3, reflected, as zlib computes it): the checksum of the older journal format.
uint32_t crc32(const void* bytes, size_t n);

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 compute it), continuing from crc: start with
// 0, and crc32c(crc32c(0, a), b) is the CRC-32C of a followed by b. Uses the processor's CRC
// instruction where there is one, else eight table lookups for each eight bytes.
uint32_t crc32c(uint32_t crc, const void* bytes, size_t n);

// The CRC-32C of a message of length bytes whose CRC-32C is crc, with its n bytes at offset
// (offset + n <= length) changed from now to was, worked out from those bytes alone: a CRC is
// linear, so the change adds the CRC of the difference, moved on by the bytes after it.
uint32_t crc32cPatched(uint32_t crc, uint64_t length, uint64_t offset, const void* was,
                       const void* now, size_t n);

}  // namespace mendex

#endif  // MENDEX_BASE_CHECKSUM_H_
