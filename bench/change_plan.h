// The changed-bytes floor's plan for a case (mendex_floor --changed PLAN): for each database
// file, its length after a run, the ranges of its bytes before that the run changes, to journal,
// and the ranges to write back, worked out from the files before and after, outside the timed
// runs. A range to journal is a run of changed bytes, joined with the next across a gap shorter
// than the 12 bytes a journal's range head takes; a range to write back is one of those joined
// with the next across a gap under 4 KiB, as the commit writes them (the gap's unchanged bytes
// rewritten). The plan's bytes are floor.c's to read: for each of QUILLERY.DAT, QUILLERY.NDX and
// QUILLERY.SRT, in native byte order, its length after, its number of ranges to journal, its
// number of ranges to write, then those ranges, each as its offset and its size, all u64.
#ifndef MENDEX_BENCH_CHANGE_PLAN_H_
#define MENDEX_BENCH_CHANGE_PLAN_H_

#include <cstdint>
#include <filesystem>

namespace mendex::bench {

struct ChangePlanSize {
  uint64_t journaled = 0;  // the bytes of the ranges to journal
  uint64_t written = 0;    // the bytes of the ranges to write back
  uint64_t appended = 0;   // the bytes the files grow by
};

// Works out the plan from the three database files in before and in after, and writes it to
// plan.
ChangePlanSize writeChangePlan(const std::filesystem::path& before,
                               const std::filesystem::path& after,
                               const std::filesystem::path& plan);

}  // namespace mendex::bench

#endif  // MENDEX_BENCH_CHANGE_PLAN_H_
