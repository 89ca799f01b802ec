// A whole replay in memory on arbitrary database and log bytes, with the headword index never
// used and used from the first lookup, against the reference replay that follows the rules step
// by step (tests/reference_replay.h): all three must leave the same bytes and counts. The input
// is split into the four files: three 2-byte little-endian lengths (entry, index and sort file),
// the three files' bytes, and the rest is the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reference_replay.h"
#include "run/replay_log.h"

namespace {

struct Input {
  std::string files[3];
  std::string log;
};

void replay(mendex::RunState& state, const Input& input, bool index) {
  state.console.out.fd = -1;  // progress messages go nowhere
  mendex::Database& db = state.thesaurus.db;
  db.headwords.allowed = index;
  db.headwords.buildAfter = 0;
  for (int i = 0; i < 3; ++i) {
    mendex::FileImage& image = i == 0 ? db.entries : i == 1 ? db.index : db.sort;
    image.bytes.assign(input.files[i].begin(), input.files[i].end());
    mendex::markClean(image);
  }
  db.headwordCount = int32_t(db.sort.bytes.size() / 2);
  state.log.bytes = input.log;
  mendex::replayLog(state);
}

bool same(const mendex::FileImage& image, const std::string& bytes) {
  return std::string(image.bytes.begin(), image.bytes.end()) == bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Input input;
  size_t at = 6;
  for (int i = 0; i < 3; ++i) {
    const size_t length = size_t(data[2 * i] | data[2 * i + 1] << 8);
    const size_t n = length < size - at ? length : size - at;
    input.files[i].assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  input.log.assign(reinterpret_cast<const char*>(data + at), size - at);
  const mendex::testing::ReferenceRun want =
      mendex::testing::referenceReplay(input.files[0], input.files[1], input.files[2], input.log);
  for (const bool index : {false, true}) {
    mendex::RunState state;
    replay(state, input, index);
    const mendex::Database& db = state.thesaurus.db;
    const mendex::RunTally& t = state.tally;
    if (!same(db.entries, want.dat) || !same(db.index, want.ndx) || !same(db.sort, want.srt) ||
        t.lines != want.lines || t.applied != want.applied ||
        t.noEffect + t.notLogLines != want.noEffect || t.refused != want.refused)
      std::abort();
  }
  return 0;
}
