#include "update/replay_line.h"

#include <functional>

#include "base/escape.h"
#include "run/line_check.h"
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
constexpr char kEmptyLine[] = "empty line";

}  // namespace

LineReport replayFields(DbState& state, std::string_view headword, std::string_view action,
                        std::string_view target) {
  lookupHeadword(state, headword);
  loadSynonyms(state);
  LineReport report;
  UpdateResult result;
  const char code = action.size() == 1 ? action[0] : '\0';  // at most one byte
  const bool synonymLine = code == 'A' || code == 'D';
  if (state.lookup.found && synonymLine) {
    const bool add = code == 'A';
    report.message = add ? LineMessage::kAddingSynonym : LineMessage::kDeletingSynonym;
    result = add ? addSynonym(state, headword, target) : removeSynonym(state, target);
    report.reason = result.outcome == Outcome::kApplied ? (add ? kSynonymAdded : kSynonymDeleted)
                                                        : (add ? kAlreadySynonym : kNotSynonym);
  } else if (!state.lookup.found && code == '*') {
    report.message = LineMessage::kAddingHeadword;
    result = newHeadword(state, headword);
    report.reason = result.outcome == Outcome::kApplied ? kHeadwordAdded : kHeadwordThere;
  } else if (synonymLine) {
    report.reason = kNoHeadword;
  } else if (code == '*') {
    report.reason = kHeadwordThere;
  } else {
    report.action = action;
  }
  report.outcome = result.outcome;
  if (result.outcome == Outcome::kRefused) report.reason = result.reason;
  return report;
}

void checkLine(LineReport& report, std::string_view line, int64_t number, std::string_view headword,
               std::string_view action, std::string_view target, const WordQuote& quote) {
  if (report.outcome == Outcome::kNoEffect) {
    report.note = notALogLine(line, number, quote);
    report.notALogLine = !report.note.empty();
    if (report.notALogLine) return;
    if (line.empty()) report.reason = kEmptyLine;
  }
  // codeSpacing's look, only for a line whose code is not followed by a space: the action the
  // fields give lies in the line, two bytes before that byte.
  const std::less<const char*> before;
  const bool inLine = !action.empty() && !before(action.data(), line.data()) &&
                      before(action.data(), line.data() + line.size());
  const size_t after = inLine ? size_t(action.data() - line.data()) + 2 : line.size();
  report.note = after < line.size() && line[after] != ' ' ? codeSpacing(line, quote) : std::string();
  const std::string spaced = spacedFields(headword, target, action == "A" || action == "D", quote);
  if (!spaced.empty()) report.note += (report.note.empty() ? "" : "; ") + spaced;
}

void appendReportLine(std::string& out, int64_t number, const LineReport& report,
                      std::string_view line) {
  appendReportFields(out, number, report);
  appendEscaped(out, line);
  out += '\n';
}

void appendReportFields(std::string& out, int64_t number, const LineReport& report) {
  out += std::to_string(number);
  out += report.outcome == Outcome::kApplied   ? "\tapplied\t"
         : report.outcome == Outcome::kRefused ? "\tnot applied\t"
         : report.notALogLine                  ? "\tnot a log line\t"
                                               : "\twithout effect\t";
  if (report.notALogLine) {
    out += report.note;
  } else {
    if (report.reason != nullptr) {
      out += report.reason;
    } else {
      out += "action code '";
      appendEscaped(out, report.action);
      out += "' not acted upon";
    }
    if (!report.note.empty()) out.append("; ").append(report.note);
  }
  out += '\t';
}

}  // namespace mendex
