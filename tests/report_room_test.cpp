// On a nearly full disk a run's report comes first: the room it needs is reserved before the
// commit, and a run that cannot reserve it changes nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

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
  if (mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "a tmpfs mount needs root (or CAP_SYS_ADMIN): " << std::strerror(errno);
  small.write("filler", std::string(12 * 1024, 'x'));  // 4 KiB left: the report needs more
  testing::Child child =
      testing::startMendex(dir.path, MENDEX_BINARY, {}, {"-y", "--report", small.file("report")});
  const RunResult r = testing::finish(child, "");
  const bool reportMade = small.exists("report");
  umount2(small.path.c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("No space left on device; nothing was changed"), std::string::npos) << r.err;
  EXPECT_FALSE(reportMade);
  const DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, files.dat);
  EXPECT_EQ(now.ndx, files.ndx);
  EXPECT_EQ(now.srt, files.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.UND"));
}

}  // namespace
}  // namespace mendex
