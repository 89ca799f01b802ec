// The replay of the log's lines: each replayed, its message shown, counted and reported.
#include <string>
#include <string_view>

#include "base/escape.h"
#include "run/case_hint.h"
#include "run/line_check.h"
#include "run/run_driver.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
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

// The line's message, as the dispatch chose it: its words as the bytes they are, or through the
// code page when one is named.
void sayMessage(RunState& state, LineMessage message, const ModLine& fields) {
  std::string_view pieces[3];  // the literals' lengths known here, not counted at each line
  std::string_view first = fields.target, second = fields.headword;
  switch (message) {
    case LineMessage::kAddingSynonym:
      pieces[0] = "Adding ", pieces[1] = " to ", pieces[2] = "\r\n";
      break;
    case LineMessage::kDeletingSynonym:
      pieces[0] = "Deleting ", pieces[1] = " from ", pieces[2] = "\r\n";
      break;
    case LineMessage::kAddingHeadword:
      pieces[0] = "Adding ", pieces[1] = " to database.\r\n", pieces[2] = "";
      first = fields.headword, second = {};
      break;
    case LineMessage::kNone:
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

// One log line: replayed, its message shown, counted, reported. inLog: the line lies in the
// log, which is held until the run ends.
LineReport replayParsed(RunState& state, std::string_view line, const ModLine& fields, bool inLog) {
  ++state.tally.lines;
  LineReport report;
  const int32_t headwordsBefore = state.thesaurus.db.headwordCount;
  const bool unconverted = unconvertedLine(state.charset, line, state.log);
  if (unconverted) {  // refused once looked up, as any line is
    lookupHeadword(state.thesaurus, fields.headword);
    loadSynonyms(state.thesaurus);
    report.outcome = Outcome::kRefused;
    report.reason = state.charset.reason.c_str();
  } else {
    report = replayFields(state.thesaurus, fields.headword, fields.action, fields.target);
  }
  if (!state.options.dryRun) sayMessage(state, report.message, fields);
  LogCharset& charset = state.charset;
  const WordQuote quote{!charset.codePage.given() ? nullptr
                        : unconverted             ? &charset.logPage
                                                  : &charset.codePage};
  checkLine(report, line, state.tally.lines, fields.headword, fields.action, fields.target, quote);
  const bool reported =
      state.options.dryRun || state.reportFile.fd >= 0 || state.reportFile.toStandardOutput;
  std::string hint;
  if (!unconverted && (reported || report.outcome == Outcome::kRefused))
    hint = caseHint(state.caseIndex, charset.codePage.name(), state.thesaurus, report, fields,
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
