// import-mythes's choice of headwords and synonyms from a MyThes file read by mythes_source.h.
//
// Words are compared case-folded: a term lists an entry when the two fold alike ("Heim" lists
// "heim"), and entries that fold alike are one headword. A headword is spelt as the file's terms
// spell it most often ("Haus"), or as its first entry when no term names it. The headwords are
// the entries (or those LIST names), at most room of them: when there are more, those most often
// listed by other entries; then, while there is room and no LIST was given, the terms that are
// no entry, each listing the entries that name it, those named most often first. Ties go by the
// byte order of the folded words. A word the database's code page cannot hold (or longer than
// 255 bytes in it) is skipped and counted, and the next in line takes its place.
//
// Records: the entries in file order, then the terms in the order they were chosen. An entry's
// synonyms are its terms that are headwords, in order of first appearance, itself left out; a
// term's, the entries that name it, in record order.
#ifndef MENDEX_QUILLERY_DB_MYTHES_PLAN_H_
#define MENDEX_QUILLERY_DB_MYTHES_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/code_page.h"
#include "quillery_db/mythes_source.h"

namespace mendex {

struct ListWord {
  std::string_view text;  // in UTF-8
  int64_t line = 0;
};

struct PlanOptions {
  size_t room = 0;        // headwords at most
  bool hasWords = false;  // LIST given: its words alone
  std::vector<ListWord> words;
  Conversion* toCodePage = nullptr;  // UTF-8 to the database's code page; none: ASCII only
  std::string codePage = "ASCII";    // its name, for messages
  bool verbose = false;              // name the words skipped and dropped
  CodePage* shownAs = nullptr;       // the notes' words quoted through it (quotedUtf8)
};

struct PlannedHeadword {
  std::string bytes;               // in the database's code page
  std::string_view spelling;       // in UTF-8
  std::vector<uint32_t> synonyms;  // record indexes (0-based)
};

struct ImportPlan {
  std::vector<PlannedHeadword> headwords;  // in record order
  int64_t entries = 0;                     // "entry|count" lines read
  int64_t entriesLeftOut = 0;              // entries (folded alike: one) that found no room
  int64_t dropped = 0;                     // terms that are no headword (each word once)
  int64_t skipped = 0;                     // words the code page could not hold
  std::vector<std::string> notes;          // with verbose: each word skipped or dropped, and why
  std::vector<std::string> notFound;       // LIST's words that are no entry: "'x' (line N)"
};

void planImport(const SourceFile& file, const PlanOptions& options, ImportPlan& plan);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_MYTHES_PLAN_H_
