// One log line's fields replayed against the database, as mendex replays each line of its log
// and quillery-db's edits replay the one line they stand for. The headword is looked up and its
// synonyms loaded, whatever the code; then the line is dispatched:
//   headword found,   "A"  -> synonym addition    (update/synonym_add.h)
//   headword found,   "D"  -> synonym deletion    (update/synonym_delete.h)
//   headword missing, "*"  -> new headword        (update/new_headword.h)
//   anything else          -> no update
// What came of it is returned as a value, which the caller says, counts and reports: nothing
// here shows anything.
#ifndef MENDEX_UPDATE_REPLAY_LINE_H_
#define MENDEX_UPDATE_REPLAY_LINE_H_

#include <string_view>

#include "thesaurus/database.h"
#include "update/update.h"

namespace mendex {

// The update a line was dispatched to.
enum class LineUpdate { kNone, kAddSynonym, kDeleteSynonym, kAddHeadword };

// What came of one log line's fields.
struct LineOutcome {
  Outcome outcome = Outcome::kNoEffect;
  LineUpdate update = LineUpdate::kNone;
  // Why, in a few words: "synonym added", "synonym deleted", "headword added" (applied);
  // "already a synonym", "not a synonym", "headword not in the database", "headword already in
  // the database" (without effect); the refusal's reason; nullptr for an action code that is
  // not acted upon.
  const char* reason = nullptr;
  std::string_view headword;  // the fields as given
  std::string_view action;
  std::string_view target;
};

// The fields of one log line (see run/mod_log.h), replayed: the headword looked up, its synonyms
// loaded, the line dispatched.
LineOutcome replayFields(DbState& state, std::string_view headword, std::string_view action,
                         std::string_view target);

// A line refused before its replay, for reason (a string that outlives the outcome): looked up
// and its synonyms loaded as every line is, so that the next line reads what it would read.
LineOutcome refuseFields(DbState& state, std::string_view headword, std::string_view action,
                         std::string_view target, const char* reason);

}  // namespace mendex

#endif  // MENDEX_UPDATE_REPLAY_LINE_H_
