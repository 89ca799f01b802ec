// One whole run of a program on a copy of a case, as mendex_bench times it: through
// mendex_launch (launch.c), which forks the program from a small process of its own and reports
// its time, its processor time, its minor page faults and its peak resident set, so that the
// runner's own pages count in neither.
#ifndef MENDEX_BENCH_CHILD_RUN_H_
#define MENDEX_BENCH_CHILD_RUN_H_

#include <filesystem>
#include <string>
#include <vector>

namespace mendex::bench {

struct ChildRun {
  double seconds = 0;     // wall-clock
  double cpuSeconds = 0;  // user and system
  long minorFaults = 0;   // ru_minflt: the pages it touched first
  long maxRssKb = 0;      // ru_maxrss
  int exitCode = -1;      // -1 when it did not exit
  std::string err;        // what it wrote to its standard error
};

// A fresh copy of the case's four files in work (emptied first), flushed to the disk, so that a
// run's flushes write what it wrote and not the copy.
std::filesystem::path freshCopy(const std::filesystem::path& caseDir,
                                const std::filesystem::path& work);

// Runs argv (argv[0] a path) in dir, with standard input "y", standard output on /dev/null.
ChildRun runChild(const std::filesystem::path& dir, const std::vector<std::string>& argv);

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace mendex::bench

#endif  // MENDEX_BENCH_CHILD_RUN_H_
