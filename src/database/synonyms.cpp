// Loading the synonym table from the current entry.
//
// The reference slots of the entry are taken in file order, two bytes each from the end of the
// headword while a whole slot fits in the entry length (an odd last byte is no slot). A slot
// value v gives record r = v - 1; r < 1 is an empty slot and is skipped. For every other slot
// the index record r is read into the shared buffer (the current entry stays as it is) and its
// headword text becomes the next synonym.
#include "database/database.h"

namespace mendex {

void loadSynonyms(DbState& state) {
  SynonymTable& table = state.synonyms;
  const CurrentEntry& current = state.current;
  const auto* bytes = reinterpret_cast<const uint8_t*>(current.bytes.data());
  table.count = 0;
  for (int o = current.headwordLength; o + kRefSlotSize <= current.entryLength;
       o += kRefSlotSize) {
    int32_t r = int32_t(decodeInt16(bytes + o)) - 1;
    if (r <= 0) continue;
    IndexRecord rec = readIndexRecord(state.db, r);
    SynonymSlot& slot = table.slots[++table.count];
    readEntryText(state.db, rec.position, rec.headwordLength, slot.text);
    slot.recordNumber = int16_t(r);
  }
}

}  // namespace mendex
