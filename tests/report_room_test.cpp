// On a nearly full disk a run's report comes first: the room it needs is reserved before the
// commit, and a run that cannot reserve it changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

TEST(ReportRoom, ARunWhoseReportFindsNoRoomIsRefusedWithNothingChanged) {
  const DbFiles files = buildDatabase({{"brisk", {}}});
  std::string log;
  for (int i = 0; i < 400; ++i) log += "brisk (A) word" + std::to_string(i) + "\r\n";
  TempDir dir, small;
  dir.writeDatabase(files, log);
  // A disk of 16 KiB with 4 KiB left, in mendex's own mount namespace (gone with it): the report
  // needs more.
  const std::string mountAt = small.path, filler = small.file("filler");
  testing::Child child = testing::startMendex(
      dir.path, MENDEX_BINARY,
      [mountAt, filler] {
        if (!testing::ownMountNamespace() ||
            mount("tmpfs", mountAt.c_str(), "tmpfs", 0, "size=16k") != 0)
          _exit(77);
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string bytes(12 * 1024, 'x');
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) _exit(77);
        close(fd);
      },
      {"-y", "--report", small.file("report")});
  const RunResult r = testing::finish(child, "");
  if (r.exitCode == 77) GTEST_SKIP() << "a tmpfs mount needs root (or CAP_SYS_ADMIN)";
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("No space left on device; nothing was changed"), std::string::npos) << r.err;
  const DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, files.dat);
  EXPECT_EQ(now.ndx, files.ndx);
  EXPECT_EQ(now.srt, files.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.UND"));
}

}  // namespace
}  // namespace mendex
