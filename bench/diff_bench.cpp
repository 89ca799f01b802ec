// diff_bench: the rebuilt log's round trip on a real-sized pair. A generated database of 16,000
// headwords is the base; the same database after a generated log of 4,000 customisations is the
// one here. Each run writes `quillery-db -C here diff --as-log base` into a fresh copy of the
// base as its QUILLERY.MOD, runs `mendex -y` there, and checks that `quillery-db -C here diff
// --order copy` finds them equal; it prints the median time of each step and of the whole.
//   diff_bench            5 runs
//   diff_bench --runs N   N runs
//   diff_bench --smoke    one run on a small pair (1,000 headwords, 300 lines): exit 0 when the
//                         round trip ends equal
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/generate.h"
#include "bench/timed_run.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void writeDatabase(const fs::path& dir, const mendex::bench::Case& c, const std::string& log) {
  fs::create_directories(dir);
  writeFile(dir / "QUILLERY.DAT", c.dat);
  writeFile(dir / "QUILLERY.NDX", c.ndx);
  writeFile(dir / "QUILLERY.SRT", c.srt);
  writeFile(dir / "QUILLERY.MOD", log);
}

using mendex::bench::median;
using mendex::bench::Timed;

Timed run(const std::vector<std::string>& argv, const fs::path& out = {}) {
  return mendex::bench::timedRun(argv, out.string());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool smoke = args.size() == 1 && args[0] == "--smoke";
  int runs = 5;
  if (args.size() == 2 && args[0] == "--runs") runs = std::atoi(args[1].c_str());
  if (!(smoke || args.empty() || (args.size() == 2 && args[0] == "--runs")) || runs < 1) {
    std::fprintf(stderr, "usage: diff_bench [--runs N | --smoke]\n");
    return 2;
  }
  if (smoke) runs = 1;
  const int headwords = smoke ? 1000 : 16000, lines = smoke ? 300 : 4000;

  char scratch[] = "/tmp/diff_bench.XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::perror("diff_bench: mkdtemp");
    return 2;
  }
  const fs::path root = scratch, base = root / "base", here = root / "here";
  const mendex::bench::Case c = mendex::bench::generateCase(headwords, lines, 27);
  writeDatabase(base, c, "");
  writeDatabase(here, c, c.log);
  const std::string mendex = MENDEX_BINARY, tool = QUILLERY_DB_BINARY;
  int failed = run({mendex, "-y", "-C", here}).exitCode == 0 ? 0 : 1;

  std::vector<double> asLog, replay, check, whole;
  long logLines = 0;
  for (int i = 0; i < runs && failed == 0; ++i) {
    const fs::path copy = root / ("copy" + std::to_string(i));
    writeDatabase(copy, c, "");
    const Timed a = run({tool, "-C", here, "diff", "--as-log", base}, copy / "QUILLERY.MOD");
    const Timed m = run({mendex, "-y", "-C", copy});
    const Timed d = run({tool, "-C", here, "diff", "--order", copy});
    if (a.exitCode != 0 || m.exitCode != 0 || d.exitCode != 0) {
      std::fprintf(stderr, "diff_bench: run %d: diff --as-log %d, mendex %d, diff %d\n", i + 1,
                   a.exitCode, m.exitCode, d.exitCode);
      failed = 1;
    }
    std::ifstream written(copy / "QUILLERY.MOD", std::ios::binary);
    logLines = long(std::count(std::istreambuf_iterator<char>(written), {}, '\n'));
    asLog.push_back(a.seconds);
    replay.push_back(m.seconds);
    check.push_back(d.seconds);
    whole.push_back(a.seconds + m.seconds + d.seconds);
  }
  if (failed == 0) {
    std::printf("as-log round trip, %d headwords, %d log lines rebuilt as %ld, median of %d:\n",
                headwords, lines, logLines, runs);
    std::printf("  diff --as-log  %8.1f ms\n", median(asLog) * 1e3);
    std::printf("  mendex -y      %8.1f ms\n", median(replay) * 1e3);
    std::printf("  diff --order   %8.1f ms\n", median(check) * 1e3);
    std::printf("  round trip     %8.1f ms\n", median(whole) * 1e3);
  }
  fs::remove_all(root);
  return failed;
}
