// Removing a synonym from a found headword, in place: the entry keeps its length and its index
// record; its reference part is rewritten as the remaining references in order followed by
// empty slots, so that no reference survives twice.
#include <algorithm>

#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
#include "update/synonym_delete.h"

namespace mendex {

void deleteSynonym(DbState& state, int k) {
  SynonymTable& table = state.synonyms;
  for (int i = k; i < table.count; ++i) {  // slots k + 1..count move down one, with their places
    table.records[i] = table.records[i + 1];
    table.positions[i] = table.positions[i + 1];
    table.lengths[i] = table.lengths[i + 1];
  }
  table.records[table.count] = 0;
  --table.count;

  // The reference part: slots 1..count's records, then empty slots, written slot by slot from
  // the end of the headword. A slot at a negative offset is dropped and the rest written; from
  // offset 0 on that is one write of them all.
  const CurrentEntry& current = state.current;
  const int slots = entryOf(current).slotCount();
  const int64_t first = int64_t(current.position) - 1 + current.headwordLength;
  const int skipped = first >= 0 ? 0 : int(std::min<int64_t>(slots, (-first + 1) / kRefSlotSize));
  EntryWriter refs({});  // the reference part alone: at most 127 slots
  for (int i = skipped + 1; i <= slots; ++i) {
    if (i <= table.count)
      refs.reference(table.records[i]);
    else
      refs.emptySlot();
  }
  writeEntryBytes(state.db, first + 1 + int64_t(skipped) * kRefSlotSize, refs.bytes());
}

UpdateResult removeSynonym(DbState& state, std::string_view target) {
  const int k = findSynonym(state, target);
  if (k == 0) return {};
  deleteSynonym(state, k);
  return {Outcome::kApplied};
}

}  // namespace mendex
