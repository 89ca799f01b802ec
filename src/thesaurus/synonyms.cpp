// Loading the synonym table from the current entry, and searching it.
//
// The reference slots of the entry are taken in file order, as EntryView reads them (format.h);
// a slot naming a record r < 1 is empty and is skipped. For every other slot the index record r
// is read into the shared buffer (the current entry stays as it is), and the place it gives,
// entry position and headword length, is the next synonym's. Its text is read from there when a
// comparison or a caller needs it (synonymText).
//
// A search for a synonym compares trimmed texts slot by slot.
#include <algorithm>
#include <cstdint>

#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {

void loadSynonyms(DbState& state) {
  SynonymTable& table = state.synonyms;
  const EntryView entry = entryOf(state.current);
  const int slots = entry.slotCount();
  int count = 0;
  for (int k = 1; k <= slots; ++k) {
    const int32_t r = entry.reference(k);
    if (r < 1) continue;
    const IndexRecord rec = readIndexRecord(state.db, r);
    ++count;
    table.records[count] = int16_t(r);
    table.positions[count] = rec.position;
    table.lengths[count] = rec.headwordLength;
  }
  table.count = count;
}

const SlotText& synonymText(DbState& state, int k) {
  SlotText& text = state.synonyms.texts[size_t(k)];
  if (k == 0) {  // the current headword
    const std::string_view headword = headwordOfEntry(state.current);
    text.size = uint8_t(headword.size());
    std::copy(headword.begin(), headword.end(), text.bytes);
    return text;
  }
  readEntryText(state.db, state.synonyms.positions[k], state.synonyms.lengths[k], text);
  return text;
}

int findSynonym(DbState& state, std::string_view word) {
  // A trimmed text never ends in a space or a NUL byte, and is never longer than its text.
  if (endsUntrimmed(word)) return 0;
  const SynonymTable& table = state.synonyms;
  for (int k = 1; k <= table.count; ++k) {
    const uint8_t length = table.lengths[k];
    if (length < word.size()) continue;
    if (trimmedText(entryText(state.db, table.positions[k], length, state.scratch)) == word)
      return k;
  }
  return 0;
}

int findSynonymOrHeadword(DbState& state, std::string_view word) {
  const int k = findSynonym(state, word);
  if (k == 0) findHeadword(state, word);
  return k;
}

}  // namespace mendex
