#include "replay_compare.h"

#include <gtest/gtest.h>

#include "reference_replay.h"
#include "run/replay_log.h"

namespace mendex::testing {

namespace {

struct Real {
  DbFiles files;
  std::string messages;
  RunTally tally;
  std::vector<std::pair<int64_t, std::string>> refusals;
  bool indexHeld = false;  // the index was exact at the end
};

Real replayReally(const DbFiles& files, const std::string& log, Index index, size_t messageRoom) {
  RunState state;
  state.console.out.fd = -1;
  state.console.out.buffer.resize(messageRoom);  // the messages stay in the buffer
  testing::loadImages(state.thesaurus, files);
  HeadwordIndex& x = state.thesaurus.db.headwords;
  x.allowed = index != Index::kNever;
  if (index == Index::kFromTheStart) {
    x.buildAfter = 0;
    x.asideMost = 3;  // merged again and again
  }
  if (index == Index::kAsTheRunDecides) x.inPlace = true;  // the array takes each insertion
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

}  // namespace

void expectAsTheReference(const DbFiles& files, const std::string& log, const std::string& where,
                          int& indexed) {
  const testing::ReferenceRun want = testing::referenceReplay(files.dat, files.ndx, files.srt, log);
  const size_t room = want.messages.size() + (1 << 16);
  for (Index index : {Index::kNever, Index::kFromTheStart, Index::kAsTheRunDecides}) {
    const Real got = replayReally(files, log, index, room);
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

}  // namespace mendex::testing
