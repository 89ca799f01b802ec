// Removing a synonym from a found headword, in place: the entry keeps its length and its index
// record; its reference part is rewritten as the remaining references in order followed by
// empty slots, so that no reference survives twice.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "update/update.h"

namespace mendex {

// The reference part of slots slots: slots 1..count's records, then empty slots. Eight slots at
// a time (the table's records may be read 8 at any slot; out has room for 16 bytes more).
static void encodeRefs(const SynonymTable& table, int slots, uint8_t* out) {
#if defined(__SSE2__)
  const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < slots; i += 8) {
    const __m128i records =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.records + 1 + i));
    const __m128i listed = _mm_cmplt_epi16(lanes, _mm_set1_epi16(int16_t(table.count - i)));
    const __m128i values = _mm_and_si128(listed, _mm_add_epi16(records, _mm_set1_epi16(1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * kRefSlotSize), values);
  }
#else
  for (int i = 0; i < slots; ++i)
    encodeInt16(i < table.count ? int32_t(table.records[i + 1]) + 1 : 0, out + i * kRefSlotSize);
#endif
}

// Slots k + 1..count's records move down one, eight at a time (8 may be read or written at any
// slot).
static void moveRecordsDown(SynonymTable& table, int k) {
#if defined(__SSE2__)
  for (int i = k; i < table.count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(table.records + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.records + i + 1)));
#else
  for (int i = k; i < table.count; ++i) table.records[i] = table.records[i + 1];
#endif
}

void deleteSynonym(DbState& state, int k) {
  SynonymTable& table = state.synonyms;
  moveRecordsDown(table, k);
  // The details move with them, when any is of this load (the others are never read).
  for (int i = k; table.detailsAt == table.load && i < table.count; ++i) {
    SynonymDetail& to = table.details[size_t(i)];
    const SynonymDetail& from = table.details[size_t(i + 1)];
    to.locatedAt = from.locatedAt;
    to.readAt = from.readAt;
    to.position = from.position;
    to.headwordLength = from.headwordLength;
    if (textRead(table, i + 1)) to.text.assign(from.text.bytes, from.text.size);
  }
  SynonymDetail& freed = table.details[size_t(table.count)];
  freed.text.clear();
  freed.readAt = table.load;
  table.detailsAt = table.load;
  table.textsReadAt = table.load;
  table.records[table.count] = 0;
  --table.count;
  table.refsInOrder = false;

  const CurrentEntry& current = state.current;
  int slots = (int(current.entryLength) - int(current.headwordLength)) / kRefSlotSize;
  int64_t first = int64_t(current.position) - 1 + current.headwordLength;
  uint8_t refs[kMaxEntryLength + 16];
  encodeRefs(table, slots, refs);
  // Slot by slot, a slot at a negative offset is dropped and the rest written; from offset 0 on
  // that is one write of them all.
  const int skipped = first >= 0 ? 0 : int(std::min<int64_t>(slots, (-first + 1) / kRefSlotSize));
  writeEntryBytes(state.db, first + 1 + int64_t(skipped) * kRefSlotSize,
                  {reinterpret_cast<const char*>(refs) + skipped * kRefSlotSize,
                   size_t(slots - skipped) * kRefSlotSize});
}

UpdateResult removeSynonym(DbState& state, std::string_view target) {
  TableHit hit;  // not used, but asked for as an addition asks: the search then branches alike
  const int k = findSynonym(state, target, &hit);
  if (k == 0) return {};
  deleteSynonym(state, k);
  return {Outcome::kApplied};
}

}  // namespace mendex
