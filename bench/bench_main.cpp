// mendex_bench: times whole mendex runs on generated cases against the floor of reading the
// inputs and writing the database back, and prints a table of medians.
//   mendex_bench            the full table (4 cases, 5 runs each, callgrind where installed)
//   mendex_bench --smoke    one small case once: exit 0 and a clean quillery-db check
//   mendex_bench --write DIR H L   writes the H x L case into DIR/case-H-L, for profiling
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/generate.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
  double seconds;
  long maxRssKb;
  int exitCode;
  std::string err;
};

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv in dir with standard input "y" and standard output to /dev/null.
Sample run(const fs::path& dir, const std::vector<std::string>& argv) {
  writeFile(dir / ".answer", "y");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open(".answer", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setsid();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          readFile(dir / ".err")};
}

// A fresh copy of the case in its own directory.
fs::path freshCopy(const fs::path& caseDir, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT", "QUILLERY.MOD"})
    fs::copy_file(caseDir / name, work / name);
  return work;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Timing {
  double median, min, max;
  long maxRssKb;
};

Timing timeRuns(const fs::path& caseDir, const fs::path& work, const std::string& binary,
                int runs, bool checkMendex) {
  std::vector<double> t;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    Sample s = run(freshCopy(caseDir, work), {binary});
    if (s.exitCode != 0 || (checkMendex && s.err.find(" 0 not applied") == std::string::npos)) {
      std::fprintf(stderr, "%s failed (exit %d): %s\n", binary.c_str(), s.exitCode, s.err.c_str());
      std::exit(1);
    }
    t.push_back(s.seconds);
    rss = std::max(rss, s.maxRssKb);
  }
  return {median(t), *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()),
          rss};
}

// Generates a case into its directory, in a child process: a forked child's peak memory counts
// the pages it inherits, so the runner itself never holds a case.
fs::path writeCase(const fs::path& root, int h, int l) {
  fs::path dir = root / ("case-" + std::to_string(h) + "-" + std::to_string(l));
  fs::create_directories(dir);
  pid_t pid = fork();
  if (pid == 0) {
    mendex::bench::Case c = mendex::bench::generateCase(h, l, 0x5eed0000u + uint64_t(h) * 31 + l);
    writeFile(dir / "QUILLERY.DAT", c.dat);
    writeFile(dir / "QUILLERY.NDX", c.ndx);
    writeFile(dir / "QUILLERY.SRT", c.srt);
    writeFile(dir / "QUILLERY.MOD", c.log);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return dir;
}

uintmax_t sizeOf(const fs::path& dir, bool log) {
  uintmax_t n = 0;
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
    if (!log) n += fs::file_size(dir / name);
  if (log) n = fs::file_size(dir / "QUILLERY.MOD");
  return n;
}

int smoke(const fs::path& root) {
  fs::path caseDir = writeCase(root, 1000, 2000);
  fs::path work = freshCopy(caseDir, root / "work");
  Sample s = run(work, {MENDEX_BINARY});
  std::printf("mendex: exit %d, %s", s.exitCode, s.err.c_str());
  if (s.exitCode != 0 || s.err.find(" 0 not applied") == std::string::npos) return 1;
  Sample check = run(work, {QUILLERY_DB_BINARY, "check"});
  std::printf("quillery-db check: exit %d\n", check.exitCode);
  return check.exitCode == 0 ? 0 : 1;
}

// Instructions per log line under callgrind, or a negative value when valgrind is missing.
double instructionsPerLine(const fs::path& caseDir, const fs::path& work, int lines) {
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) return -1;
  Sample s = run(freshCopy(caseDir, work),
                 {"/usr/bin/env", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                  MENDEX_BINARY});
  size_t at = s.err.find("Collected : ");
  if (at == std::string::npos) return -1;
  return std::strtod(s.err.c_str() + at + 12, nullptr) / lines;
}

}  // namespace

int main(int argc, char** argv) {
  bool smokeOnly = argc > 1 && std::string(argv[1]) == "--smoke";
  int runs = argc > 2 && std::string(argv[1]) == "--runs" ? std::atoi(argv[2]) : 5;
  fs::path root = fs::temp_directory_path() / ("mendex-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  int code = 0;
  if (argc == 5 && std::string(argv[1]) == "--write") {
    std::printf("%s\n", writeCase(argv[2], std::atoi(argv[3]), std::atoi(argv[4])).c_str());
    fs::remove_all(root);
    return 0;
  }
  if (smokeOnly) {
    code = smoke(root);
  } else {
    const int hs[] = {1000, 16000};
    const int ls[] = {20000, 200000};
    for (int h : hs)
      for (int l : ls) writeCase(root, h, l);
    Timing times[2][2];
    std::printf("%-14s %9s %9s | %-26s %10s %9s %9s | %-26s %6s\n", "case H x L", "db KiB",
                "log KiB", "mendex median (min-max) s", "lines/s", "peak MiB", "bound MiB",
                "floor median (min-max) s", "ratio");
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        fs::path caseDir = root / ("case-" + std::to_string(hs[i]) + "-" + std::to_string(ls[j]));
        Timing m = timeRuns(caseDir, root / "work", MENDEX_BINARY, runs, true);
        Timing f = timeRuns(caseDir, root / "work", FLOOR_BINARY, runs, false);
        times[i][j] = m;
        double db = double(sizeOf(caseDir, false)), log = double(sizeOf(caseDir, true));
        char label[32];
        std::snprintf(label, sizeof label, "%d x %d", hs[i], ls[j]);
        std::printf("%-14s %9.0f %9.0f | %.4f (%.4f-%.4f)     %10.0f %9.1f %9.1f | "
                    "%.4f (%.4f-%.4f)     %6.2f\n",
                    label, db / 1024, log / 1024, m.median, m.min, m.max, ls[j] / m.median,
                    m.maxRssKb / 1024.0, (2 * (db + log)) / 1048576 + 8, f.median, f.min, f.max,
                    m.median / f.median);
        std::fflush(stdout);
      }
    std::printf("growth, 200,000 / 20,000 lines:   H=1000 %.2fx, H=16000 %.2fx\n",
                times[0][1].median / times[0][0].median, times[1][1].median / times[1][0].median);
    std::printf("growth, 16,000 / 1,000 headwords: L=20000 %.2fx, L=200000 %.2fx\n",
                times[1][0].median / times[0][0].median, times[1][1].median / times[0][1].median);
    double ipl = instructionsPerLine(root / "case-16000-20000", root / "work", 20000);
    if (ipl >= 0)
      std::printf("callgrind, 16000 x 20000: %.0f instructions per log line (whole process)\n", ipl);
    else
      std::printf("callgrind: valgrind not installed\n");
  }
  fs::remove_all(root);
  return code;
}
