#include "bench/instructions.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "bench/child_run.h"

namespace fs = std::filesystem;

namespace mendex::bench {

namespace {

const char* const kPerf = "/usr/bin/perf";

std::vector<std::string> perfStat(const fs::path& out, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {kPerf, "stat",       "-x,", "-e", "instructions:u",
                                      "-o",  out.string(), "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// The count of perf stat's CSV output ("COUNT,,instructions:u,..."), or the field perf put in its
// place ("<not supported>", "<not counted>") in reason.
double perfCount(const std::string& csv, std::string& reason) {
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line.find("instructions") == std::string::npos) continue;
    const std::string field = line.substr(0, line.find(','));
    char* end;
    const double n = std::strtod(field.c_str(), &end);
    if (!field.empty() && *end == '\0') return n;
    reason = field;
    return -1;
  }
  reason = "no count";
  return -1;
}

}  // namespace

InstructionCounter findInstructionCounter() {
  const fs::path dir =
      fs::temp_directory_path() / ("mendex-bench-perf-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string reason = "perf not found at /usr/bin/perf";
  if (fs::exists(kPerf)) {
    const ChildRun probe = runChild(dir, perfStat(dir / ".perf", {"/bin/true"}));
    if (probe.exitCode == 0 && perfCount(readFile(dir / ".perf"), reason) >= 0) {
      fs::remove_all(dir);
      return {InstructionCounter::kPerf, "perf stat -e instructions:u"};
    }
    if (probe.exitCode != 0) reason = "perf stat failed";
    reason = "perf stat -e instructions:u: " + reason + " (no hardware counters here)";
  }
  fs::remove_all(dir);
  if (std::system("command -v valgrind >/dev/null 2>&1") == 0)
    return {InstructionCounter::kCallgrind, "callgrind, " + reason};
  return {InstructionCounter::kNone, "n/a: " + reason + ", and valgrind is not installed"};
}

double countInstructions(const InstructionCounter& counter, const fs::path& dir,
                         const std::vector<std::string>& argv) {
  if (counter.kind == InstructionCounter::kPerf) {
    std::string reason;
    return runChild(dir, perfStat(dir / ".perf", argv)).exitCode < 0
               ? -1
               : perfCount(readFile(dir / ".perf"), reason);
  }
  if (counter.kind != InstructionCounter::kCallgrind) return -1;
  std::vector<std::string> wrapped = {"/usr/bin/env", "valgrind", "--tool=callgrind",
                                      "--callgrind-out-file=/dev/null"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  const ChildRun run = runChild(dir, wrapped);
  const size_t at = run.err.find("Collected : ");
  return at == std::string::npos ? -1 : std::strtod(run.err.c_str() + at + 12, nullptr);
}

}  // namespace mendex::bench
