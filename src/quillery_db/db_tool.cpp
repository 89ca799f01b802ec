#include "quillery_db/db_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "console/console.h"
#include "database/commit.h"

namespace mendex {

// --- Escapes -------------------------------------------------------------------------------------

void appendEscaped(std::string& out, std::string_view field) {
  static const char* digits = "0123456789ABCDEF";
  for (char ch : field) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += ch;
        }
    }
  }
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescapeField(std::string_view field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        if (i + 2 >= field.size()) return false;
        int hi = hexDigit(field[i + 1]), lo = hexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

static std::string shown(std::string_view field) {
  std::string s;
  appendEscaped(s, field);
  return s;
}

// --- dump ----------------------------------------------------------------------------------------

std::string dumpDatabase(DbState& state) {
  Database& db = state.db;
  std::string out;
  std::string headword;
  for (int32_t s = 1; s <= db.headwordCount; ++s) {
    int16_t record = 0;
    readSortSlot(db, s, record);
    IndexRecord r = readIndexRecord(db, record);
    CurrentEntry& current = state.current;
    current.position = r.position;
    current.headwordLength = r.headwordLength;
    current.entryLength = r.entryLength;
    readEntryText(db, r.position, r.entryLength, current.bytes);
    readEntryText(db, r.position, r.headwordLength, headword);
    loadSynonyms(state);
    appendEscaped(out, headword);
    for (int k = 1; k <= state.synonyms.count; ++k) {
      out += '\t';
      appendEscaped(out, synonymText(state, k));
    }
    out += '\n';
  }
  return out;
}

// --- create --------------------------------------------------------------------------------------

namespace {

struct Line {
  int64_t number;
  std::string headword;
  std::vector<std::string> synonyms;
};

std::string lineError(int64_t n, const std::string& what) {
  return "line " + std::to_string(n) + ": " + what;
}

void putLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(uint8_t(v >> (8 * i)));
}

}  // namespace

bool buildFromDump(std::string_view text, BuiltDatabase& out, std::string& error) {
  std::vector<Line> lines;
  std::map<std::string, int64_t> lineOf;  // line headword -> its line number
  int64_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    Line line{++number, {}, {}};
    std::set<std::string> listed;
    size_t from = 0;
    for (bool first = true;; first = false) {
      size_t tab = raw.find('\t', from);
      std::string_view field = raw.substr(from, tab == std::string_view::npos ? raw.npos : tab - from);
      std::string value;
      if (!unescapeField(field, value))
        return error = lineError(number, "malformed escape in '" + std::string(field) + "'"), false;
      if (first) {
        line.headword = value;
      } else {
        if (!listed.insert(value).second)
          return error = lineError(number, "synonym '" + shown(value) + "' listed twice"), false;
        line.synonyms.push_back(value);
      }
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    auto [it, fresh] = lineOf.emplace(line.headword, number);
    if (!fresh)
      return error = lineError(number, "headword '" + shown(line.headword) +
                                           "' appears again (first on line " +
                                           std::to_string(it->second) + ")"),
             false;
    if (line.synonyms.size() > size_t(kMaxSynonyms))
      return error = lineError(number, "more than 40 synonyms"), false;
    if (line.headword.size() + kRefSlotSize * line.synonyms.size() > size_t(kMaxEntryLength))
      return error = lineError(number, "the entry of '" + shown(line.headword) +
                                           "' would be longer than 255 bytes"),
             false;
    lines.push_back(std::move(line));
  }

  // Record numbers: line headwords, then synonyms that are no line headword.
  std::map<std::string, int32_t> record;
  std::vector<const std::string*> words;
  std::vector<int64_t> lineOfWord;
  auto number_ = [&](const std::string& w, int64_t n) {
    if (record.emplace(w, int32_t(words.size() + 1)).second) {
      words.push_back(&w);
      lineOfWord.push_back(n);
    }
  };
  for (const Line& l : lines) number_(l.headword, l.number);
  for (const Line& l : lines)
    for (const std::string& s : l.synonyms) {
      if (s.size() > size_t(kMaxEntryLength) && !lineOf.count(s))
        return error = lineError(l.number, "synonym '" + shown(s) + "' is longer than 255 bytes"),
               false;
      number_(s, l.number);
    }
  if (words.size() > size_t(kMaxHeadwords))
    return error = lineError(lineOfWord[kMaxHeadwords], "more than 16383 headwords"), false;

  out = {};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = *words[i];
    std::string entry = w;
    if (i < lines.size())
      for (const std::string& s : lines[i].synonyms) putLE(entry, uint32_t(record[s] + 1), 2);
    putLE(out.ndx, uint32_t(out.dat.size() + 1), 3);
    out.ndx += char(uint8_t(w.size()));
    out.ndx += char(uint8_t(entry.size()));
    out.dat += entry;
  }
  std::vector<int32_t> order(words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i + 1);
  std::sort(order.begin(), order.end(),
            [&](int32_t a, int32_t b) { return compareText(*words[a - 1], *words[b - 1]) < 0; });
  for (int32_t r : order) putLE(out.srt, uint32_t(r), 2);
  return true;
}

// --- check ---------------------------------------------------------------------------------------

CheckReport checkDatabase(const Database& db) {
  CheckReport report;
  auto fault = [&](std::string s) { report.faults.push_back(std::move(s)); };
  auto warn = [&](std::string s) { report.warnings.push_back(std::move(s)); };
  const int64_t sortBytes = imageSize(db.sort);
  const int64_t n = sortBytes / kSortSlotSize;
  const int64_t entryBytes = imageSize(db.entries);
  report.headwords = n;
  if (sortBytes % kSortSlotSize != 0)
    fault("sort file: odd length (" + std::to_string(sortBytes) + " bytes)");
  if (n > kMaxHeadwords)
    fault("sort file: " + std::to_string(n) + " slots, more than 16383");
  const int64_t records = imageSize(db.index) / kIndexRecordSize;
  if (records < n)
    fault("index file: " + std::to_string(records) + " records, fewer than the " +
          std::to_string(n) + " sort slots");

  auto rec = [&](int64_t r) {
    return "record " + std::to_string(r) + ": ";
  };
  // Records 1..n that can be read, with their entries checked.
  std::vector<IndexRecord> index(size_t(n + 1));
  std::vector<bool> sound(size_t(n + 1), false);
  std::vector<uint8_t> covered(size_t(entryBytes), 0);
  for (int64_t r = 1; r <= n && r <= records; ++r) {
    index[r] = decodeIndexRecord(db.index.bytes.data() + (r - 1) * kIndexRecordSize);
    const IndexRecord& x = index[r];
    int64_t begin = int64_t(x.position) - 1;
    if (x.position == 0 || begin + x.entryLength > entryBytes) {
      fault(rec(r) + "entry at position " + std::to_string(x.position) + ", " +
            std::to_string(x.entryLength) + " bytes, lies outside the entry file (" +
            std::to_string(entryBytes) + " bytes)");
      continue;
    }
    std::fill(covered.begin() + begin, covered.begin() + begin + x.entryLength, 1);
    if (x.entryLength < x.headwordLength) {
      fault(rec(r) + "entry length " + std::to_string(x.entryLength) +
            " is less than the headword length " + std::to_string(x.headwordLength));
      continue;
    }
    if ((x.entryLength - x.headwordLength) % kRefSlotSize != 0)
      fault(rec(r) + "reference part of odd length " +
            std::to_string(x.entryLength - x.headwordLength));
    sound[r] = true;
    int used = 0;
    bool gap = false, gapWarned = false;
    const uint8_t* refs = db.entries.bytes.data() + begin + x.headwordLength;
    for (int k = 0; (k + 1) * kRefSlotSize <= x.entryLength - x.headwordLength; ++k) {
      int32_t target = int32_t(decodeInt16(refs + k * kRefSlotSize)) - 1;
      if (target < 1) {
        gap = true;
        continue;
      }
      if (target > n)
        fault(rec(r) + "reference slot " + std::to_string(k + 1) + " names record " +
              std::to_string(target) + ", past the last record " + std::to_string(n));
      if (gap && !gapWarned) {
        warn(rec(r) + "empty reference slot before a used one");
        gapWarned = true;
      }
      ++used;
    }
    report.references += used;
    if (used > kMaxSynonyms)
      warn(rec(r) + std::to_string(used) + " references, more than 40");
  }
  for (uint8_t c : covered) report.unreferencedBytes += c ? 0 : 1;

  std::vector<int64_t> slotOf(size_t(n + 1), 0);
  int64_t previous = 0;  // slot whose headword the next is compared with
  for (int64_t s = 1; s <= n; ++s) {
    int16_t v = decodeInt16(db.sort.bytes.data() + (s - 1) * kSortSlotSize);
    std::string slot = "sort slot " + std::to_string(s) + ": ";
    if (v < 1 || v > n) {
      fault(slot + "record " + std::to_string(v) + " out of range 1 to " + std::to_string(n));
      previous = 0;
      continue;
    }
    if (slotOf[v] != 0) {
      fault(slot + "record " + std::to_string(v) + " again (also sort slot " +
            std::to_string(slotOf[v]) + ")");
    } else {
      slotOf[v] = s;
    }
    if (!sound[v]) {
      previous = 0;
      continue;
    }
    if (previous != 0) {
      int16_t u = decodeInt16(db.sort.bytes.data() + (previous - 1) * kSortSlotSize);
      auto text = [&](int16_t r) {
        return std::string_view(
            reinterpret_cast<const char*>(db.entries.bytes.data()) + index[r].position - 1,
            index[r].headwordLength);
      };
      if (compareText(text(u), text(v)) >= 0)
        fault(slot + "headword '" + shown(text(v)) + "' does not sort after '" + shown(text(u)) +
              "' of sort slot " + std::to_string(previous));
    }
    previous = s;
  }
  for (int64_t r = 1; r <= n; ++r)
    if (slotOf[r] == 0) fault(rec(r) + "in no sort slot");
  return report;
}

// --- compact -------------------------------------------------------------------------------------

void compactEntries(Database& db) {
  std::vector<uint8_t> entries;
  for (int32_t r = 1; r <= db.headwordCount; ++r) {
    IndexRecord x = decodeIndexRecord(db.index.bytes.data() + (r - 1) * kIndexRecordSize);
    const uint8_t* from = db.entries.bytes.data() + x.position - 1;
    uint32_t position = uint32_t(entries.size() + 1);
    entries.insert(entries.end(), from, from + x.entryLength);
    writeIndexRecord(db, r, position, x.headwordLength, x.entryLength);
  }
  replaceImage(db.entries, std::move(entries));
}

// --- The command ---------------------------------------------------------------------------------

namespace {

constexpr char kUsage[] =
    "usage: quillery-db COMMAND [ARGUMENTS]\n"
    "See, check, build and compact the Quillery thesaurus database (QUILLERY.DAT, QUILLERY.NDX,\n"
    "QUILLERY.SRT) in the current directory.\n"
    "\n"
    "commands:\n"
    "  dump                  every headword in sort order with its synonyms, one line each\n"
    "  create FILE|- [--force]  write a new database from a dump-format text\n"
    "  check                 verify every rule of the format; exit 1 on any fault\n"
    "  compact               drop the superseded entry copies from the entry file\n"
    "\n"
    "'quillery-db COMMAND --help' tells more of each.\n";

constexpr char kDumpHelp[] =
    "usage: quillery-db dump\n"
    "Writes every headword in sort order, one line each: the headword, then its synonyms in\n"
    "reference order, separated by TAB, ended by LF. Backslash, TAB, LF, CR and other control\n"
    "bytes are written \\\\, \\t, \\n, \\r and \\xNN; every other byte as it is.\n";

constexpr char kCreateHelp[] =
    "usage: quillery-db create FILE|- [--force]\n"
    "Writes a new database into the current directory from a dump-format text (FILE, or - for\n"
    "standard input). The line headwords get record numbers 1, 2, ... in line order; a synonym\n"
    "that is no line headword becomes a headword without synonyms. Refuses to overwrite\n"
    "existing database files unless --force, and refuses duplicates and more than the format\n"
    "holds (16383 headwords, 255-byte entries, 40 synonyms), writing nothing.\n";

constexpr char kCheckHelp[] =
    "usage: quillery-db check\n"
    "Verifies the sort file (even length, at most 16383 slots, each record once, headwords in\n"
    "ascending order), the index file (a record for every slot) and every entry (inside the\n"
    "entry file, its length at least its headword's with an even reference part, references\n"
    "empty or naming a record). Empty slots between used ones and more than 40 references are\n"
    "warnings. Exit 0 with a summary line when sound, 1 when any fault was found.\n";

constexpr char kCompactHelp[] =
    "usage: quillery-db compact\n"
    "Rewrites the entry file without the superseded copies that every added synonym leaves\n"
    "behind, repointing the index records, as one all-or-nothing commit under the database's\n"
    "lock. Refused when check finds a fault.\n";

struct Tool {
  Console console;
  FileLayer files;
  DbState state;
};

int fail(Tool& tool, const std::string& message) {
  flushOut(tool.console);
  writeErrLine(tool.console, "quillery-db: " + message);
  return 1;
}

bool start(Tool& tool, int& code) {
  StartOutcome s = startDatabase(tool.state.db, ".", tool.files);
  if (s.rolledBack) writeErrLine(tool.console, "quillery-db: rolled back an interrupted earlier run");
  if (s.result == StartResult::kOk) return true;
  code = fail(tool, describeStartFailure(s));
  return false;
}

int dumpCommand(Tool& tool) {
  int code;
  if (!start(tool, code)) return code;
  writeOut(tool.console, dumpDatabase(tool.state));
  flushOut(tool.console);
  return 0;
}

int checkCommand(Tool& tool) {
  int code;
  if (!start(tool, code)) return code;
  CheckReport r = checkDatabase(tool.state.db);
  for (const std::string& f : r.faults) writeOut(tool.console, "fault: " + f + "\n");
  for (const std::string& w : r.warnings) writeOut(tool.console, "warning: " + w + "\n");
  writeOut(tool.console, std::to_string(r.headwords) + " headwords, " +
                             std::to_string(r.references) + " references, " +
                             std::to_string(r.warnings.size()) + " warnings, " +
                             std::to_string(r.unreferencedBytes) +
                             " bytes of the entry file unreferenced");
  writeOut(tool.console, r.faults.empty() ? "\n" : "; " + std::to_string(r.faults.size()) +
                                                       " faults\n");
  flushOut(tool.console);
  return r.faults.empty() ? 0 : 1;
}

int compactCommand(Tool& tool) {
  int code;
  if (!start(tool, code)) return code;
  Database& db = tool.state.db;
  if (!checkDatabase(db).faults.empty())
    return fail(tool, "compact: the database has faults; see quillery-db check");
  int64_t before = imageSize(db.entries);
  compactEntries(db);
  int64_t after = imageSize(db.entries);
  CommitOutcome c = commitChanges(db, ".", tool.files);
  if (c.result != CommitResult::kDone) return fail(tool, describeCommitFailure(c));
  writeOut(tool.console, "entry file compacted from " + std::to_string(before) + " to " +
                             std::to_string(after) + " bytes\n");
  flushOut(tool.console);
  return 0;
}


// Writes bytes to path through a temporary file renamed into place.
bool writeFile(const std::string& path, const std::string& bytes, int& err) {
  std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err = errno, false;
  FileLayer files;
  err = writeAll(files, fd, bytes.data(), bytes.size(), 0);
  if (err == 0 && fsync(fd) != 0) err = errno;
  close(fd);
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err == 0;
}

int createCommand(Tool& tool, const std::string& source, bool force) {
  std::string text;
  int fd = source == "-" ? 0 : open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(tool, "cannot open " + source + ": " + std::strerror(errno));
  int err = readWhole(fd, text);
  if (fd != 0) close(fd);
  if (err != 0) return fail(tool, "cannot read " + source + ": " + std::strerror(err));

  const char* names[] = {kEntryFileName, kIndexFileName, kSortFileName};
  std::string paths[3];
  for (int i = 0; i < 3; ++i) {
    paths[i] = resolveName(".", names[i]);
    if (!paths[i].empty() && !force)
      return fail(tool, std::string(names[i]) + " exists; nothing was written (--force overwrites)");
    if (paths[i].empty()) paths[i] = std::string("./") + names[i];
  }
  BuiltDatabase built;
  std::string error;
  if (!buildFromDump(text, built, error)) return fail(tool, source + ": " + error);

  // The journal of an earlier database must not be rolled back over the new one.
  if (unlink(kJournalFileName) != 0 && errno != ENOENT)
    return fail(tool, std::string("cannot remove ") + kJournalFileName + ": " + std::strerror(errno));
  const std::string* contents[] = {&built.dat, &built.ndx, &built.srt};
  for (int i = 0; i < 3; ++i)
    if (!writeFile(paths[i], *contents[i], err))
      return fail(tool, std::string("cannot write ") + names[i] + ": " + std::strerror(err));
  return 0;
}

}  // namespace

int runDbTool(const std::vector<std::string>& args) {
  Tool tool;
  initConsole(tool.console);
  auto help = [&](const char* text) {
    writeOut(tool.console, text);
    flushOut(tool.console);
    return 0;
  };
  bool wantsHelp = std::find(args.begin(), args.end(), "--help") != args.end() ||
                   std::find(args.begin(), args.end(), "-h") != args.end();
  if (args.empty()) {
    writeErrLine(tool.console, std::string(kUsage).substr(0, std::string(kUsage).size() - 1));
    return 1;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h") return help(kUsage);
  if (command == "dump" || command == "check" || command == "compact") {
    const char* text = command == "dump" ? kDumpHelp : command == "check" ? kCheckHelp : kCompactHelp;
    if (wantsHelp) return help(text);
    if (!rest.empty()) return fail(tool, command + " takes no arguments (see quillery-db " + command + " --help)");
    if (command == "dump") return dumpCommand(tool);
    if (command == "check") return checkCommand(tool);
    return compactCommand(tool);
  }
  if (command == "create") {
    if (wantsHelp) return help(kCreateHelp);
    bool force = false;
    std::vector<std::string> files;
    for (const std::string& a : rest) {
      if (a == "--force")
        force = true;
      else if (a.size() > 1 && a[0] == '-')
        return fail(tool, "create: unknown option " + a + " (see quillery-db create --help)");
      else
        files.push_back(a);
    }
    if (files.size() != 1) return fail(tool, "create takes one FILE, or - for standard input");
    return createCommand(tool, files[0], force);
  }
  return fail(tool, "unknown command '" + command + "' (see quillery-db --help)");
}

}  // namespace mendex
