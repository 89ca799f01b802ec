#include "update/replay_line.h"

#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
#include "update/new_headword.h"
#include "update/synonym_add.h"
#include "update/synonym_delete.h"

namespace mendex {

namespace {

constexpr char kSynonymAdded[] = "synonym added";
constexpr char kSynonymDeleted[] = "synonym deleted";
constexpr char kHeadwordAdded[] = "headword added";
constexpr char kAlreadySynonym[] = "already a synonym";
constexpr char kNotSynonym[] = "not a synonym";
constexpr char kNoHeadword[] = "headword not in the database";
constexpr char kHeadwordThere[] = "headword already in the database";

// The look-up every line makes, whatever its code.
LineOutcome lookedUp(DbState& state, std::string_view headword, std::string_view action,
                     std::string_view target) {
  lookupHeadword(state, headword);
  loadSynonyms(state);
  LineOutcome line;
  line.headword = headword;
  line.action = action;
  line.target = target;
  return line;
}

}  // namespace

LineOutcome replayFields(DbState& state, std::string_view headword, std::string_view action,
                         std::string_view target) {
  LineOutcome line = lookedUp(state, headword, action, target);
  UpdateResult result;
  const char code = action.size() == 1 ? action[0] : '\0';  // at most one byte
  const bool synonymLine = code == 'A' || code == 'D';
  if (state.lookup.found && synonymLine) {
    const bool add = code == 'A';
    line.update = add ? LineUpdate::kAddSynonym : LineUpdate::kDeleteSynonym;
    result = add ? addSynonym(state, headword, target) : removeSynonym(state, target);
    line.reason = result.outcome == Outcome::kApplied ? (add ? kSynonymAdded : kSynonymDeleted)
                                                      : (add ? kAlreadySynonym : kNotSynonym);
  } else if (!state.lookup.found && code == '*') {
    line.update = LineUpdate::kAddHeadword;
    result = newHeadword(state, headword);
    line.reason = result.outcome == Outcome::kApplied ? kHeadwordAdded : kHeadwordThere;
  } else if (synonymLine) {
    line.reason = kNoHeadword;
  } else if (code == '*') {
    line.reason = kHeadwordThere;
  }
  line.outcome = result.outcome;
  if (result.outcome == Outcome::kRefused) line.reason = result.reason;
  return line;
}

LineOutcome refuseFields(DbState& state, std::string_view headword, std::string_view action,
                         std::string_view target, const char* reason) {
  LineOutcome line = lookedUp(state, headword, action, target);
  line.outcome = Outcome::kRefused;
  line.reason = reason;
  return line;
}

}  // namespace mendex
