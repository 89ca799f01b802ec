// export-mythes: the database as a MyThes data file and its index (the format is in mythes.h),
// in UTF-8, read under the database's shared lock; the pair is replaced as one (see
// PairReplacement).
//
// Each headword becomes one meaning, part of speech "-", whose terms are its synonyms in
// reference order; its entry is the headword lower-cased, so headwords that differ only in case
// share one entry, with one meaning each in sort order. A headword without synonyms gives no
// meaning: the engine reads a meaning line without terms as a meaning with one empty term,
// which an office suite would offer as a choice. Its entry is there all the same, with 0
// meanings.
#include "quillery_db/mythes_export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "cli/output_guard.h"
#include "quillery_db/charset.h"
#include "quillery_db/mythes.h"
#include "storage/start_outcome.h"
#include "thesaurus/synonyms.h"

namespace mendex {

namespace {

// The two files export-mythes writes for OUT.
struct OutputNames {
  std::string dat, idx;
};
// OUT names the pair with or without either file's extension: OUT, OUT.dat and OUT.idx alike.
OutputNames outputNames(std::string out) {
  for (std::string_view extension : {".dat", ".idx"})
    if (out.size() > extension.size() && out.ends_with(extension) &&
        out[out.size() - extension.size() - 1] != '/')
      out.resize(out.size() - extension.size());
  return {out + ".dat", out + ".idx"};
}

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
  CodePage* codePage = nullptr;  // the words quoted in messages

  // word in UTF-8, into out; invalid, naming it, when the format cannot carry it.
  Status toUtf8(const std::string& word, std::string& out) {
    if (!hasCharset) {
      if (!isAscii(word))
        return Status::Invalid(codePage->quoted(word) +
                               " is not ASCII: name the database's code page with --charset "
                               "(CP437 or CP850, for example)");
      out = word;
    } else if (!conversion.convert(word, out)) {
      return Status::Invalid(codePage->quoted(word) + " cannot be converted from " + charset +
                             " to UTF-8");
    }
    if (out.empty())
      return Status::Invalid("the empty headword cannot be written in the MyThes format");
    if (out.find('|') != std::string::npos)
      return Status::Invalid(codePage->quoted(word) +
                             " holds '|', which the MyThes format cannot carry");
    if (out.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      return Status::Invalid(
          codePage->quoted(word) +
          " holds a line break or a NUL byte, which the MyThes format cannot carry");
    return Status::Ok();
  }
};

// The files' contents, from the entries in byte order; a refusal quotes words through codePage.
Status layOut(const std::map<std::string, Entry>& entries, CodePage& codePage, std::string& dat,
              std::string& idx) {
  dat = "UTF-8\n";
  idx = "UTF-8\n" + std::to_string(entries.size()) + "\n";
  for (const auto& [text, entry] : entries) {
    const std::string indexLine = text + "|" + std::to_string(dat.size());
    if (indexLine.size() > kMythesIndexLineBytes)
      return Status::Invalid(
          quotedWord(codePage, entry.headword) +
          " is longer than the MyThes engine's word limit: its index line would be " +
          std::to_string(indexLine.size()) + " bytes, and the engine reads " +
          std::to_string(kMythesIndexLineBytes));
    idx += indexLine + "\n";
    dat += text + "|" + std::to_string(entry.meanings.size()) + "\n";
    for (const Meaning& m : entry.meanings) {
      std::string line = "-";
      for (const std::string& t : m.terms) line += "|" + t;
      if (line.size() > kMythesDataLineBytes)
        return Status::Invalid("the synonyms of " + quotedWord(codePage, m.headword) +
                               " would make a line of " + std::to_string(line.size()) +
                               " bytes, and the MyThes engine reads " +
                               std::to_string(kMythesDataLineBytes));
      dat += line + "\n";
    }
  }
  return Status::Ok();
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts a new pair in place of OUT.dat and OUT.idx so that wherever the program is killed or the
// power fails, the pair on disk is the old one, the new one, or a data file without its index,
// which the engine does not open (it reads the index first, and gives nothing without it):
//
//   1. OUT.dat.tmp and OUT.idx.tmp, each written whole and flushed;
//   2. OUT.idx removed, and the directory flushed: from here the old data file has no index;
//   3. OUT.dat.tmp renamed to OUT.dat, and the directory flushed: the new data file, no index;
//   4. OUT.idx.tmp renamed to OUT.idx, and the directory flushed: the new pair.
//
// A flush after each step keeps the next from reaching the disk before it (a directory's
// changes are only durable, and in no set order, until it is flushed). The temporary names are
// this command's own: what an export that was stopped left at them is removed first (never
// followed: removing a link removes the link), and the directory is locked while the pair is
// replaced, so that two exports never take each other's temporaries. A run that ends, however it
// ends, removes the temporaries, or names each one it could not remove.
class PairReplacement {
 public:
  PairReplacement(FileLayer& files, const OutputNames& names)
      : files_(files), names_(names), dir_(directoryOf(names.dat)) {}

  // Opens the directory, held from here on: every name below is taken in it, whatever is put in
  // its place meanwhile. Invalid, with the message, when it cannot.
  Status open() {
    dirFd_ = openDirectory(files_, dir_);
    if (dirFd_ < 0)
      return Status::Invalid(cannot("open the directory", dir_) + "; nothing was written");
    return Status::Ok();
  }
  int directory() const { return dirFd_; }
  const std::string& datName() const { return dat_; }
  const std::string& idxName() const { return idx_; }
  ~PairReplacement() {
    removeTemporaries();
    if (dirFd_ >= 0) files_.closeFile(dirFd_);  // and the lock goes with it
  }
  PairReplacement(const PairReplacement&) = delete;
  PairReplacement& operator=(const PairReplacement&) = delete;

  // Invalid, with the message, which says how the pair was left, when the pair is not replaced.
  Status replace(const std::string& dat, const std::string& idx) {
    for (const std::string* name : {&names_.dat, &names_.idx}) {
      struct stat st;
      if (fstatat(dirFd_, std::filesystem::path(*name).filename().c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode))
        return failed("'" + shown(*name) + "' is a directory");
    }
    // A file system without locks (NFS refuses this lock on a directory) leaves the export
    // unlocked, as it is everywhere else.
    if (flock(dirFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return failed("another export-mythes is writing in '" + shown(dir_) + "'");
    // What an export that was stopped left at the temporary names goes first: under the lock,
    // no export is using them.
    for (Temporary* temp : {&datTemp_, &idxTemp_}) {
      struct stat st;
      temp->ours = fstatat(dirFd_, temp->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (std::string left = removeTemporaries(); !left.empty())
      return failed("an export that was stopped left files behind" + left);
    if (Status s = writeTemporary(datTemp_, dat); !s.ok()) return failed(s.reason);
    if (Status s = writeTemporary(idxTemp_, idx); !s.ok()) return failed(s.reason);
    if (files_.remove(dirFd_, idx_) == 0)
      stage_ = Stage::kIndexRemoved;
    else if (errno != ENOENT)
      return failed(cannot("remove the old", names_.idx));
    if (files_.flush(dirFd_) != 0) return failed(cannot("flush the directory", dir_));
    if (files_.rename(dirFd_, datTemp_.name, dirFd_, dat_, true) != 0)
      return failed(cannot("rename '" + shown(datTemp_.path) + "' to", names_.dat));
    datTemp_.ours = false;
    stage_ = Stage::kDataReplaced;
    if (files_.flush(dirFd_) != 0) return failed(cannot("flush the directory", dir_));
    if (files_.rename(dirFd_, idxTemp_.name, dirFd_, idx_, true) != 0)
      return failed(cannot("rename '" + shown(idxTemp_.path) + "' to", names_.idx));
    idxTemp_.ours = false;
    stage_ = Stage::kReplaced;
    if (files_.flush(dirFd_) != 0) return failed(cannot("flush the directory", dir_));
    return Status::Ok();
  }

 private:
  enum class Stage { kUntouched, kIndexRemoved, kDataReplaced, kReplaced };
  struct Temporary {
    std::string path;   // as messages give it
    std::string name;   // in the directory
    bool ours = false;  // there, for this run to remove (or rename)
  };

  // "cannot WHAT 'PATH': " and why the call that just failed did.
  static std::string cannot(const std::string& what, const std::string& path) {
    return describe(Status::Error("'" + shown(path) + "'", errno), what);
  }

  // Writes bytes to a new file at temp's path (never through a link, never into a file that is
  // there), flushed; invalid, with the message, when it cannot.
  Status writeTemporary(Temporary& temp, const std::string& bytes) {
    const int fd =
        files_.openFile(dirFd_, temp.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) return Status::Invalid(cannot("create", temp.path));
    temp.ours = true;
    const std::string quotedPath = "'" + shown(temp.path) + "'";
    Status s = writeAll(files_, fd, quotedPath, bytes.data(), bytes.size(), 0);
    if (s.ok() && files_.flush(fd) != 0) s = Status::Error(quotedPath, errno);
    if (files_.closeFile(fd) != 0 && s.ok()) s = Status::Error(quotedPath, errno);
    return s.ok() ? s : Status::Invalid(describe(s, "write"));
  }

  // Removes the temporaries that are this run's; "; cannot remove ..." for each it could not.
  std::string removeTemporaries() {
    std::string left;
    for (Temporary* temp : {&datTemp_, &idxTemp_}) {
      if (temp->ours && files_.remove(dirFd_, temp->name) != 0 && errno != ENOENT)
        left += "; " + cannot("remove", temp->path);
      temp->ours = false;
    }
    return left;
  }

  // Invalid: message, then how the pair stands.
  Status failed(const std::string& message) {
    const std::string dat = "'" + shown(names_.dat) + "'", idx = "'" + shown(names_.idx) + "'";
    const std::string unusable = ": the thesaurus cannot be used until an export succeeds";
    std::string stands;
    switch (stage_) {
      case Stage::kUntouched:
        stands = "nothing was written";
        break;
      case Stage::kIndexRemoved:
        stands = "the old " + idx + " is removed and " + dat + " is not replaced yet" + unusable;
        break;
      case Stage::kDataReplaced:
        stands = dat + " is the new one and " + idx + " is missing" + unusable;
        break;
      case Stage::kReplaced:
        stands = dat + " and " + idx + " are written, but a power cut now could lose " + idx;
        break;
    }
    return Status::Invalid(message + "; " + stands + removeTemporaries());
  }

  FileLayer& files_;
  const OutputNames names_;
  const std::string dir_;
  const std::string dat_ = std::filesystem::path(names_.dat).filename(),
                    idx_ = std::filesystem::path(names_.idx).filename();
  Temporary datTemp_{names_.dat + ".tmp", dat_ + ".tmp"},
      idxTemp_{names_.idx + ".tmp", idx_ + ".tmp"};
  int dirFd_ = -1;
  Stage stage_ = Stage::kUntouched;
};

int exportMythesCommand(Tool& tool, const Command& command, const CommandLine& line) {
  Converter words;
  int code;
  if (!openCodePage(tool, command, line, code)) return code;
  words.codePage = &tool.codePage;
  words.charset = tool.codePage.name();
  words.hasCharset = tool.codePage.given();
  const std::vector<std::string>& names = line.operands;
  if (names.size() != 1 || names[0].empty() || names[0].back() == '/')
    return usageError(tool, command.name,
                      "export-mythes takes one OUT, the name of the files to write without .dat "
                      "and .idx");
  const OutputNames out = outputNames(names[0]);
  if (words.hasCharset)
    if (Status s = words.conversion.open(words.charset, "UTF-8"); !s.ok())
      return fail(tool, "export-mythes: " + s.reason);

  if (!start(tool, Use::kRead, code)) return code;
  PairReplacement replacement(*tool.files, out);
  if (Status s = replacement.open(); !s.ok()) return fail(tool, "export-mythes: " + s.reason);
  for (const auto& [name, base] :
       {std::pair{out.dat, replacement.datName()}, std::pair{out.idx, replacement.idxName()}})
    if (Status s = guardOutput(tool.state.db, tool.dir, replacement.directory(), base,
                               "'" + shown(name) + "'");
        !s.ok())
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

    if (Status s = words.toUtf8(headword, text); !s.ok())
      return fail(tool, "export-mythes: " + s.reason);
    if (!lowerUtf8(text, lowered))
      return fail(tool, "export-mythes: " + tool.codePage.quoted(headword) +
                            " cannot be lower-cased: no UTF-8 locale (C.UTF-8) is installed");
    Meaning meaning;
    meaning.headword = headword;
    for (int k = 1; k <= state.synonyms.count; ++k) {
      const std::string synonym(synonymText(state, k).view());
      if (Status s = words.toUtf8(synonym, text); !s.ok())
        return fail(tool, "export-mythes: " + s.reason);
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
  if (Status s = layOut(entries, tool.codePage, dat, idx); !s.ok())
    return fail(tool, "export-mythes: " + s.reason);

  if (Status s = replacement.replace(dat, idx); !s.ok())
    return fail(tool, "export-mythes: " + s.reason);
  writeOut(tool.console,
           "wrote " + shown(out.dat) + " and " + shown(out.idx) + ": " +
               std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
               std::to_string(meanings) + (meanings == 1 ? " meaning\n" : " meanings\n"));
  return finishOutput(tool, 0);
}

}  // namespace

constexpr char kExportMythesAbout[] =
    "Writes the database as the MyThes thesaurus of LibreOffice and Apache OpenOffice: OUT.dat\n"
    "and its index OUT.idx, in UTF-8. Each headword becomes one meaning (part of speech '-')\n"
    "listing its synonyms, under its entry: the headword in lower case. --charset names the\n"
    "database's code page (CP437, CP850, any name iconv knows; default: $QUILLERY_CHARSET);\n"
    "without it every byte must be ASCII. A word that cannot be converted, holds '|' or a line\n"
    "break, or is too long for the engine is refused by name, and nothing is written. The two\n"
    "files are replaced as a pair: an export stopped midway leaves at worst OUT.dat without\n"
    "OUT.idx, which the office suites do not open, and the next export mends. OUT may be given\n"
    "with either extension: th_x, th_x.dat and th_x.idx all write th_x.dat and th_x.idx.\n";

constexpr char kExportMythesEpilogue[] =
    "\n"
    "An office suite finds a thesaurus in an extension (.oxt) or in the system's dictionaries\n"
    "folder (on Debian /usr/share/mythes, as th_LL_CC_v2.dat and .idx: th_en_US_v2, say);\n"
    "see quillery-db(1).\n";

const Command kExportMythesCommand{
    .name = "export-mythes",
    .usage = {{"OUT", kCharsetOption}},
    .about = kExportMythesAbout,
    .options = {},
    .column = 10,
    .dirHelp =
        "export the database in DIR (OUT is still taken from the current\n"
        "directory)",
    .epilogue = kExportMythesEpilogue,
    .summaries = {"write OUT.dat and OUT.idx for office suites"},
    .run = exportMythesCommand,
};

}  // namespace mendex
