// The hints of a word not found: its other cases, and a code page not named.
#include "quillery_db/word_hints.h"

#include <vector>

#include "quillery_db/charset.h"
#include "run/log_charset.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {

namespace {

// Words as a comparison ignoring case sees them: through the code page to UTF-8 and lower-cased;
// a word that is no UTF-8 text has its ASCII letters lower-cased only.
class CaseFolder {
 public:
  explicit CaseFolder(CodePage& codePage) {
    converts_ = codePage.given() && toUtf8_.open(codePage.name(), "UTF-8").ok();
  }

  std::string operator()(std::string_view word) {
    if (!converts_ || !toUtf8_.convert(word, text_)) text_.assign(word);
    std::string lower;
    if (lowerUtf8(text_, lower)) return lower;
    for (char& c : text_)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text_;
  }

 private:
  Conversion toUtf8_;
  bool converts_ = false;
  std::string text_;
};

// Collects the words that differ from one word only in case, and says so.
class SameButCase {
 public:
  SameButCase(CodePage& codePage, std::string_view word)
      : codePage_(codePage), fold_(codePage), word_(word), wanted_(fold_(word)) {}

  void consider(std::string_view other) {
    if (other != word_ && fold_(other) == wanted_) names_.push_back(codePage_.quoted(other));
  }

  std::string said() const {
    std::string s;
    for (size_t i = 0; i < names_.size(); ++i) s += (i == 0 ? "; " : ", ") + names_[i];
    return names_.empty() ? s : s + (names_.size() == 1 ? " is" : " are");
  }

 private:
  CodePage& codePage_;
  CaseFolder fold_;
  std::string_view word_;
  std::string wanted_;
  std::vector<std::string> names_;
};

}  // namespace

std::string headwordsSameButCase(DbState& state, CodePage& codePage, std::string_view word) {
  SameButCase same(codePage, word);
  for (int32_t s = 1; s <= state.db.headwordCount; ++s) {
    int16_t record = 0;
    readSortSlot(state.db, s, record);
    loadRecordEntry(state, record);
    same.consider(headwordOfEntry(state.current));
  }
  return same.said();
}

std::string synonymsSameButCase(DbState& state, CodePage& codePage, std::string_view word) {
  SameButCase same(codePage, word);
  for (int k = 1; k <= state.synonyms.count; ++k)
    same.consider(trimmedText(synonymText(state, k).view()));
  return same.said();
}

bool typedInUtf8ForOtherCodePage(const CodePage& codePage, const Database& db,
                                 std::string_view typed) {
  return !codePage.given() && holdsUtf8Sequence(typed) && holdsNonUtf8Words(db);
}

}  // namespace mendex
