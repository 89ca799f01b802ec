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

struct Timed {
  double seconds;
  int exitCode;
};

// Runs argv with standard input and error on /dev/null and standard output into out (/dev/null
// when empty): the exit status says what the round trip needs.
Timed run(const std::vector<std::string>& argv, const fs::path& out = {}) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int status = 0;
  const bool spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) == 0;
  if (spawned) waitpid(pid, &status, 0);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&files);
  return {took.count(), spawned && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
