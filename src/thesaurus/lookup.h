// Finding a headword, and the writes of a run: the only interface of the headword index.
//
// A lookup bisects the sort file, or takes the same outcome from the headword index when that is
// exact (thesaurus/headword_index.h: its conditions), and loads the entry it ends on. Nothing else
// speaks to the index: a run says here how many lookups it will make, and every write a run makes
// to the index, entry and sort images goes through here, so that the index follows it.
//
// Declared on the types of thesaurus/database.h, which includes this header: whoever holds a
// database has its lookups and its writes with it.
#ifndef MENDEX_THESAURUS_LOOKUP_H_
#define MENDEX_THESAURUS_LOOKUP_H_

#include <cstdint>
#include <string_view>

namespace mendex {

struct Database;
struct DbState;

// Finds word by bisection over the sort file (or through the headword index, to the same
// outcome) and loads the entry it ends on (see lookup.cpp).
void lookupHeadword(DbState& state, std::string_view word);

// Loads record's entry into the current entry and its record number into slot 0 of the synonym
// table (whose text is the entry's headword bytes), as the end of a lookup does.
void loadRecordEntry(DbState& state, int16_t record);

// lookupHeadword for a caller that never reads the current entry or slot 0 as this lookup would
// leave them: the entry is not loaded, and only its index record is read again, since that read
// sets the shared buffer. The current entry and the synonym table stay as they were (a synonym
// addition relies on that).
void findHeadword(DbState& state, std::string_view word);

// The run will make about lookups lookups (a replay: two a log line): the headword index is then
// built at the first lookup when they are enough to pay for it, and never when they are not.
// Without it, the index is built once lookups by bisection have paid for it.
void expectLookups(Database& db, int64_t lookups);

// Writes index record n: the low 24 bits of position, then the two length bytes (low 8 bits
// each).
void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength);

// Writes bytes to the entry file at position (offset position - 1).
void writeEntryBytes(Database& db, int64_t position, std::string_view bytes);

// Moves sort slots lastProbe + 1 .. count one slot on and puts recordNumber in slot
// lastProbe + 1, for a headword appended as record recordNumber (its entry and index record
// written already) where a lookup found it missing. Called with the headword count not yet
// raised.
void insertSortSlot(DbState& state, int32_t lastProbe, int32_t recordNumber);

}  // namespace mendex

#endif  // MENDEX_THESAURUS_LOOKUP_H_
