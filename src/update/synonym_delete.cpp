// Removing a synonym from a found headword, in place: the entry keeps its length and its index
// record; its reference part is rewritten as the remaining references in order followed by
// empty slots, so that no reference survives twice.
#include <algorithm>

#include "update/update.h"

namespace mendex {

void deleteSynonym(DbState& state, int k) {
  SynonymTable& table = state.synonyms;
  for (int i = k; i < table.count; ++i) moveSlot(table.slots[i], table.slots[i + 1]);
  SynonymSlot& freed = table.slots[table.count];
  freed.text.clear();
  freed.textRead = true;
  freed.recordNumber = 0;
  --table.count;

  const CurrentEntry& current = state.current;
  int slots = (int(current.entryLength) - int(current.headwordLength)) / kRefSlotSize;
  int64_t first = int64_t(current.position) - 1 + current.headwordLength;
  uint8_t refs[kMaxEntryLength];
  for (int i = 0; i < slots; ++i)
    encodeInt16(i < table.count ? int32_t(table.slots[i + 1].recordNumber) + 1 : 0,
                refs + i * kRefSlotSize);
  // Slot by slot, a slot at a negative offset is dropped and the rest written; from offset 0 on
  // that is one write of them all.
  const int skipped = first >= 0 ? 0 : int(std::min<int64_t>(slots, (-first + 1) / kRefSlotSize));
  writeEntryBytes(state.db, first + 1 + int64_t(skipped) * kRefSlotSize,
                  {reinterpret_cast<const char*>(refs) + skipped * kRefSlotSize,
                   size_t(slots - skipped) * kRefSlotSize});
}

UpdateResult removeSynonym(DbState& state, std::string_view target) {
  const int k = findSynonym(state, target);
  if (k == 0) return {};
  deleteSynonym(state, k);
  return {Outcome::kApplied};
}

}  // namespace mendex
