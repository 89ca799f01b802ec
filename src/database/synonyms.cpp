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
#include <algorithm>
#include <cstdint>

#include "database/database.h"

namespace mendex {

void loadSynonyms(DbState& state) {
  SynonymTable& table = state.synonyms;
  const CurrentEntry& current = state.current;
  Database& db = state.db;
  const ImageView index(db.index);
  const auto* bytes = reinterpret_cast<const uint8_t*>(current.bytes.bytes);
  const int first = current.headwordLength, end = current.entryLength;
  // When every record is whole in the index image (records 1..wholeRecords are), the shared
  // buffer ends as the last read leaves it, and each slot's position and length are its
  // record's: they are read when first needed, like the text.
  const int32_t wholeRecords = int32_t(std::min<int64_t>(index.size / kIndexRecordSize, 1 << 30));
  SynonymSlot* const slots = table.slots.data();
  SynonymSlot* filled = slots;  // the last slot filled
  const uint8_t* ref = bytes + first;
  const uint8_t* const refsEnd = ref + (end - first >= kRefSlotSize ? (end - first) & ~1 : 0);
  int32_t last = 0;
  for (; ref != refsEnd; ref += kRefSlotSize) {
    const int32_t r = int32_t(decodeInt16(ref)) - 1;
    if (r <= 0) continue;
    if (r > wholeRecords) break;
    ++filled;
    filled->recordNumber = int16_t(r);
    filled->located = false;
    filled->textRead = false;
    last = r;
  }
  if (ref == refsEnd) {
    table.count = int(filled - slots);
    if (last != 0) db.bufferRecord = last;  // as reading it would: it is whole
    return;
  }
  // Otherwise each record is read in turn, as the rule has it.
  int count = 0;
  for (int o = first; o + kRefSlotSize <= end; o += kRefSlotSize) {
    const int32_t r = int32_t(decodeInt16(bytes + o)) - 1;
    if (r <= 0) continue;
    const IndexRecord rec = readIndexRecord(db, r);
    SynonymSlot& slot = table.slots[size_t(++count)];
    slot.recordNumber = int16_t(r);
    slot.position = rec.position;
    slot.headwordLength = rec.headwordLength;
    slot.located = true;
    slot.textRead = false;
  }
  table.count = count;
}

// Sets slot's position and length from its record, which is whole in the index image.
static void locate(const Database& db, SynonymSlot& slot) {
  if (slot.located) return;
  const IndexRecord rec =
      decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(slot.recordNumber));
  slot.position = rec.position;
  slot.headwordLength = rec.headwordLength;
  slot.located = true;
}

const SlotText& synonymText(DbState& state, int k) {
  SynonymSlot& slot = state.synonyms.slots[size_t(k)];
  if (slot.textRead) return slot.text;
  locate(state.db, slot);
  readEntryText(state.db, slot.position, slot.headwordLength, slot.text);
  slot.textRead = true;
  return slot.text;
}

int findSynonym(DbState& state, std::string_view word, TableHit* hit) {
  // A trimmed text never ends in a space or a NUL byte, and is never longer than its text.
  if (endsUntrimmed(word)) return 0;
  SynonymTable& table = state.synonyms;
  if (int k; indexedFindSynonym(state.db, table, word, k, hit)) return k;
  const ImageView entries(state.db.entries);
  for (int k = 1; k <= table.count; ++k) {
    SynonymSlot& slot = table.slots[size_t(k)];
    locate(state.db, slot);
    if (slot.textRead) {
      if (trimmedText(slot.text.view()) == word) return k;
      continue;
    }
    if (slot.headwordLength < word.size()) continue;
    const int64_t offset = int64_t(slot.position) - 1;
    const bool inPlace = entries.holds(offset, slot.headwordLength);  // no spaces to fill in
    const std::string_view text =
        inPlace ? std::string_view(reinterpret_cast<const char*>(entries.data) + offset,
                                   slot.headwordLength)
                : synonymText(state, k).view();
    if (trimmedText(text) == word)
      return k;
  }
  return 0;
}

}  // namespace mendex
