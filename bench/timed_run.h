// What the benchmarks share to time a program: one run of it, its standard streams on /dev/null
// (or its standard output into a file), and the median of several runs' times.
#ifndef MENDEX_BENCH_TIMED_RUN_H_
#define MENDEX_BENCH_TIMED_RUN_H_

#include <string>
#include <vector>

namespace mendex::bench {

struct Timed {
  double seconds;
  int exitCode;  // -1 when it could not be run or did not exit
};

// Runs argv (argv[0] a path) with standard input and error on /dev/null and standard output
// into out (/dev/null when empty), and times it.
Timed timedRun(const std::vector<std::string>& argv, const std::string& out = {});

double median(std::vector<double> v);

}  // namespace mendex::bench

#endif  // MENDEX_BENCH_TIMED_RUN_H_
