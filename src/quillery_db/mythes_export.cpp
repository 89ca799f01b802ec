// export-mythes: the database as a MyThes data file and its index (the format is in mythes.h),
// in UTF-8, written all-or-nothing under the database's shared lock.
//
// Each headword becomes one meaning, part of speech "-", whose terms are its synonyms in
// reference order; its entry is the headword lower-cased, so headwords that differ only in case
// share one entry, with one meaning each in sort order. A headword without synonyms gives no
// meaning: the engine reads a meaning line without terms as a meaning with one empty term,
// which an office suite would offer as a choice. Its entry is there all the same, with 0
// meanings.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "database/output_guard.h"
#include "quillery_db/charset.h"
#include "quillery_db/db_tool.h"
#include "quillery_db/mythes.h"
#include "quillery_db/tool.h"

namespace mendex {

const char kExportMythesHelp[] =
    "usage: quillery-db export-mythes OUT [--charset NAME]\n"
    "Writes the database as the MyThes thesaurus of LibreOffice and Apache OpenOffice: OUT.dat\n"
    "and its index OUT.idx, in UTF-8. Each headword becomes one meaning (part of speech '-')\n"
    "listing its synonyms, under its entry: the headword in lower case. --charset names the\n"
    "database's code page (CP437, CP850, any name iconv knows); without it every byte must be\n"
    "ASCII. A word that cannot be converted, holds '|' or a line break, or is too long for the\n"
    "engine is refused by name, and nothing is written.\n";

namespace {

struct Meaning {
  std::string headword;            // as the database holds it, for messages
  std::vector<std::string> terms;  // UTF-8
};

struct Entry {
  std::string headword;  // the first headword of the entry, as the database holds it
  std::vector<Meaning> meanings;
};

// The words of the database in UTF-8, refused by name when the format cannot carry them.
struct Converter {
  bool hasCharset = false;
  std::string charset;
  Conversion conversion;
  std::string error;

  bool toUtf8(const std::string& word, std::string& out) {
    if (!hasCharset) {
      if (!isAscii(word))
        return refuse("'" + shown(word) +
                      "' is not ASCII: name the database's code page with --charset (CP437 or "
                      "CP850, for example)");
      out = word;
    } else if (!conversion.convert(word, out)) {
      return refuse("'" + shown(word) + "' cannot be converted from " + charset + " to UTF-8");
    }
    if (out.empty()) return refuse("the empty headword cannot be written in the MyThes format");
    if (out.find('|') != std::string::npos)
      return refuse("'" + shown(word) + "' holds '|', which the MyThes format cannot carry");
    if (out.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      return refuse("'" + shown(word) +
                    "' holds a line break or a NUL byte, which the MyThes format cannot carry");
    return true;
  }

  bool refuse(const std::string& message) {
    error = message;
    return false;
  }
};

// The files' contents, from the entries in byte order.
bool layOut(const std::map<std::string, Entry>& entries, std::string& dat, std::string& idx,
            std::string& error) {
  dat = "UTF-8\n";
  idx = "UTF-8\n" + std::to_string(entries.size()) + "\n";
  for (const auto& [text, entry] : entries) {
    const std::string indexLine = text + "|" + std::to_string(dat.size());
    if (indexLine.size() > kMythesIndexLineBytes) {
      error = "'" + shown(entry.headword) +
              "' is longer than the MyThes engine's word limit: its index line would be " +
              std::to_string(indexLine.size()) + " bytes, and the engine reads " +
              std::to_string(kMythesIndexLineBytes);
      return false;
    }
    idx += indexLine + "\n";
    dat += text + "|" + std::to_string(entry.meanings.size()) + "\n";
    for (const Meaning& m : entry.meanings) {
      std::string line = "-";
      for (const std::string& t : m.terms) line += "|" + t;
      if (line.size() > kMythesDataLineBytes) {
        error = "the synonyms of '" + shown(m.headword) + "' would make a line of " +
                std::to_string(line.size()) + " bytes, and the MyThes engine reads " +
                std::to_string(kMythesDataLineBytes);
        return false;
      }
      dat += line + "\n";
    }
  }
  return true;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes bytes to a new file beside target (target.tmp, or target.tmp.2, ... when that name is
// taken: an O_EXCL create never follows a link or reuses a file), flushed; path is its name.
// Empty, or the message.
std::string writeTemporary(FileLayer& files, const std::string& target, const std::string& bytes,
                           std::string& path) {
  int fd = -1;
  for (int n = 1; fd < 0; ++n) {
    path = target + ".tmp" + (n == 1 ? "" : "." + std::to_string(n));
    fd = files.openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || n == 100)) {
      const int err = errno;
      path.clear();
      return "cannot create '" + shown(target) + ".tmp': " + std::strerror(err);
    }
  }
  int err = writeAll(files, fd, bytes.data(), bytes.size(), 0);
  if (err == 0 && files.flush(fd) != 0) err = errno;
  if (files.closeFile(fd) != 0 && err == 0) err = errno;
  if (err != 0) return "cannot write '" + shown(path) + "': " + std::strerror(err);
  return {};
}

}  // namespace

int exportMythesCommand(Tool& tool, const Command& command, const CommandLine& line) {
  Converter words;
  for (const auto& [name, value] : line.options)
    if (name == "charset") {
      words.charset = value;
      words.hasCharset = true;
    }
  const std::vector<std::string>& names = line.operands;
  if (names.size() != 1 || names[0].empty() || names[0].back() == '/')
    return usageError(tool, command.name,
                      "export-mythes takes one OUT, the name of the files to write without .dat "
                      "and .idx");
  const std::string& out = names[0];
  std::string error;
  if (words.hasCharset && !words.conversion.open(words.charset, "UTF-8", error))
    return fail(tool, "export-mythes: " + error);

  int code;
  if (!start(tool, Use::kRead, code)) return code;
  for (const std::string& name : {out + ".dat", out + ".idx"})
    if (Status s = guardOutput(tool.state.db, tool.dir, name, "'" + shown(name) + "'"); !s.ok)
      return fail(tool, "export-mythes: " + describe(s, "write") + "; nothing was written");

  // Every headword in sort order with its synonyms, read as dump reads them.
  DbState& state = tool.state;
  Database& db = state.db;
  std::map<std::string, Entry> entries;
  std::string headword, text, lowered;
  int64_t meanings = 0;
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

    if (!words.toUtf8(headword, text)) return fail(tool, "export-mythes: " + words.error);
    if (!lowerUtf8(text, lowered))
      return fail(tool, "export-mythes: '" + shown(headword) +
                            "' cannot be lower-cased: no UTF-8 locale (C.UTF-8) is installed");
    Meaning meaning;
    meaning.headword = headword;
    for (int k = 1; k <= state.synonyms.count; ++k) {
      const std::string synonym(synonymText(state, k).view());
      if (!words.toUtf8(synonym, text)) return fail(tool, "export-mythes: " + words.error);
      meaning.terms.push_back(text);
    }
    auto [at, added] = entries.try_emplace(lowered);
    if (added) at->second.headword = headword;
    if (!meaning.terms.empty()) {
      at->second.meanings.push_back(std::move(meaning));
      ++meanings;
    }
  }

  std::string dat, idx;
  if (!layOut(entries, dat, idx, error)) return fail(tool, "export-mythes: " + error);

  // Both files under temporary names, then renamed over OUT.dat and OUT.idx.
  FileLayer& files = *tool.files;
  const std::string datName = out + ".dat", idxName = out + ".idx";
  std::string datTemp, idxTemp;
  auto giveUp = [&](const std::string& message) {
    for (const std::string* t : {&datTemp, &idxTemp})
      if (!t->empty()) files.remove(*t);
    return fail(tool, "export-mythes: " + message + "; nothing was written");
  };
  if (std::string e = writeTemporary(files, datName, dat, datTemp); !e.empty()) return giveUp(e);
  if (std::string e = writeTemporary(files, idxName, idx, idxTemp); !e.empty()) return giveUp(e);
  if (files.rename(datTemp, datName, true) != 0)
    return giveUp("cannot rename '" + shown(datTemp) + "' to '" + shown(datName) +
                  "': " + std::strerror(errno));
  datTemp.clear();
  if (files.rename(idxTemp, idxName, true) != 0) {
    const int err = errno;
    files.remove(idxTemp);
    return fail(tool, "export-mythes: cannot rename '" + shown(idxTemp) + "' to '" +
                          shown(idxName) + "': " + std::strerror(err) + "; '" + shown(datName) +
                          "' is written already: export again");
  }
  if (int err = flushDirectory(files, directoryOf(out)); err != 0)
    return fail(tool, "export-mythes: cannot flush the directory of '" + shown(out) +
                          "': " + std::strerror(err));
  writeOut(tool.console, "wrote " + shown(datName) + " and " + shown(idxName) + ": " +
                             std::to_string(entries.size()) + " entries, " +
                             std::to_string(meanings) + " meanings\n");
  return finishOutput(tool, 0);
}

}  // namespace mendex
