// The log's character set: its conversion with --log-charset, the report's words through the
// code page, and the warning when the log does not fit the database.
#include "run/log_charset.h"

#include <algorithm>
#include <unordered_set>

#include "base/escape.h"
#include "run/case_hint.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"

namespace mendex {

namespace {

// Calls take(number, begin, end) for each line of bytes, numbered from 1 as the replay numbers
// them: a line ends at CR, LF or CR LF.
template <typename Take>
void eachLine(std::string_view bytes, Take&& take) {
  int64_t number = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = at;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    take(++number, at, end);
    at = end;
    if (at < bytes.size() && bytes[at] == '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\n' && (at == end || at == end + 1)) ++at;
  }
}

}  // namespace

Status openLogCharset(LogCharset& charset, const RunOptions& options) {
  const std::string name = chosenCharset(options.hasCharset, options.charset);
  if (Status s = charset.codePage.open(name); !s.ok()) {
    if (!options.hasCharset) s.reason += std::string(" (in ") + kCharsetVariable + ")";
    return s;
  }
  charset.hasLogCharset = options.hasLogCharset;
  charset.logCharset = options.logCharset;
  if (!charset.hasLogCharset) return Status::Ok();
  if (name.empty())
    return Status::Invalid(
        "--log-charset converts the log to the database's code page: name it with --charset "
        "NAME or QUILLERY_CHARSET");
  Conversion check;
  Status s = check.open(charset.logCharset, name);
  if (s.ok()) s = charset.logPage.open(charset.logCharset);
  if (s.ok()) charset.reason = "cannot be converted from " + charset.logCharset + " to " + name;
  return s;
}

void convertLog(LogCharset& charset, ModLog& log) {
  if (!charset.hasLogCharset) return;
  Conversion conversion;
  std::string converted, out;
  conversion.open(charset.logCharset, charset.codePage.name());  // opened before
  const std::string_view bytes = log.bytes;
  size_t copied = 0;  // bytes of the log before this line, copied as they are
  eachLine(bytes, [&](int64_t, size_t begin, size_t end) {
    const std::string_view line = bytes.substr(begin, end - begin);
    out.append(bytes.substr(copied, begin - copied));  // the line end before it
    copied = end;
    if (isAscii(line)) {
      out.append(line);
    } else if (conversion.convert(line, converted)) {
      out.append(converted);
    } else {
      charset.unconverted.push_back({out.size(), out.size() + line.size()});
      out.append(line);
    }
  });
  out.append(bytes.substr(copied));
  log.bytes = std::move(out);
  charset.nextUnconverted = 0;
  charset.converted = log.bytes.data();
}

bool unconvertedLine(LogCharset& charset, std::string_view line, const ModLog& log) {
  if (charset.unconverted.empty()) return false;
  const uintptr_t begin = uintptr_t(log.bytes.data()), at = uintptr_t(line.data());
  if (at < begin || at - begin > log.bytes.size()) return false;  // a line from elsewhere
  const size_t offset = size_t(at - begin);
  const auto& ranges = charset.unconverted;
  size_t& next = charset.nextUnconverted;
  while (next < ranges.size() && ranges[next].second <= offset) ++next;
  return next < ranges.size() && ranges[next].first <= offset;
}

void appendLogText(LogCharset& charset, std::string& out, std::string_view text) {
  if (!charset.codePage.given()) return appendEscaped(out, text);
  const auto& ranges = charset.unconverted;
  if (!ranges.empty() && !text.empty()) {
    const uintptr_t at = uintptr_t(text.data()) - uintptr_t(charset.converted);
    auto range =
        std::upper_bound(ranges.begin(), ranges.end(), std::pair<size_t, size_t>(at, ~size_t(0)));
    if (range != ranges.begin() && (--range)->first <= at && at < range->second)
      return charset.logPage.appendShown(out, text);
  }
  charset.codePage.appendShown(out, text);
}

bool holdsNonUtf8Words(const Database& db) {
  const int64_t records = imageSize(db.index) / kIndexRecordSize;
  const int64_t entryBytes = imageSize(db.entries);
  for (int32_t r = 1; r <= db.headwordCount && r <= records; ++r) {
    const IndexRecord x = decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r));
    if (x.position == 0 || int64_t(x.position) - 1 + x.headwordLength > entryBytes) continue;
    const std::string_view word(
        reinterpret_cast<const char*>(db.entries.bytes.data()) + x.position - 1, x.headwordLength);
    if (!isAscii(word) && !isUtf8(word)) return true;
  }
  return false;
}

// Whether the log may not fit: both warnings are of lines with a byte of 128 or more, and none
// is given for a log that --log-charset converted.
static bool mayNotFit(const LogCharset& charset, const ModLog& log) {
  return !charset.hasLogCharset && !isAscii(log.bytes);
}

namespace {

// "2 lines of QUILLERY.MOD (the first: line 4)"
std::string linesOfLog(int64_t n, int64_t first) {
  return (n == 1 ? "1 line" : std::to_string(n) + " lines") + " of " + kLogFileName +
         (n == 1 ? " (line " : " (the first: line ") + std::to_string(first) + ")";
}

// The headwords of a database as read, looked up as they stand.
struct Headwords {
  explicit Headwords(const Database& db) : db(db) {}
  const Database& db;
  bool read = false;
  std::unordered_set<std::string> words;
  bool holds(std::string_view word) {
    if (!read) eachHeadword(db, 1, db.headwordCount, [&](std::string_view h) { words.emplace(h); });
    read = true;
    return words.count(std::string(word)) != 0;
  }
};

}  // namespace

std::string logFitWarning(LogCharset& charset, const Database& db, const ModLog& log) {
  if (!mayNotFit(charset, log)) return {};
  const std::string_view bytes = log.bytes;
  const std::string& name = charset.codePage.name();
  const bool named = charset.codePage.given();
  // (a) UTF-8 lines that miss their headword for it, the database's text not UTF-8; (b) bytes
  // the code page does not hold.
  const bool databaseIsUtf8 = named ? isUtf8Name(name) : !holdsNonUtf8Words(db);
  Conversion toUtf8, fromUtf8;
  std::string converted;
  const bool checkBytes = named && !isUtf8Name(name) && toUtf8.open(name, "UTF-8").ok();
  const bool converts = named && !databaseIsUtf8 && fromUtf8.open("UTF-8", name).ok();
  // Only a log with a UTF-8 line of more than ASCII can warn of (a): most logs have none, and
  // are not parsed for it.
  bool anyUtf8 = false;
  if (!databaseIsUtf8)
    eachLine(bytes, [&](int64_t, size_t begin, size_t end) {
      const std::string_view line = bytes.substr(begin, end - begin);
      anyUtf8 = anyUtf8 || (!isAscii(line) && isUtf8(line));
    });
  if (!anyUtf8 && !named) return {};
  Headwords headwords(db);
  // Without a code page, the words that earlier lines make headwords: a line of a log that the
  // database's own programs wrote may name them, in bytes that happen to be UTF-8.
  std::unordered_set<std::string> made;
  int64_t utf8Lines = 0, utf8First = 0, otherLines = 0, invalidLines = 0, invalidFirst = 0;
  eachLine(bytes, [&](int64_t number, size_t begin, size_t end) {
    const std::string_view line = bytes.substr(begin, end - begin);
    if (isAscii(line)) return;
    if (anyUtf8) {
      const ModLine fields = parseModLine(line);
      const std::string headword(fields.headword);
      if (!isUtf8(line)) {
        ++otherLines;
      } else if (!headwords.holds(headword) &&
                 (named ? converts && fromUtf8.convert(headword, converted) &&
                              headwords.holds(converted)
                        : fields.action != "*" && made.count(headword) == 0) &&
                 utf8Lines++ == 0) {
        utf8First = number;
      }
      if (!named && fields.action == "*") made.insert(headword);
      if (!named && fields.action == "A") made.emplace(fields.target);
    }
    if (!named) return;
    const bool valid =
        isUtf8Name(name) ? isUtf8(line) : !checkBytes || toUtf8.convert(line, converted);
    if (!valid && invalidLines++ == 0) invalidFirst = number;
  });
  if (utf8Lines > 0) {
    const bool one = utf8Lines == 1;
    std::string warning = "warning: " + linesOfLog(utf8Lines, utf8First) +
                          (one ? " is UTF-8, and " : " are UTF-8, and ");
    if (named)
      warning += std::string("the database holds ") + (one ? "its headword" : "their headwords") +
                 " only in " + name + ", its code page: the log is replayed as its bytes, and " +
                 (one ? "the line does not find it" : "these lines do not find them");
    else
      warning += std::string(one ? "its headword is" : "their headwords are") +
                 " not in the database, whose words are not UTF-8: the likely cause of lines not "
                 "found; the log is replayed as its bytes";
    if (otherLines > 0)
      return warning + " (" + std::to_string(otherLines) +
             (otherLines == 1 ? " other line is" : " other lines are") +
             " not UTF-8, which --log-charset UTF-8 would refuse: the log mixes character "
             "sets)";
    return warning + (named ? " (--log-charset UTF-8 converts the log to " + name + ")"
                            : " (--log-charset UTF-8 converts the log, with --charset naming the "
                              "database's code page)");
  }
  if (invalidLines > 0)
    return "warning: " + linesOfLog(invalidLines, invalidFirst) +
           (invalidLines == 1 ? " holds" : " hold") + " bytes that are not " + name +
           ", the database's code page: the likely cause of lines not found; the log is "
           "replayed as its bytes (--log-charset NAME converts it to the database's code page)";
  return {};
}

std::string logFitWarningBeforePrompt(LogCharset& charset, const std::string& dir,
                                      FileLayer& files) {
  ModLog log;
  if (!openModLog(log, dir).ok() || !mayNotFit(charset, log)) return {};
  Database db;  // read only when the log's bytes ask for it
  std::string warning;
  if (startDatabase(db, dir, files, Use::kInspect).result == StartResult::kOk)
    warning = logFitWarning(charset, db, log);
  closeDatabase(db);
  return warning;
}

}  // namespace mendex
