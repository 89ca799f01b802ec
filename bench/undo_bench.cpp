// undo_bench: what keeping the undo record costs a writing command on a 16 MiB database. A
// generated database of 16,000 headwords stands behind 15.5 MiB of superseded entry copies (an
// entry file of about 16.5 MiB); each run times, on a fresh copy, a mendex run of 100 log lines,
// one quillery-db add, and quillery-db compact (which rewrites the whole entry file), and prints
// the median of each. Given the programs of another build (--base-mendex, --base-quillery-db),
// each run times both builds' commands in turn, and the medians of both are printed:
//   undo_bench [--runs N] [--base-mendex PATH --base-quillery-db PATH]   (5 runs)
//   undo_bench --smoke     one run on a small database: exit 0 when every command succeeds
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/generate.h"
#include "bench/timed_run.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// c's entries behind stale bytes: every index record points that much further.
void behindStaleBytes(mendex::bench::Case& c, size_t stale) {
  c.dat.insert(0, std::string(stale, '.'));
  for (size_t at = 0; at + 5 <= c.ndx.size(); at += 5) {
    uint32_t position =
        uint8_t(c.ndx[at]) | uint8_t(c.ndx[at + 1]) << 8 | uint32_t(uint8_t(c.ndx[at + 2])) << 16;
    position += uint32_t(stale);
    for (int i = 0; i < 3; ++i) c.ndx[at + size_t(i)] = char(uint8_t(position >> (8 * i)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mendex = MENDEX_BINARY, tool = QUILLERY_DB_BINARY;
  std::string baseMendex, baseTool;
  int runs = 5;
  bool smoke = false, usage = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool value = i + 1 < args.size();
    if (args[i] == "--smoke")
      smoke = true;
    else if (args[i] == "--runs" && value)
      runs = std::atoi(args[++i].c_str());
    else if (args[i] == "--base-mendex" && value)
      baseMendex = args[++i];
    else if (args[i] == "--base-quillery-db" && value)
      baseTool = args[++i];
    else
      usage = true;
  }
  if (usage || runs < 1 || baseMendex.empty() != baseTool.empty()) {
    std::fprintf(stderr,
                 "usage: undo_bench [--runs N] [--base-mendex PATH --base-quillery-db PATH] | "
                 "--smoke\n");
    return 2;
  }
  if (smoke) runs = 1;
  mendex::bench::Case c = mendex::bench::generateCase(smoke ? 500 : 16000, 100, 27);
  behindStaleBytes(c, smoke ? 4096 : (31u << 19));  // 15.5 MiB
  char scratch[] = "/tmp/undo_bench.XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::perror("undo_bench: mkdtemp");
    return 2;
  }
  const fs::path root = scratch;
  struct Command {
    std::string name;
    std::vector<std::string> argv;  // run in the copy (-C is added)
    std::vector<double> times;
  };
  std::vector<Command> commands;
  for (bool base : {true, false}) {
    if (base && baseMendex.empty()) continue;
    const std::string build = base ? "base: " : baseMendex.empty() ? "" : "this: ";
    const std::string& m = base ? baseMendex : mendex;
    const std::string& t = base ? baseTool : tool;
    commands.push_back({build + "mendex -y, 100 log lines", {m, "-y"}, {}});
    commands.push_back({build + "quillery-db add", {t, "add", "zzzz", "zzzy"}, {}});
    commands.push_back({build + "quillery-db compact", {t, "compact"}, {}});
  }
  int failed = 0;
  for (int i = 0; i < runs && failed == 0; ++i)
    for (size_t k = 0; k < 3; ++k)  // each command of each build in turn
      for (size_t b = k; b < commands.size(); b += 3) {
        Command& command = commands[b];
        const fs::path copy = root / "copy";
        fs::remove_all(copy);
        fs::create_directories(copy);
        writeFile(copy / "QUILLERY.DAT", c.dat);
        writeFile(copy / "QUILLERY.NDX", c.ndx);
        writeFile(copy / "QUILLERY.SRT", c.srt);
        writeFile(copy / "QUILLERY.MOD", c.log);
        std::vector<std::string> argv = command.argv;
        argv.insert(argv.begin() + 1, {"-C", copy.string()});
        const mendex::bench::Timed t = mendex::bench::timedRun(argv);
        if (t.exitCode != 0) {
          std::fprintf(stderr, "undo_bench: run %d: %s failed\n", i + 1, command.name.c_str());
          failed = 1;
        }
        command.times.push_back(t.seconds);
      }
  if (failed == 0) {
    std::printf("entry file %zu bytes, median of %d:\n", c.dat.size(), runs);
    for (const Command& command : commands)
      std::printf("  %-32s %8.1f ms\n", command.name.c_str(),
                  mendex::bench::median(command.times) * 1e3);
  }
  fs::remove_all(root);
  return failed;
}
