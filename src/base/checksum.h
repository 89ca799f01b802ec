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

}  // namespace mendex

#endif  // MENDEX_BASE_CHECKSUM_H_
