// Loading the synonym table from the current entry.
//
// The reference slots of the entry are taken in file order, two bytes each from the end of the
// headword while a whole slot fits in the entry length (an odd last byte is no slot). A slot
// value v gives record r = v - 1; r < 1 is an empty slot and is skipped. For every other slot
// the index record r is read into the shared buffer (the current entry stays as it is) and its
// headword text becomes the next synonym. The text is read when a comparison first needs it
// (synonymText); until then the slot keeps the position and length the record gave.
//
// A search for a synonym goes through the headword index when it is exact
// (database/headword_index.h), which reads only the texts that may match.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>

#include "database/database.h"

namespace mendex {

#if defined(__SSE2__)
namespace {

// The first n (1..8) of eight reference slots at refs (16 bytes readable there), up to the first
// empty one, as record numbers into records (all 8 written): how many were taken. highest gets
// the highest value among them. Returns how many slots are done with: the n when only empty
// slots follow those taken, else the taken.
inline int takeEightRefs(const uint8_t* refs, int n, int16_t* records, __m128i& highest,
                         int& taken) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(refs));
  // Two bits a lane: the slots that name a record, of the first n.
  const unsigned lanes = (1u << (2 * n)) - 1;
  const unsigned named =
      unsigned(_mm_movemask_epi8(_mm_cmpgt_epi16(v, _mm_set1_epi16(1)))) & lanes;
  taken = __builtin_ctz(~named | 0x10000u) / 2;  // up to the first slot of them not named
  // The lanes not taken count as empty (record 0), past the count.
  const __m128i keep =
      _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(taken)));
  v = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, _mm_set1_epi16(1)));
  highest = _mm_max_epi16(highest, v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(records), _mm_sub_epi16(v, _mm_set1_epi16(1)));
  return (named >> (2 * taken)) == 0 ? n : taken;
}

// Whether the n slots at refs are all empty, eight at a time (16 bytes readable past each eight).
inline bool allEmpty(const uint8_t* refs, int n) {
  for (int j = 0; j < n; j += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(refs + j * kRefSlotSize));
    const unsigned named = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi16(v, _mm_set1_epi16(1))));
    if ((named & ((1u << (2 * std::min(n - j, 8))) - 1)) != 0) return false;
  }
  return true;
}

int highestLane(__m128i v) {
  v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
  return int16_t(_mm_cvtsi128_si32(v));
}

}  // namespace
#endif

void loadSynonyms(DbState& state) {
  SynonymTable& table = state.synonyms;
  const CurrentEntry& current = state.current;
  Database& db = state.db;
  ++table.load;  // nothing read before belongs to this load
  const auto* bytes = reinterpret_cast<const uint8_t*>(current.bytes.bytes);
  const int first = current.headwordLength, end = current.entryLength;
  const int refs = end - first >= kRefSlotSize ? (end - first) / kRefSlotSize : 0;
  // When every record is whole in the index image (records 1..wholeRecords are), the shared
  // buffer ends as the last read leaves it, and each slot's position and length are its
  // record's: they are read when first needed, like the text. Eight slots at a time while none
  // is empty; slot by slot after the first empty one.
  const int64_t wholeRecords = imageSize(db.index) / kIndexRecordSize;
  int16_t* const records = table.records + 1;
  int count = 0, i = 0;
  int32_t top = 0;  // the highest record kept, or 0
  bool empty = false;  // an empty slot came before slot i, or is slot i
#if defined(__SSE2__)
  __m128i highest = _mm_set1_epi16(1);
  while (i < refs) {
    const int n = std::min(8, refs - i);
    int taken;
    const int done = takeEightRefs(bytes + first + i * kRefSlotSize, n, records + count, highest,
                                   taken);
    count += taken;
    i += done;
    empty = taken < n;
    if ((done < n) | empty | (i >= refs)) break;  // one branch: most entries fit in eight slots
  }
  top = highestLane(highest) - 1;
  // Empty slots to the end, as deletions leave an entry, add nothing. (The loop stops short of
  // the end only at an empty slot.)
  if (i < refs && allEmpty(bytes + first + i * kRefSlotSize, refs - i)) i = refs;
#endif
  table.refsInOrder = true;
  for (; i < refs; ++i) {
    const int32_t r = int32_t(decodeInt16(bytes + first + i * kRefSlotSize)) - 1;
    if (r <= 0) {
      empty = true;
      continue;
    }
    table.refsInOrder = table.refsInOrder && !empty;
    records[count++] = int16_t(r);
    top = std::max(top, r);
  }
  if (top <= wholeRecords) {
    table.count = count;
    table.highest = int16_t(top);
    if (count != 0) db.bufferRecord = records[count - 1];  // as reading it would: it is whole
    return;
  }
  // Otherwise each record is read in turn, as the rule has it.
  count = 0;
  for (int o = first; o + kRefSlotSize <= end; o += kRefSlotSize) {
    const int32_t r = int32_t(decodeInt16(bytes + o)) - 1;
    if (r <= 0) continue;
    const IndexRecord rec = readIndexRecord(db, r);
    table.records[++count] = int16_t(r);
    SynonymDetail& detail = table.details[size_t(count)];
    detail.position = rec.position;
    detail.headwordLength = rec.headwordLength;
    detail.locatedAt = table.load;
  }
  table.detailsAt = table.load;
  table.count = count;
  table.highest = int16_t(top);
}

// Sets slot k's position and length from its record, which is whole in the index image.
static SynonymDetail& locate(const Database& db, SynonymTable& table, int k) {
  SynonymDetail& detail = table.details[size_t(k)];
  if (located(table, k)) return detail;
  const IndexRecord rec =
      decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(table.records[k]));
  detail.position = rec.position;
  detail.headwordLength = rec.headwordLength;
  detail.locatedAt = table.load;
  table.detailsAt = table.load;
  return detail;
}

const SlotText& synonymText(DbState& state, int k) {
  SynonymTable& table = state.synonyms;
  SynonymDetail& detail = table.details[size_t(k)];
  if (k == 0) {  // the current headword
    const std::string_view headword = headwordOfEntry(state.current);
    detail.text.assign(headword.data(), headword.size());
    return detail.text;
  }
  if (textRead(table, k)) return detail.text;
  locate(state.db, table, k);
  readEntryText(state.db, detail.position, detail.headwordLength, detail.text);
  detail.readAt = table.load;
  table.textsReadAt = table.load;
  return detail.text;
}

int findSynonym(DbState& state, std::string_view word, TableHit* hit) {
  // A trimmed text never ends in a space or a NUL byte, and is never longer than its text.
  if (endsUntrimmed(word)) return 0;
  SynonymTable& table = state.synonyms;
  if (int k; indexedFindSynonym(state.db, table, word, k, hit)) return k;
  const ImageView entries(state.db.entries);
  for (int k = 1; k <= table.count; ++k) {
    SynonymDetail& detail = locate(state.db, table, k);
    if (textRead(table, k)) {
      if (trimmedText(detail.text.view()) == word) return k;
      continue;
    }
    if (detail.headwordLength < word.size()) continue;
    const int64_t offset = int64_t(detail.position) - 1;
    const bool inPlace = entries.holds(offset, detail.headwordLength);  // no spaces to fill in
    const std::string_view text =
        inPlace ? std::string_view(reinterpret_cast<const char*>(entries.data) + offset,
                                   detail.headwordLength)
                : synonymText(state, k).view();
    if (trimmedText(text) == word)
      return k;
  }
  return 0;
}

}  // namespace mendex
