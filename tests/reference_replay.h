// A replay written to be read, not to be fast, for differential tests of the real one: it follows
// the rules step by step on the files as byte strings, with the old file layer's reads (a read
// fills what the file holds and leaves the rest of its destination as it was; a text is filled
// with spaces first), one shared 5-byte index-record buffer, 16 probes a lookup, and the mends
// this program makes to the rules (whole texts in the synonym table, a copy that records the
// lengths it writes, a deletion that rewrites the whole reference part, refusals of what would
// not fit). It shares no code with the program.
#ifndef MENDEX_TESTS_REFERENCE_REPLAY_H_
#define MENDEX_TESTS_REFERENCE_REPLAY_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mendex::testing {

struct ReferenceRun {
  std::string dat, ndx, srt;  // the three files as the replay leaves them
  std::string messages;  // the progress messages, as standard output gets them (no terminal)
  int64_t lines = 0, applied = 0, noEffect = 0, refused = 0;
  std::vector<std::pair<int64_t, std::string>> refusals;  // line number, reason
};

// Replays every line of log on the entry, index and sort files given.
ReferenceRun referenceReplay(const std::string& dat, const std::string& ndx,
                             const std::string& srt, const std::string& log);

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_REFERENCE_REPLAY_H_
