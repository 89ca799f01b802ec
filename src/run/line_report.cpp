#include "run/line_report.h"

#include <functional>

#include "base/escape.h"

namespace mendex {

LineReport checkLine(const LineOutcome& outcome, std::string_view line, int64_t number,
                     const WordQuote& quote) {
  LineReport report{outcome, {}, false};
  if (report.outcome == Outcome::kNoEffect) {
    report.note = notALogLine(line, number, quote);
    report.notALogLine = !report.note.empty();
    if (report.notALogLine) return report;
    if (line.empty()) report.reason = "empty line";
  }
  // codeSpacing's look, only for a line whose code is not followed by a space: the action the
  // fields give lies in the line, two bytes before that byte.
  const std::string_view action = outcome.action;
  const std::less<const char*> before;
  const bool inLine = !action.empty() && !before(action.data(), line.data()) &&
                      before(action.data(), line.data() + line.size());
  const size_t after = inLine ? size_t(action.data() - line.data()) + 2 : line.size();
  if (after < line.size() && line[after] != ' ') report.note = codeSpacing(line, quote);
  const std::string spaced =
      spacedFields(outcome.headword, outcome.target, action == "A" || action == "D", quote);
  if (!spaced.empty()) report.note += (report.note.empty() ? "" : "; ") + spaced;
  return report;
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
