// mendex_bench: times whole mendex runs on generated cases against two floors, and prints a
// table of medians. The floors (floor.c) read the four files and take the commit's steps without
// the replay: the journaled floor journals and writes back every byte of the three database
// files; the changed-bytes floor journals and writes only the ranges the run changes and appends
// what the files grow by, as a plan worked out beforehand from the case's files before and after
// a mendex run says (change_plan.h). Each run is forked from mendex_launch (child_run.h), which
// reports its time, its minor page faults and its peak resident set.
//   mendex_bench            the full table: logs of 100, 2,000, 20,000 and 200,000 lines on
//                           16,000 headwords in three shapes, and two growth cases of 1,000
//                           headwords; 11 runs each, the programs taking turns, and one more run
//                           of each to count its instructions (instructions.h)
//   mendex_bench --runs N   the same with N runs a case
//   mendex_bench --lines 100,2000   only the rows of these log sizes
//   mendex_bench --against BINARY   the same, with BINARY (another build's mendex) timed in the
//                           same runs, taking turns with ours and the floors
//   mendex_bench --smoke    one small case once: mendex applies it and quillery-db check passes,
//                           and the floors leave the files of the lengths mendex leaves
//   mendex_bench --write DIR H L [SHAPE]   writes the H x L case of SHAPE (settled, steady or
//                           full) into DIR/case-SHAPE-H-L, for profiling
//   mendex_bench --replay DIR [RUNS] [--plain | --indexed]   the replay's lines a second on the
//                           case in DIR (--plain: without the headword index, every lookup
//                           bisecting; --indexed: with the index built at the first lookup)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/change_plan.h"
#include "bench/child_run.h"
#include "bench/generate.h"
#include "bench/instructions.h"
#include "bench/timed_run.h"
#include "run/replay_log.h"

namespace fs = std::filesystem;
using mendex::bench::ChildRun;
using mendex::bench::readFile;
using mendex::bench::Shape;

namespace {

// A program a case is timed with. Mendex's runs must apply every line, or with refusals
// allowed, may refuse some (exit 1).
struct Program {
  const char* name;
  std::vector<std::string> argv;
  bool mendex = false;
  bool refusals = false;
};

// A program's figures on a case: the medians of its runs, and its instructions (-1: uncounted).
struct Figures {
  double median = 0, min = 0, max = 0;  // wall-clock seconds
  double cpu = 0, minorFaults = 0, maxRssKb = 0;
  double instructions = -1;
};

void require(const Program& program, const ChildRun& run) {
  const bool refused = program.refusals && run.exitCode == 1;
  if ((run.exitCode != 0 && !refused) ||
      (program.mendex && !refused && run.err.find(" 0 not applied") == std::string::npos)) {
    std::fprintf(stderr, "%s failed (exit %d): %s\n", program.argv[0].c_str(), run.exitCode,
                 run.err.c_str());
    std::exit(1);
  }
}

// Runs each program on fresh copies of the case, taking turns, so that a change in the machine's
// state falls on all of them alike; then counts each one's instructions in a run of its own.
std::vector<Figures> timeRuns(const fs::path& caseDir, const fs::path& work,
                              const std::vector<Program>& programs, int runs,
                              const mendex::bench::InstructionCounter& counter) {
  using mendex::bench::median;
  std::vector<std::vector<double>> seconds(programs.size()), cpu(programs.size()),
      faults(programs.size()), rss(programs.size());
  for (int i = 0; i < runs; ++i)
    for (size_t p = 0; p < programs.size(); ++p) {
      const ChildRun run =
          mendex::bench::runChild(mendex::bench::freshCopy(caseDir, work), programs[p].argv);
      require(programs[p], run);
      seconds[p].push_back(run.seconds);
      cpu[p].push_back(run.cpuSeconds);
      faults[p].push_back(double(run.minorFaults));
      rss[p].push_back(double(run.maxRssKb));
    }
  std::vector<Figures> figures;
  for (size_t p = 0; p < programs.size(); ++p) {
    const auto [min, max] = std::minmax_element(seconds[p].begin(), seconds[p].end());
    figures.push_back({median(seconds[p]), *min, *max, median(cpu[p]), median(faults[p]),
                       median(rss[p]),
                       mendex::bench::countInstructions(
                           counter, mendex::bench::freshCopy(caseDir, work), programs[p].argv)});
  }
  return figures;
}

fs::path caseName(const fs::path& root, Shape shape, int h, int l) {
  return root / (std::string("case-") + mendex::bench::shapeName(shape) + "-" + std::to_string(h) +
                 "-" + std::to_string(l));
}

// Generates a case into its directory, in a child process, so that the runner never holds one.
fs::path writeCase(const fs::path& root, int h, int l, Shape shape = Shape::kSettled) {
  fs::path dir = caseName(root, shape, h, l);
  fs::create_directories(dir);
  pid_t pid = fork();
  if (pid == 0) {
    mendex::bench::Case c =
        mendex::bench::generateCase(h, l, 0x5eed0000u + uint64_t(h) * 31 + l, shape);
    mendex::bench::writeFile(dir / "QUILLERY.DAT", c.dat);
    mendex::bench::writeFile(dir / "QUILLERY.NDX", c.ndx);
    mendex::bench::writeFile(dir / "QUILLERY.SRT", c.srt);
    mendex::bench::writeFile(dir / "QUILLERY.MOD", c.log);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return dir;
}

// The changed-bytes floor's plan for the case, in caseDir/changed.plan, from a mendex run on a
// copy of it in work (left holding the files after).
mendex::bench::ChangePlanSize planCase(const fs::path& caseDir, const fs::path& work,
                                       bool refusals) {
  require({"mendex", {MENDEX_BINARY}, true, refusals},
          mendex::bench::runChild(mendex::bench::freshCopy(caseDir, work), {MENDEX_BINARY}));
  return mendex::bench::writeChangePlan(caseDir, work, caseDir / "changed.plan");
}

std::vector<Program> floors(const fs::path& caseDir) {
  return {{"floor", {FLOOR_BINARY, "--journal"}},
          {"changed floor", {FLOOR_BINARY, "--changed", (caseDir / "changed.plan").string()}}};
}

int smoke(const fs::path& root) {
  const fs::path caseDir = writeCase(root, 1000, 2000), after = root / "after";
  planCase(caseDir, after, false);
  const ChildRun check = mendex::bench::runChild(after, {QUILLERY_DB_BINARY, "check"});
  std::printf("mendex: every line applied; quillery-db check: exit %d\n", check.exitCode);
  if (check.exitCode != 0) return 1;
  for (const Program& floor : floors(caseDir)) {
    const fs::path work = mendex::bench::freshCopy(caseDir, root / "work");
    require(floor, mendex::bench::runChild(work, floor.argv));
    const bool changed = floor.argv[1] == "--changed";
    for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
      if (fs::file_size(work / name) != fs::file_size((changed ? after : caseDir) / name)) {
        std::printf("%s: %s is not of the length it should be\n", floor.name, name);
        return 1;
      }
    std::printf("%s: exit 0, the files' lengths as they should be\n", floor.name);
  }
  return 0;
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
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  return mendex::bench::median(rates);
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

// A Markdown table, each cell padded to its column's width (negative: aligned left).
struct Table {
  std::vector<int> widths;

  void row(const std::vector<std::string>& cells) const {
    for (size_t i = 0; i < cells.size(); ++i) std::printf("| %*s ", widths[i], cells[i].c_str());
    std::printf("|\n");
  }
  void header(const std::vector<std::string>& names) const {
    row(names);
    for (int w : widths) std::printf("|%s", std::string(size_t(std::abs(w)) + 2, '-').c_str());
    std::printf("|\n");
  }
};

template <typename... Args>
std::string format(const char* f, Args... args) {
  char cell[64];
  std::snprintf(cell, sizeof cell, f, args...);
  return cell;
}

struct Row {
  Shape shape;
  int h, l;
  mendex::bench::ChangePlanSize plan;
  std::vector<Figures> figures;  // the floor, the changed floor, mendex, the other build
};

std::string label(const Row& r) {
  return format("%s %d x %d", mendex::bench::shapeName(r.shape), r.h, r.l);
}

const Table kCases{{-22, 7, 7, 13, 13, 12}};
const Table kFigures{{-22, -13, 9, 15, 6, 8, 10, 6, 8, 7, 9, 9, 10}};

void printCase(const Row& r, const fs::path& caseDir) {
  uintmax_t db = 0;
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
    db += fs::file_size(caseDir / name);
  kCases.row({label(r), format("%.0f", db / 1024.0),
              format("%.0f", fs::file_size(caseDir / "QUILLERY.MOD") / 1024.0),
              format("%.1f", r.plan.journaled / 1024.0), format("%.1f", r.plan.written / 1024.0),
              format("%.1f", r.plan.appended / 1024.0)});
}

// One line a program: its medians, its ratios to the floors, and mendex's to the other build.
void printFigures(const Row& r, const std::vector<Program>& programs) {
  const std::vector<Figures>& f = r.figures;
  for (size_t p = 0; p < f.size(); ++p) {
    const bool other = programs[p].mendex && p + 1 < f.size();
    kFigures.row({p == 0 ? label(r) : "", programs[p].name, format("%.3f", f[p].median * 1e3),
                  format("%.3f-%.3f", f[p].min * 1e3, f[p].max * 1e3),
                  format("%.1f", f[p].cpu * 1e3), format("%.0f", f[p].median * 1e9 / r.l),
                  f[p].instructions < 0 ? "n/a" : format("%.0f", f[p].instructions / r.l),
                  format("%.0f", f[p].minorFaults), format("%.1f", f[p].maxRssKb / 1024),
                  format("%.2f", f[p].median / f[0].median),
                  format("%.2f", f[p].median / f[1].median),
                  other ? format("%.2f", f[p].median / f[p + 1].median) : "",
                  other ? format("%.2f", f[p].maxRssKb / f[p + 1].maxRssKb) : ""});
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  int runs = 11;
  std::string against;
  std::vector<int> onlyLines;  // --lines: only the rows of these log sizes
  fs::path root = fs::temp_directory_path() / ("mendex-bench-" + std::to_string(getpid()));
  if (!args.empty() && args[0] == "--write") {
    if (args.size() != 4 && args.size() != 5) return usage();
    const Shape shape = args.size() == 5 ? shapeNamed(args[4]) : Shape::kSettled;
    std::printf("%s\n", writeCase(args[1], std::stoi(args[2]), std::stoi(args[3]), shape).c_str());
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
  const mendex::bench::InstructionCounter counter = mendex::bench::findInstructionCounter();
  std::vector<Row> rows;
  for (Shape shape : {Shape::kSettled, Shape::kSteady, Shape::kFull})
    for (int l : {100, 2000, 20000, 200000})
      rows.push_back({shape, shape == Shape::kFull ? 16383 : 16000, l, {}, {}});
  rows.push_back({Shape::kSettled, 1000, 20000, {}, {}});  // growth with the headwords
  rows.push_back({Shape::kSettled, 1000, 200000, {}, {}});
  std::erase_if(rows, [&](const Row& r) {
    return !onlyLines.empty() &&
           std::find(onlyLines.begin(), onlyLines.end(), r.l) == onlyLines.end();
  });

  // What the changed-bytes floor journals, writes back over the files and appends to them.
  kCases.header(
      {"case shape H x L", "db KiB", "log KiB", "journaled KiB", "rewritten KiB", "appended KiB"});
  for (Row& r : rows) {
    const fs::path caseDir = writeCase(root, r.h, r.l, r.shape);
    r.plan = planCase(caseDir, root / "work", r.shape == Shape::kFull);
    printCase(r, caseDir);
  }
  std::printf("\n");
  kFigures.header({"case shape H x L", "program", "median ms", "min-max ms", "cpu ms", "ns/line",
                   "instr/line", "minflt", "peak MiB", "x floor", "x changed", "x against",
                   "RSS x ag."});
  for (Row& r : rows) {
    const fs::path caseDir = caseName(root, r.shape, r.h, r.l);
    const bool refusals = r.shape == Shape::kFull;
    std::vector<Program> programs = floors(caseDir);
    programs.push_back({"mendex", {MENDEX_BINARY}, true, refusals});
    if (!against.empty()) programs.push_back({"against", {against}, true, refusals});
    r.figures = timeRuns(caseDir, root / "work", programs, runs, counter);
    printFigures(r, programs);
  }
  // Rows by shape, lines and headwords, for the growth lines.
  auto median = [&](Shape shape, int h, int l) {
    for (const Row& r : rows)
      if (r.shape == shape && r.h == h && r.l == l) return r.figures[2].median;
    return 0.0;
  };
  if (onlyLines.empty()) {
    const Shape settled = Shape::kSettled;
    std::printf("\ngrowth, 200,000 / 20,000 lines (settled):   H=1000 %.2fx, H=16000 %.2fx\n",
                median(settled, 1000, 200000) / median(settled, 1000, 20000),
                median(settled, 16000, 200000) / median(settled, 16000, 20000));
    std::printf("growth, 16,000 / 1,000 headwords (settled): L=20000 %.2fx, L=200000 %.2fx\n",
                median(settled, 16000, 20000) / median(settled, 1000, 20000),
                median(settled, 16000, 200000) / median(settled, 1000, 200000));
  }
  std::printf(
      "\nmedians of %d runs, the programs taking turns; x floor, x changed: the median over "
      "the journaled floor's and the changed-bytes floor's\n",
      runs);
  if (!against.empty())
    std::printf("x against, RSS x ag.: mendex's median and peak RSS over those of %s\n",
                against.c_str());
  std::printf("instr/line: user-space instructions, %s\n", counter.how.c_str());
  fs::remove_all(root);
  return 0;
}
