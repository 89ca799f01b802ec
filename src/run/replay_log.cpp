#include "run/replay_log.h"

#include <string>
#include <string_view>
#include <utility>

#include "run/case_hint.h"
#include "run/line_check.h"
#include "update/replay_line.h"
#include "update/update.h"

namespace mendex {

namespace {

// line: the line, when it lies in the log (empty otherwise); hint: what the line missed by case.
void tallyLine(RunState& state, const LineReport& report, std::string_view line,
               std::string&& hint) {
  RunTally& tally = state.tally;
  switch (report.outcome) {
    case Outcome::kApplied:
      ++tally.applied;
      break;
    case Outcome::kNoEffect:
      if (!report.notALogLine) {
        ++tally.noEffect;
      } else if (tally.notLogLines++ < kNamedNotLogLines) {
        state.notLogLines.push_back({tally.lines, report.note});
      }
      break;
    case Outcome::kRefused:
      ++tally.refused;
      state.refusals.push_back({tally.lines, report.reason, line, std::move(hint)});
      break;
  }
}

// Hands the report line to standard output (a dry run) and to the report file. A long line is
// escaped and handed on a piece at a time, so that it is held only in the log.
void reportLine(RunState& state, const LineReport& report, std::string_view line) {
  static constexpr size_t kPiece = 1 << 14;
  std::string& text = state.thesaurus.scratch;
  text.clear();
  appendReportFields(text, state.tally.lines, report);
  for (size_t at = 0;; at += kPiece) {
    appendLogText(state.charset, text, line.substr(at, kPiece));
    const bool last = at + kPiece >= line.size();
    if (last) text += '\n';
    if (state.options.dryRun || state.reportFile.toStandardOutput) writeOut(state.console, text);
    if (state.reportFile.fd >= 0) writeReport(state.reportFile, text);
    if (last) return;
    text.clear();
  }
}

// The line's progress message, for the update it was dispatched to, whatever came of it:
//   synonym addition  "Adding TARGET to HEADWORD"
//   synonym deletion  "Deleting TARGET from HEADWORD"
//   new headword      "Adding HEADWORD to database."
// each ended by CR LF; none for a line that was dispatched to no update. Its words as the bytes
// they are, or through the code page when one is named.
void sayMessage(RunState& state, const LineOutcome& line) {
  std::string_view pieces[3];  // the literals' lengths known here, not counted at each line
  std::string_view first = line.target, second = line.headword;
  switch (line.update) {
    case LineUpdate::kAddSynonym:
      pieces[0] = "Adding ", pieces[1] = " to ", pieces[2] = "\r\n";
      break;
    case LineUpdate::kDeleteSynonym:
      pieces[0] = "Deleting ", pieces[1] = " from ", pieces[2] = "\r\n";
      break;
    case LineUpdate::kAddHeadword:
      pieces[0] = "Adding ", pieces[1] = " to database.\r\n", pieces[2] = "";
      first = line.headword, second = {};
      break;
    case LineUpdate::kNone:
      return;
  }
  Console& console = state.console;
  if (!state.charset.codePage.given())
    return writeOutLine(console, pieces[0], first, pieces[1], second, pieces[2]);
  std::string& text = state.shownLine;
  text.assign(pieces[0]);
  appendLogText(state.charset, text, first);
  text += pieces[1];
  appendLogText(state.charset, text, second);
  text += pieces[2];
  writeOut(console, text);
}

// One log line: read and classified, its fields replayed, what came of it said, counted and
// reported. inLog: the line lies in the log, which is held until the run ends.
LineReport replayParsed(RunState& state, std::string_view line, const ModLine& fields, bool inLog) {
  ++state.tally.lines;
  const int32_t headwordsBefore = state.thesaurus.db.headwordCount;
  LogCharset& charset = state.charset;
  const bool unconverted = unconvertedLine(charset, line, state.log);
  const LineOutcome outcome =
      unconverted ? refuseFields(state.thesaurus, fields.headword, fields.action, fields.target,
                                 charset.reason.c_str())
                  : replayFields(state.thesaurus, fields.headword, fields.action, fields.target);
  if (!state.options.dryRun) sayMessage(state, outcome);
  const WordQuote quote{!charset.codePage.given() ? nullptr
                        : unconverted             ? &charset.logPage
                                                  : &charset.codePage};
  LineReport report = checkLine(outcome, line, state.tally.lines, quote);
  const bool reported =
      state.options.dryRun || state.reportFile.fd >= 0 || state.reportFile.toStandardOutput;
  std::string hint;
  if (!unconverted && (reported || report.outcome == Outcome::kRefused))
    hint = caseHint(state.caseIndex, charset.codePage.name(), state.thesaurus, report,
                    headwordsBefore, quote);
  if (!hint.empty()) report.note += (report.note.empty() ? "" : "; ") + hint;
  tallyLine(state, report, inLog ? line : std::string_view(), std::move(hint));
  if (reported) reportLine(state, report, line);
  return report;
}

}  // namespace

LineReport replayLine(RunState& state, std::string_view line) {
  return replayParsed(state, line, parseModLine(line), false);
}

void replayLog(RunState& state) {
  while (!atEnd(state.log)) {
    const std::string_view line = readModLine(state.log);
    replayParsed(state, line, parseModLine(line), true);
  }
}

}  // namespace mendex
