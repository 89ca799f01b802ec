// The headwords and synonyms an import makes of a MyThes file's entries and terms.
#include "quillery_db/mythes_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/escape.h"
#include "thesaurus/format.h"

namespace mendex {

namespace {

constexpr uint32_t kNone = uint32_t(-1);

// A word: all the texts of the file that fold alike.
struct Word {
  std::string fold;
  uint32_t entry = kNone;      // its entry (entries folded alike merged), if any
  uint32_t record = kNone;     // its headword's record, once chosen
  int64_t listedBy = 0;        // the entries other than its own that list it
  int64_t namedBy = 0;         // the chosen entries that list it
  std::string_view spelling;   // the one its headword takes
  int64_t spellingCount = -1;  // how many terms spell it so
  bool skipped = false;        // the code page could not hold it
};

struct Entry {
  uint32_t word;
  std::vector<uint32_t> terms;  // words, each once, itself left out, in order
};

struct Planner {
  Planner(const SourceFile& f, const PlanOptions& o, ImportPlan& p)
      : file(f), options(o), plan(p) {}
  const SourceFile& file;
  const PlanOptions& options;
  ImportPlan& plan;
  std::vector<Word> words;
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, uint32_t> wordOfText;
  std::unordered_map<std::string, uint32_t> wordOfFold;
  std::unordered_map<std::string_view, int64_t> termCount;  // each term text's uses
  std::unordered_set<std::string> taken;                    // the chosen headwords' bytes

  uint32_t wordOf(std::string_view text) {
    auto [at, added] = wordOfText.try_emplace(text, uint32_t(words.size()));
    if (!added) return at->second;
    std::string fold = folded(text);
    auto [w, fresh] = wordOfFold.try_emplace(fold, uint32_t(words.size()));
    if (fresh) {
      words.emplace_back();
      words.back().fold = std::move(fold);
    }
    at->second = w->second;
    return w->second;
  }

  void gather() {
    for (const SourceEntry& source : file.entries) {
      ++plan.entries;
      if (source.text.empty()) continue;
      const uint32_t w = wordOf(source.text);
      if (words[w].entry == kNone) {
        words[w].entry = uint32_t(entries.size());
        words[w].spelling = source.text;
        entries.push_back({w, {}});
      }
      for (std::string_view term : source.terms) {
        ++termCount[term];
        const uint32_t t = wordOf(term);
        if (t != w) entries[words[w].entry].terms.push_back(t);
      }
    }
    // Each entry's terms once each, and who lists whom.
    std::vector<uint32_t> seen(words.size(), kNone);  // the entry that last listed each word
    for (uint32_t i = 0; i < entries.size(); ++i) {
      std::vector<uint32_t>& terms = entries[i].terms;
      size_t kept = 0;
      for (uint32_t t : terms)
        if (seen[t] != i) {
          seen[t] = i;
          terms[kept++] = t;
          ++words[t].listedBy;
        }
      terms.resize(kept);
    }
    // Spellings: the one the terms use most, ties in byte order; else the entry's.
    for (const auto& [text, count] : termCount) {
      Word& word = words[wordOfText.at(text)];
      if (count > word.spellingCount || (count == word.spellingCount && text < word.spelling)) {
        word.spelling = text;
        word.spellingCount = count;
      }
    }
  }

  // Gives word w the next record when the code page holds it; false when skipped.
  bool choose(uint32_t w) {
    Word& word = words[w];
    std::string bytes;
    std::string why;
    if (options.toCodePage == nullptr ? !isAscii(word.spelling)
                                      : !options.toCodePage->convert(word.spelling, bytes))
      why = "has no equivalent in " + options.codePage;
    else if (options.toCodePage == nullptr)
      bytes = std::string(word.spelling);
    if (why.empty() && bytes.size() > size_t(kMaxEntryLength))
      why = "is longer than 255 bytes in " + options.codePage;
    if (why.empty() && !taken.insert(bytes).second)
      why = "is another word's spelling in " + options.codePage;
    if (!why.empty()) {
      word.skipped = true;
      ++plan.skipped;
      if (options.verbose)
        plan.notes.push_back(quotedUtf8(options.shownAs, word.spelling) + ": skipped: " + why);
      return false;
    }
    word.record = uint32_t(plan.headwords.size());
    plan.headwords.push_back({std::move(bytes), word.spelling, {}});
    return true;
  }

  // Chooses from candidates, most counted first (ties in byte order of the fold), while there
  // is room; the number that found none.
  int64_t chooseRanked(std::vector<uint32_t>& candidates, int64_t Word::*count) {
    std::sort(candidates.begin(), candidates.end(), [&](uint32_t a, uint32_t b) {
      if (words[a].*count != words[b].*count) return words[a].*count > words[b].*count;
      return words[a].fold < words[b].fold;
    });
    size_t at = 0;
    for (; at < candidates.size() && plan.headwords.size() < options.room; ++at)
      choose(candidates[at]);
    return int64_t(candidates.size() - at);
  }

  void chooseEntries() {
    std::vector<uint32_t> candidates;
    if (options.hasWords) {
      std::unordered_set<uint32_t> listed;
      for (const ListWord& item : options.words) {
        auto at = wordOfFold.find(folded(item.text));
        if (at == wordOfFold.end() || words[at->second].entry == kNone)
          plan.notFound.push_back(quotedUtf8(options.shownAs, item.text) + " (line " +
                                  std::to_string(item.line) + ")");
        else if (listed.insert(at->second).second)
          candidates.push_back(at->second);
      }
    } else {
      for (const Entry& e : entries) candidates.push_back(e.word);
    }
    if (candidates.size() > options.room) {
      plan.entriesLeftOut = chooseRanked(candidates, &Word::listedBy);
    } else {
      for (uint32_t w : candidates) choose(w);
    }
    // Records in file order.
    std::vector<PlannedHeadword> chosen(plan.headwords.size());
    std::vector<uint32_t> order;
    for (const Entry& e : entries)
      if (words[e.word].record != kNone) order.push_back(e.word);
    for (size_t i = 0; i < order.size(); ++i) {
      Word& word = words[order[i]];
      chosen[i] = std::move(plan.headwords[word.record]);
      word.record = uint32_t(i);
    }
    plan.headwords = std::move(chosen);
  }

  void chooseTerms() {
    if (options.hasWords) return;
    std::vector<uint32_t> candidates;
    for (const Entry& e : entries) {
      if (words[e.word].record == kNone) continue;
      for (uint32_t t : e.terms)
        if (words[t].entry == kNone && words[t].namedBy++ == 0) candidates.push_back(t);
    }
    chooseRanked(candidates, &Word::namedBy);
  }

  void link() {
    std::unordered_set<uint32_t> dropped;
    for (const Entry& e : entries) {
      const uint32_t r = words[e.word].record;
      if (r == kNone) continue;
      for (uint32_t t : e.terms) {
        const Word& term = words[t];
        if (term.record != kNone) {
          plan.headwords[r].synonyms.push_back(term.record);
          if (term.entry == kNone) plan.headwords[term.record].synonyms.push_back(r);
        } else if (!term.skipped && dropped.insert(t).second) {
          ++plan.dropped;
          if (options.verbose)
            plan.notes.push_back(quotedUtf8(options.shownAs, term.spelling) + ": dropped: " +
                                 (options.hasWords ? std::string("not a word of LIST")
                                  : term.entry == kNone
                                      ? "no entry, and no room left for it (named by " +
                                            std::to_string(term.namedBy) + ")"
                                      : "an entry that found no room (listed by " +
                                            std::to_string(term.listedBy) + ")"));
        }
      }
    }
  }
};

}  // namespace

void planImport(const SourceFile& file, const PlanOptions& options, ImportPlan& plan) {
  Planner planner(file, options, plan);
  planner.gather();
  planner.chooseEntries();
  planner.chooseTerms();
  planner.link();
}

}  // namespace mendex
