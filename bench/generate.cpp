#include "bench/generate.h"

#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "quillery_db/dump_input.h"

namespace mendex::bench {

namespace {

struct Model {
  std::mt19937_64 rng;
  std::vector<std::string> words;                       // every headword, by index
  std::unordered_map<std::string, size_t> indexOf;
  std::vector<std::set<size_t>> synonyms;               // listed synonyms of each headword

  size_t below(size_t n) { return size_t(rng() % n); }

  std::string randomWord() {
    for (;;) {
      size_t length = 3 + below(12);
      std::string w(length, 'a');
      for (char& c : w) c = char('a' + below(26));
      if (length >= 5 && below(10) == 0) w[1 + below(length - 2)] = ' ';
      if (!indexOf.count(w)) return w;
    }
  }
  size_t add(const std::string& w) {
    indexOf[w] = words.size();
    words.push_back(w);
    synonyms.emplace_back();
    return words.size() - 1;
  }
};

constexpr size_t kMaxDatabase = 16382;

}  // namespace

const char* shapeName(Shape shape) {
  return shape == Shape::kSettled ? "settled" : shape == Shape::kSteady ? "steady" : "full";
}

Case generateCase(int headwords, int lines, uint64_t seed, Shape shape) {
  Model m{std::mt19937_64(seed), {}, {}, {}};
  for (int i = 0; i < headwords; ++i) m.add(m.randomWord());
  for (size_t h = 0; h < m.words.size(); ++h)
    for (size_t k = m.below(9); k > 0; --k) m.synonyms[h].insert(m.below(m.words.size()));

  std::string dump;
  for (size_t h = 0; h < m.words.size(); ++h) {
    dump += m.words[h];
    for (size_t s : m.synonyms[h]) dump += "\t" + m.words[s];
    dump += "\n";
  }
  BuiltDatabase built;
  std::string error;
  if (!buildFromDump(dump, built, error)) throw std::runtime_error(error);
  Case c{built.dat, built.ndx, built.srt, {}};

  auto line = [&](const std::string& headword, const char* code, const std::string& target) {
    c.log += headword + " (" + code + ")";
    if (!target.empty()) c.log += " " + target;
    c.log += "\r\n";
  };
  auto pickHeadword = [&] {
    for (;;) {
      size_t h = m.below(m.words.size());
      if (m.synonyms[h].size() < 40) return h;
    }
  };
  for (int i = 0; i < lines; ++i) {
    size_t roll = m.below(100);
    bool budget = m.words.size() < kMaxDatabase;
    if (shape == Shape::kSteady && budget) {
      // About 0.45 new words a line are asked for; grant them so that the room lasts.
      const double room = double(kMaxDatabase - m.words.size()), left = 0.45 * (lines - i);
      budget = double(m.below(1000000)) < 1e6 * room / left;
    }
    const bool asked = budget || shape == Shape::kFull;  // kFull: asked for, then refused
    if (roll < 60) {
      size_t h = pickHeadword();
      size_t t;
      if (m.below(2) == 0 && asked) {
        if (shape == Shape::kFull) {  // refused: nothing changes
          line(m.words[h], "A", m.randomWord());
          continue;
        }
        t = m.add(m.randomWord());
        m.synonyms[t].insert(h);
      } else {
        t = m.below(m.words.size());
      }
      m.synonyms[h].insert(t);
      line(m.words[h], "A", m.words[t]);
    } else if (roll < 80) {
      size_t h = m.below(m.words.size());
      std::set<size_t>& listed = m.synonyms[h];
      if (!listed.empty() && m.below(10) != 0) {
        auto it = listed.begin();
        std::advance(it, m.below(listed.size()));
        line(m.words[h], "D", m.words[*it]);
        listed.erase(it);
      } else {
        line(m.words[h], "D", m.randomWord());
      }
    } else if (roll < 95) {
      if (shape == Shape::kFull) {
        line(m.randomWord(), "*", "");  // refused: the database is full
      } else if (budget) {
        size_t w = m.add(m.randomWord());
        line(m.words[w], "*", "");
      } else {
        line(m.words[m.below(m.words.size())], "*", "");
      }
    } else {
      line(m.randomWord(), m.below(2) == 0 ? "A" : "D", m.words[m.below(m.words.size())]);
    }
  }
  return c;
}

}  // namespace mendex::bench
