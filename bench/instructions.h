// Instructions a run takes (user space only), counted in a run of their own beside the timed
// ones: by perf stat (instructions:u) where the machine's hardware counters answer, else by
// callgrind where valgrind is installed (one run of a 200,000-line case takes it some seconds),
// else not at all, with the reason.
#ifndef MENDEX_BENCH_INSTRUCTIONS_H_
#define MENDEX_BENCH_INSTRUCTIONS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace mendex::bench {

struct InstructionCounter {
  enum Kind { kPerf, kCallgrind, kNone } kind = kNone;
  std::string how;  // what counts them, or why nothing does, for the table's notes
};

// Finds out which counter this machine has, trying perf stat on a program that does nothing.
InstructionCounter findInstructionCounter();

// The instructions argv takes in dir (its files as a timed run finds them), or -1 when they could
// not be counted.
double countInstructions(const InstructionCounter& counter, const std::filesystem::path& dir,
                         const std::vector<std::string>& argv);

}  // namespace mendex::bench

#endif  // MENDEX_BENCH_INSTRUCTIONS_H_
