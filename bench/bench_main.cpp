// mendex_bench: times whole mendex runs on generated cases against the floor of reading the
// inputs and writing the database back (and against that floor with a journal of every byte
// written back: mendex_floor --journal), and prints a table of medians.
//   mendex_bench            the full table (logs of 100, 2,000, 20,000 and 200,000 lines on
//                           16,000 headwords in three shapes, and two growth cases of 1,000
//                           headwords; 5 runs each, and callgrind where installed)
//   mendex_bench --runs N   the same with N runs a case
//   mendex_bench --smoke    one small case once: exit 0 and a clean quillery-db check
//   mendex_bench --lines 100,2000   only the rows of these log sizes
//   mendex_bench --against BINARY [--runs N]
//                           the same, with BINARY (another build's mendex) timed in the same
//                           runs, interleaved, and its median beside ours
//   mendex_bench --write DIR H L [SHAPE]   writes the H x L case of SHAPE (settled, steady or
//                           full) into DIR/case-SHAPE-H-L, for profiling
//   mendex_bench --replay DIR [RUNS] [--plain | --indexed]   the replay's lines a second on the
//                           case in DIR (--plain: without the headword index, every lookup
//                           bisecting; --indexed: with the index built at the first lookup)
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
#include "run/replay_log.h"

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

// A program a case is timed with; mendex's runs must apply every line, or with refusals allowed,
// may refuse some (exit 1).
struct Timed {
  std::vector<std::string> argv;
  bool checkMendex = false;
  bool refusals = false;
};

// Runs each program on fresh copies of the case, taking turns, so that a change in the machine's
// state falls on all of them alike.
std::vector<Timing> timeRuns(const fs::path& caseDir, const fs::path& work,
                             const std::vector<Timed>& programs, int runs) {
  std::vector<std::vector<double>> t(programs.size());
  std::vector<long> rss(programs.size(), 0);
  for (int i = 0; i < runs; ++i) {
    for (size_t p = 0; p < programs.size(); ++p) {
      const Timed& program = programs[p];
      Sample s = run(freshCopy(caseDir, work), program.argv);
      const bool refused = program.refusals && s.exitCode == 1;
      if ((s.exitCode != 0 && !refused) ||
          (program.checkMendex && !refused && s.err.find(" 0 not applied") == std::string::npos)) {
        std::fprintf(stderr, "%s failed (exit %d): %s\n", program.argv[0].c_str(), s.exitCode,
                     s.err.c_str());
        std::exit(1);
      }
      t[p].push_back(s.seconds);
      rss[p] = std::max(rss[p], s.maxRssKb);
    }
  }
  std::vector<Timing> timings;
  for (size_t p = 0; p < programs.size(); ++p)
    timings.push_back({median(t[p]), *std::min_element(t[p].begin(), t[p].end()),
                       *std::max_element(t[p].begin(), t[p].end()), rss[p]});
  return timings;
}

// Generates a case into its directory, in a child process: a forked child's peak memory counts
// the pages it inherits, so the runner itself never holds a case.
using mendex::bench::Shape;

fs::path caseName(const fs::path& root, Shape shape, int h, int l) {
  return root / (std::string("case-") + mendex::bench::shapeName(shape) + "-" + std::to_string(h) +
                 "-" + std::to_string(l));
}

fs::path writeCase(const fs::path& root, int h, int l, Shape shape = Shape::kSettled) {
  fs::path dir = caseName(root, shape, h, l);
  fs::create_directories(dir);
  pid_t pid = fork();
  if (pid == 0) {
    mendex::bench::Case c =
        mendex::bench::generateCase(h, l, 0x5eed0000u + uint64_t(h) * 31 + l, shape);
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

// The replay alone, in this process: lines a second, the median of runs (each in a child, so
// that this process never holds a case).
// index: 0 as the run decides, 1 never (every lookup bisecting), 2 from the first lookup.
double replayLinesPerSecond(const fs::path& caseDir, int lines, int runs, int index = 0) {
  std::vector<double> rates;
  for (int i = 0; i < runs; ++i) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
      mendex::RunState state;
      state.console.out.fd = open("/dev/null", O_WRONLY);
      mendex::Database& db = state.thesaurus.db;
      mendex::FileImage* images[] = {&db.entries, &db.index, &db.sort};
      const char* names[] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};
      for (int k = 0; k < 3; ++k) {
        const std::string bytes = readFile(caseDir / names[k]);
        images[k]->bytes.reserve(bytes.size() + (16 << 20));
        images[k]->bytes.assign(bytes.begin(), bytes.end());
        mendex::markClean(*images[k]);
      }
      db.headwordCount = int32_t(db.sort.bytes.size() / 2);
      db.headwords.allowed = index != 1;
      if (index == 2) db.headwords.buildAfter = 0;
      state.log.bytes = readFile(caseDir / "QUILLERY.MOD");
      auto start = std::chrono::steady_clock::now();
      mendex::replayLog(state);
      mendex::flushOut(state.console);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      double rate = lines / seconds;
      (void)!write(pipeFds[1], &rate, sizeof rate);
      _exit(0);
    }
    close(pipeFds[1]);
    double rate = 0;
    if (read(pipeFds[0], &rate, sizeof rate) != sizeof rate) std::exit(1);
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    rates.push_back(rate);
  }
  return median(rates);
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

Shape shapeNamed(const std::string& name) {
  return name == "steady" ? Shape::kSteady : name == "full" ? Shape::kFull : Shape::kSettled;
}

int usage() {
  std::fprintf(stderr,
               "usage: mendex_bench [--runs N] [--against BINARY] [--lines L,...] | --smoke |\n"
               "       --write DIR H L [SHAPE] | --replay DIR [RUNS] [--plain | --indexed]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  int runs = 5;
  std::string against;
  std::vector<int> onlyLines;  // --lines: only the rows of these log sizes
  fs::path root = fs::temp_directory_path() / ("mendex-bench-" + std::to_string(getpid()));
  if (!args.empty() && args[0] == "--write") {
    if (args.size() != 4 && args.size() != 5) return usage();
    const Shape shape = args.size() == 5 ? shapeNamed(args[4]) : Shape::kSettled;
    std::printf("%s\n",
                writeCase(args[1], std::stoi(args[2]), std::stoi(args[3]), shape).c_str());
    return 0;
  }
  if (!args.empty() && args[0] == "--replay") {
    const int index = args.back() == "--plain" ? 1 : args.back() == "--indexed" ? 2 : 0;
    const size_t n = args.size() - (index != 0);
    if (n != 2 && n != 3) return usage();
    const fs::path dir = args[1];
    const std::string log = readFile(dir / "QUILLERY.MOD");
    const int lines = int(std::count(log.begin(), log.end(), '\n'));
    std::printf("%.0f lines/s\n",
                replayLinesPerSecond(dir, lines, n == 3 ? std::stoi(args[2]) : 5, index));
    return 0;
  }
  if (!args.empty() && args[0] == "--smoke") {
    fs::create_directories(root);
    const int code = smoke(root);
    fs::remove_all(root);
    return code;
  }
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--runs")
      runs = std::max(1, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--against")
      against = fs::absolute(args[i + 1]).string();
    else if (args[i] == "--lines")
      for (size_t at = 0; at < args[i + 1].size();) {  // a comma-separated list
        const size_t comma = std::min(args[i + 1].find(',', at), args[i + 1].size());
        onlyLines.push_back(std::atoi(args[i + 1].substr(at, comma - at).c_str()));
        at = comma + 1;
      }
    else
      return usage();
  }
  fs::create_directories(root);
  struct Row {
    Shape shape;
    int h, l;
    Timing mendex, floor, journaled, other;
  };
  std::vector<Row> rows;
  for (Shape shape : {Shape::kSettled, Shape::kSteady, Shape::kFull})
    for (int l : {100, 2000, 20000, 200000})
      rows.push_back({shape, shape == Shape::kFull ? 16383 : 16000, l, {}, {}, {}, {}});
  rows.push_back({Shape::kSettled, 1000, 20000, {}, {}, {}, {}});  // growth with the headwords
  rows.push_back({Shape::kSettled, 1000, 200000, {}, {}, {}, {}});
  const auto wanted = [&](const Row& r) {
    return onlyLines.empty() || std::find(onlyLines.begin(), onlyLines.end(), r.l) != onlyLines.end();
  };
  for (const Row& r : rows)
    if (wanted(r)) writeCase(root, r.h, r.l, r.shape);
  std::printf("%-22s %7s %7s | %-26s %8s %8s | %-9s %6s | %-11s %6s | %10s %8s",
              "case shape H x L", "db KiB", "log KiB", "mendex median (min-max) s", "peak MiB",
              "bound", "floor s", "ratio", "+journal s", "ratio", "replay ns/l", "instr/l");
  if (!against.empty()) std::printf(" | %-10s %6s", "against s", "ratio");
  std::printf("\n");
  for (Row& r : rows) {
    if (!wanted(r)) continue;
    const fs::path caseDir = caseName(root, r.shape, r.h, r.l);
    const bool refusals = r.shape == Shape::kFull;
    std::vector<Timed> programs = {
        {{MENDEX_BINARY}, true, refusals}, {{FLOOR_BINARY}}, {{FLOOR_BINARY, "--journal"}}};
    if (!against.empty()) programs.push_back({{against}, true, refusals});
    const std::vector<Timing> t = timeRuns(caseDir, root / "work", programs, runs);
    r.mendex = t[0];
    r.floor = t[1];
    r.journaled = t[2];
    if (!against.empty()) r.other = t[3];
    // Short replays are timed more often: they take well under a millisecond.
    const double replay = replayLinesPerSecond(caseDir, r.l, r.l <= 2000 ? 4 * runs : runs);
    const double ipl = r.h >= 16000 ? instructionsPerLine(caseDir, root / "work", r.l) : -1;
    double db = double(sizeOf(caseDir, false)), log = double(sizeOf(caseDir, true));
    char label[48];
    std::snprintf(label, sizeof label, "%s %d x %d", mendex::bench::shapeName(r.shape), r.h, r.l);
    char instructions[16] = "-";
    if (ipl >= 0) std::snprintf(instructions, sizeof instructions, "%.0f", ipl);
    std::printf("%-22s %7.0f %7.0f | %.4f (%.4f-%.4f)     %8.1f %8.1f | %.4f    %6.2f | "
                "%.4f      %6.2f | %10.0f %8s",
                label, db / 1024, log / 1024, r.mendex.median, r.mendex.min, r.mendex.max,
                r.mendex.maxRssKb / 1024.0, (2 * (db + log)) / 1048576 + 8, r.floor.median,
                r.mendex.median / r.floor.median, r.journaled.median,
                r.mendex.median / r.journaled.median, 1e9 / replay, instructions);
    // The ratio: the other build's median over ours (above 1: ours is faster).
    if (!against.empty())
      std::printf(" | %.4f     %6.2f", r.other.median, r.other.median / r.mendex.median);
    std::printf("\n");
    std::fflush(stdout);
  }
  // Rows by shape, lines and headwords, for the growth lines.
  auto median = [&](Shape shape, int h, int l) {
    for (const Row& r : rows)
      if (r.shape == shape && r.h == h && r.l == l) return r.mendex.median;
    return 0.0;
  };
  if (onlyLines.empty()) {
    const Shape settled = Shape::kSettled;
    std::printf("growth, 200,000 / 20,000 lines (settled):   H=1000 %.2fx, H=16000 %.2fx\n",
                median(settled, 1000, 200000) / median(settled, 1000, 20000),
                median(settled, 16000, 200000) / median(settled, 16000, 20000));
    std::printf("growth, 16,000 / 1,000 headwords (settled): L=20000 %.2fx, L=200000 %.2fx\n",
                median(settled, 16000, 20000) / median(settled, 1000, 20000),
                median(settled, 16000, 200000) / median(settled, 1000, 200000));
  }
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0)
    std::printf("callgrind: valgrind not installed\n");
  fs::remove_all(root);
  return 0;
}
