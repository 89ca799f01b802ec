// A whole replay in memory on arbitrary database and log bytes, once with the headword index and
// once without: the two must leave the same bytes and counts. The input is split into the four
// files: three 2-byte little-endian lengths (entry, index and sort file), the three files'
// bytes, and the rest is the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "run/run_driver.h"

namespace {

void replay(mendex::RunState& state, const uint8_t* data, size_t size, bool index) {
  size_t lengths[3];
  for (int i = 0; i < 3; ++i) lengths[i] = size_t(data[2 * i] | data[2 * i + 1] << 8);
  size_t at = 6;
  state.console.outFd = -1;  // progress messages go nowhere
  mendex::Database& db = state.thesaurus.db;
  db.headwords.allowed = index;
  for (int i = 0; i < 3; ++i) {
    mendex::FileImage& image = i == 0 ? db.entries : i == 1 ? db.index : db.sort;
    size_t n = lengths[i] < size - at ? lengths[i] : size - at;
    image.bytes.assign(data + at, data + at + n);
    mendex::markClean(image);
    at += n;
  }
  db.headwordCount = int32_t(db.sort.bytes.size() / 2);
  state.log.bytes.assign(reinterpret_cast<const char*>(data + at), size - at);
  mendex::replayLog(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  mendex::RunState state, plain;
  replay(state, data, size, true);
  replay(plain, data, size, false);
  const mendex::Database& db = state.thesaurus.db;
  const mendex::Database& other = plain.thesaurus.db;
  if (db.entries.bytes != other.entries.bytes || db.index.bytes != other.index.bytes ||
      db.sort.bytes != other.sort.bytes || state.tally.applied != plain.tally.applied ||
      state.tally.noEffect != plain.tally.noEffect || state.tally.refused != plain.tally.refused)
    std::abort();

  const mendex::RunTally& t = state.tally;
  if (t.applied + t.noEffect + t.refused != t.lines) std::abort();
  // The format's own bounds: entries start at 16,777,215 at the latest and hold 255 bytes at most;
  // an in-place rewrite reaches at most 255 bytes further.
  if (db.entries.bytes.size() > size + 16777215 + 255 + 255) std::abort();
  if (db.headwordCount > int32_t(db.sort.bytes.size() / 2) + 1) std::abort();
  return 0;
}
