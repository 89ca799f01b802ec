#include "bench/child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace mendex::bench {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

fs::path freshCopy(const fs::path& caseDir, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT", "QUILLERY.MOD", "."}) {
    if (name[0] != '.') fs::copy_file(caseDir / name, work / name);
    const int fd = open((work / name).c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
  }
  return work;
}

ChildRun runChild(const fs::path& dir, const std::vector<std::string>& argv) {
  writeFile(dir / ".answer", "y");
  std::vector<std::string> launch = {LAUNCH_BINARY, dir.string()};
  launch.insert(launch.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& a : launch) args.push_back(a.data());
  args.push_back(nullptr);

  ChildRun run;
  int report[2];
  if (pipe(report) != 0) return run;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, report[1], 1);
  posix_spawn_file_actions_addclose(&files, report[0]);
  pid_t pid;
  const bool spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  close(report[1]);
  std::string line;
  char buf[256];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) line.append(buf, size_t(n));
  close(report[0]);
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line.c_str(), "%d %lf %lf %ld %ld", &run.exitCode, &run.seconds, &run.cpuSeconds,
                  &run.minorFaults, &run.maxRssKb) != 5)
    run.exitCode = -1;
  run.err = readFile(dir / ".err");
  return run;
}

}  // namespace mendex::bench
