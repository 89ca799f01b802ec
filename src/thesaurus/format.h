// The thesaurus database on disk: three files, no headers, all integers little-endian.
//
// Positions and offsets. An offset is a 0-based byte offset in a file; a position is offset + 1.
// The index file stores entry positions.
//
// Entry file (QUILLERY.DAT): entries laid end to end, each found only through its index record.
//   entry := headword text (headword length bytes, no terminator)
//            reference slot*  (2 bytes each, as many as fit in entry length - headword length)
//   A reference slot holds (record number of a synonym) + 1 as a signed 16-bit value; a value
//   below 2 is an empty slot, which readers skip, and empty slots are written as 0. An odd last
//   byte of the reference part is not a slot. Entries are never moved or shortened: an entry that
//   gains a reference is superseded by a copy appended at the end of the file.
//   Example, 'brisk' with synonyms at records 4 and 2:  62 72 69 73 6B 05 00 03 00
//   (headword length 5, entry length 9). EntryView reads an entry, EntryWriter builds one.
//
// Index file (QUILLERY.NDX): 5-byte records; record number n (1-based) lies at offset (n-1) * 5.
//   bytes 0-2  entry position, unsigned 24-bit
//   byte  3    headword length, unsigned 8-bit
//   byte  4    entry length, unsigned 8-bit (headword length + 2 * reference slots)
//   Example: 10 00 00 05 07 = entry at offset 15, headword 5 bytes, entry 7 bytes.
//   Writing keeps the low 24 bits of the position and the low 8 bits of each length.
//
// Sort file (QUILLERY.SRT): 2-byte slots; slot s (1-based) lies at offset (s-1) * 2 and holds the
//   plain record number (signed 16-bit, no + 1) of the s-th headword in headword order.
//   Example, ale = 1, bee = 3, cat = 2:  01 00 03 00 02 00
//   The headword count is the sort file's length / 2, taken once at start-up.
//
// Headword order compares bytes as unsigned values; on a common prefix the shorter text is less.
//
// Capacity: an entry holds at most 255 bytes and must start at a position no greater than
// 16,777,215; the database holds at most 16,383 headwords.
#ifndef MENDEX_THESAURUS_FORMAT_H_
#define MENDEX_THESAURUS_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mendex {

inline constexpr int kIndexRecordSize = 5;
inline constexpr int kSortSlotSize = 2;
inline constexpr int kRefSlotSize = 2;
inline constexpr int kMaxEntryLength = 255;
inline constexpr uint32_t kMaxEntryPosition = 16777215;
inline constexpr int32_t kMaxHeadwords = 16383;
inline constexpr int kMaxSynonyms = 40;

inline constexpr char kEntryFileName[] = "QUILLERY.DAT";
inline constexpr char kIndexFileName[] = "QUILLERY.NDX";
inline constexpr char kSortFileName[] = "QUILLERY.SRT";
inline constexpr char kLogFileName[] = "QUILLERY.MOD";

// One decoded index record.
struct IndexRecord {
  uint32_t position = 0;  // 24-bit entry position, zero-extended
  uint8_t headwordLength = 0;
  uint8_t entryLength = 0;
};

inline IndexRecord decodeIndexRecord(const uint8_t b[kIndexRecordSize]) {
  return IndexRecord{uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16, b[3], b[4]};
}

inline void encodeIndexRecord(const IndexRecord& r, uint8_t b[kIndexRecordSize]) {
  b[0] = uint8_t(r.position);
  b[1] = uint8_t(r.position >> 8);
  b[2] = uint8_t(r.position >> 16);
  b[3] = r.headwordLength;
  b[4] = r.entryLength;
}

// A sort slot or a reference slot: signed 16-bit little-endian.
inline int16_t decodeInt16(const uint8_t b[2]) { return int16_t(uint16_t(b[0] | b[1] << 8)); }

inline void encodeInt16(int32_t v, uint8_t b[2]) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(uint32_t(v) >> 8);
}

// Byte offset of record n in the index file, and of slot s in the sort file (negative when the
// number is below 1, and then no read or write takes place there).
inline int64_t indexRecordOffset(int32_t n) { return (int64_t(n) - 1) * kIndexRecordSize; }
inline int64_t sortSlotOffset(int32_t s) { return (int64_t(s) - 1) * kSortSlotSize; }

// An entry read as the format reads it: bytes are its entry length bytes, headwordLength the
// index record's. The headword is the first headwordLength bytes, as far as the entry holds them;
// reference slot k (1-based) lies at headwordLength + 2 (k - 1) while a whole slot fits in the
// entry length, so that an odd last byte is no slot and an entry no longer than its headword
// length has none.
struct EntryView {
  std::string_view bytes;
  int headwordLength = 0;

  std::string_view headword() const { return bytes.substr(0, size_t(headwordLength)); }
  int slotCount() const {
    const int refBytes = int(bytes.size()) - headwordLength;
    return refBytes < 0 ? 0 : refBytes / kRefSlotSize;
  }
  // The record slot k (1..slotCount) names: its value - 1, which is below 1 for an empty slot.
  int32_t reference(int k) const {
    const size_t at = size_t(headwordLength) + size_t(k - 1) * kRefSlotSize;
    return int32_t(decodeInt16(reinterpret_cast<const uint8_t*>(bytes.data()) + at)) - 1;
  }
};

// Builds an entry in a buffer of its own: its headword text, then one reference slot per call, a
// record's (its number + 1) or an empty one (0). It holds what an entry can, 255 bytes: a part
// that would pass them is left out, and fits() turns false (its bytes are then no whole entry).
class EntryWriter {
 public:
  explicit EntryWriter(std::string_view headword) { put(headword.data(), headword.size()); }
  void reference(int32_t record) { slot(record + 1); }
  void emptySlot() { slot(0); }
  bool fits() const { return fits_; }
  std::string_view bytes() const { return {bytes_, size_}; }

 private:
  void put(const char* from, size_t n) {
    if (n > sizeof bytes_ - size_) {
      fits_ = false;
      return;
    }
    if (n != 0) std::memcpy(bytes_ + size_, from, n);
    size_ += n;
  }
  void slot(int32_t value) {
    uint8_t b[kRefSlotSize];
    encodeInt16(value, b);
    put(reinterpret_cast<const char*>(b), kRefSlotSize);
  }

  char bytes_[kMaxEntryLength];
  size_t size_ = 0;
  bool fits_ = true;
};

// Headword order: unsigned bytes, then the shorter text first. Returns <0, 0 or >0.
inline int compareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {  // headwords are short and differ early: no memcmp call
    uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace mendex

#endif  // MENDEX_THESAURUS_FORMAT_H_
