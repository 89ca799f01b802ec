// The replay against the reference replay (reference_replay.h) on damaged databases and logs
// that touch the same headwords again and again: the three files, the progress messages, the
// counts and every refusal must be the same, with the headword index never used, used from the
// first lookup, and built when the run decides to.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "reference_replay.h"
#include "run/run_driver.h"

namespace mendex {
namespace {

using testing::DbFiles;
using testing::toHex;

struct Real {
  DbFiles files;
  std::string messages;
  RunTally tally;
  std::vector<std::pair<int64_t, std::string>> refusals;
  bool indexHeld = false;  // the index was exact at the end
};

enum class Index { kNever, kFromTheStart, kAsTheRunDecides };

Real replayReally(const DbFiles& files, const std::string& log, Index index) {
  RunState state;
  state.console.out.fd = -1;
  state.console.out.buffer.resize(1 << 16);  // the messages stay in the buffer
  testing::loadImages(state.thesaurus, files);
  HeadwordIndex& x = state.thesaurus.db.headwords;
  x.allowed = index != Index::kNever;
  if (index == Index::kFromTheStart) x.buildAfter = 0;
  state.log.bytes = log;
  replayLog(state);
  const BufferedWriter& out = state.console.out;
  Real r{testing::imagesOf(state.thesaurus), out.buffer.substr(0, out.used), state.tally, {},
         x.state == HeadwordIndex::State::kExact};
  for (const Refusal& refusal : state.refusals) r.refusals.push_back({refusal.line, refusal.reason});
  return r;
}

// Where two files part, and what each holds from there on (some bytes); empty when equal.
std::string firstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "at " + std::to_string(at) + " of " + std::to_string(got.size()) + " and " +
         std::to_string(want.size()) + ": " + toHex(got.substr(at, 24)) + " against " +
         toHex(want.substr(at, 24));
}

// Compares the three runs with the reference; counts in indexed how often the index held.
void expectAsTheReference(const DbFiles& files, const std::string& log, const std::string& where,
                          int& indexed) {
  const testing::ReferenceRun want = testing::referenceReplay(files.dat, files.ndx, files.srt, log);
  ASSERT_LT(want.messages.size(), size_t(1) << 16);
  for (Index index : {Index::kNever, Index::kFromTheStart, Index::kAsTheRunDecides}) {
    const Real got = replayReally(files, log, index);
    const std::string what = where + " (index " + std::to_string(int(index)) + ")";
    ASSERT_EQ(firstDifference(got.files.dat, want.dat), "") << what << ": entry file";
    ASSERT_EQ(firstDifference(got.files.ndx, want.ndx), "") << what << ": index file";
    ASSERT_EQ(firstDifference(got.files.srt, want.srt), "") << what << ": sort file";
    ASSERT_EQ(got.messages, want.messages) << what;
    ASSERT_EQ(got.tally.lines, want.lines) << what;
    ASSERT_EQ(got.tally.applied, want.applied) << what;
    ASSERT_EQ(got.tally.noEffect + got.tally.notLogLines, want.noEffect) << what;
    ASSERT_EQ(got.refusals, want.refusals) << what;
    indexed += index == Index::kFromTheStart && got.indexHeld;
  }
}

// Words over a small alphabet, so that they share prefixes (past 8 and 12 bytes too) and come
// back often; some end in a space or a NUL byte.
std::string randomWord(std::mt19937& rng) {
  static const std::string stems[] = {"a", "b", "ab", "abcdefgh", "abcdefghijkl", "zz"};
  std::string w = stems[rng() % 6];
  for (int k = int(rng() % 4); k > 0; --k) w += "abz"[rng() % 3];
  if (rng() % 12 == 0) w += rng() % 2 ? ' ' : '\0';
  return w;
}

// A sound database of up to n words, each listing up to 6 others.
DbFiles soundDatabase(std::mt19937& rng, int n, std::vector<std::string>& words) {
  std::set<std::string> names;
  for (int i = 0; i < n; ++i) names.insert(randomWord(rng));
  std::vector<testing::Word> list;
  for (const std::string& w : names) list.push_back({w, {}});
  for (testing::Word& w : list)
    for (int k = int(rng() % 7); k > 0; --k)
      w.synonyms.push_back(rng() % 8 == 0 ? "" : list[rng() % list.size()].headword);
  std::shuffle(list.begin(), list.end(), rng);
  words.assign(names.begin(), names.end());
  return testing::buildDatabase(list);
}

void setRecord(DbFiles& f, size_t record, uint32_t position, int hw, int el) {
  const std::string bytes = {char(position), char(position >> 8), char(position >> 16), char(hw),
                             char(el)};
  if (f.ndx.size() >= record * 5 + 5) f.ndx.replace(record * 5, 5, bytes);
}

// Damage of the kinds the rules must still go through exactly.
void damage(std::mt19937& rng, DbFiles& f) {
  const size_t records = f.ndx.size() / 5;
  for (int d = int(rng() % 5); d > 0; --d) {
    const size_t r = records == 0 ? 0 : rng() % records;
    const uint8_t hw = records == 0 ? 0 : uint8_t(f.ndx[r * 5 + 3]);
    switch (rng() % 10) {
      case 0:  // an entry past the end of the entry file, or running past it
        setRecord(f, r, uint32_t(f.dat.size() - rng() % 4 + rng() % 8), hw, hw + 2 * int(rng() % 3));
        break;
      case 1:  // a headword length past the entry length
        if (records != 0) f.ndx[r * 5 + 4] = char(rng() % (hw + 1));
        break;
      case 2:  // an entry at position 0, or inside another entry
        setRecord(f, r, uint32_t(rng() % 2 ? 0 : 1 + rng() % (f.dat.size() + 1)), hw,
                  uint8_t(f.ndx[r * 5 + 4]));
        break;
      case 3: f.ndx.resize(f.ndx.size() - std::min(f.ndx.size(), size_t(1 + rng() % 7))); break;
      case 4: f.srt.resize(f.srt.size() - std::min(f.srt.size(), size_t(1 + rng() % 3))); break;
      case 5:  // a sort slot naming a record twice, none, or a record out of range
        if (!f.srt.empty()) f.srt[(rng() % f.srt.size()) & ~size_t(1)] = char(rng() % 3 == 0 ? rng() : rng() % (records + 3));
        break;
      case 6:  // a reference of 0, 1, -1 or past the index's end
        if (f.dat.size() >= 2) {
          static const int16_t odd[] = {0, 1, -1, 0x7FFF, 40};
          const size_t at = rng() % (f.dat.size() - 1);
          const int16_t v = odd[rng() % 5];
          f.dat[at] = char(v), f.dat[at + 1] = char(v >> 8);
        }
        break;
      case 7: f.ndx += f.ndx.substr(0, std::min(f.ndx.size(), size_t(5 * (1 + rng() % 2)))); break;
      case 8: if (!f.dat.empty()) f.dat[rng() % f.dat.size()] = char(rng()); break;
      case 9: f.dat.resize(f.dat.size() - std::min(f.dat.size(), size_t(rng() % 6))); break;
    }
  }
}

// Lines on the words and on new ones; a headword often comes back on the next lines (D then A,
// A then D, A twice, * then A).
std::string randomLog(std::mt19937& rng, const std::vector<std::string>& words, int lines) {
  static const char* const codes[] = {"A", "D", "*", "A", "D", "X", ""};
  std::string log, last = "a";
  auto pick = [&] { return words.empty() || rng() % 3 == 0 ? randomWord(rng) : words[rng() % words.size()]; };
  for (int i = 0; i < lines; ++i) {
    const std::string headword = rng() % 3 == 0 ? last : pick();
    last = headword;
    const char* code = codes[rng() % 7];
    std::string line = headword + " (" + code + ")";
    if (*code != '*' || rng() % 4 == 0) line += " " + pick();
    if (rng() % 15 == 0) line += " [note]";
    log += line + (rng() % 10 == 0 ? "\n" : "\r\n");
  }
  if (rng() % 10 == 0) log += "\x1a";
  return log;
}

TEST(ReplayAgainstTheRules, SoundDatabases) {
  std::mt19937 rng(2024);
  int indexed = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> words;
    const DbFiles f = soundDatabase(rng, 2 + int(rng() % 40), words);
    expectAsTheReference(f, randomLog(rng, words, 1 + int(rng() % 80)),
                         "round " + std::to_string(round), indexed);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(indexed, 250);  // the index held to the end of most runs
}

TEST(ReplayAgainstTheRules, DamagedDatabases) {
  std::mt19937 rng(4711);
  int indexed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> words;
    DbFiles f = soundDatabase(rng, 1 + int(rng() % 16), words);
    damage(rng, f);
    if (round % 50 == 0) f = {};  // three empty files
    expectAsTheReference(f, randomLog(rng, words, 1 + int(rng() % 30)),
                         "round " + std::to_string(round) + " " + toHex(f.ndx) + " / " + toHex(f.srt),
                         indexed);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(indexed, 300);  // damage the index does not depend on, or that it never reached
}

TEST(ReplayAgainstTheRules, ArbitraryBytes) {
  std::mt19937 rng(99);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng() % 4 == 0 ? rng() % 4 : rng());
    return s;
  };
  int indexed = 0;
  for (int round = 0; round < 1000; ++round) {
    const DbFiles f{bytes(rng() % 120), bytes(rng() % 40), bytes(rng() % 16)};
    std::vector<std::string> words = {std::string(1, f.dat.empty() ? 'a' : f.dat[0])};
    expectAsTheReference(f, randomLog(rng, words, 1 + int(rng() % 12)),
                         "round " + std::to_string(round), indexed);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace mendex
