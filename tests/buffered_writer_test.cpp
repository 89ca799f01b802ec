// The buffered writer: what it counts as written, and what it does after a write fails.
#include "base/buffered_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::TempDir;

TEST(BufferedWriter, BytesCountAsWrittenOnceTheyAreOut) {
  TempDir dir;
  BufferedWriter w(open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), true);
  ASSERT_GE(w.fd, 0);
  append(w, "abc");
  EXPECT_EQ(w.written, 0);
  EXPECT_EQ(w.used, 3u);
  EXPECT_EQ(dir.read("out"), "");
  append(w, std::string(kWriterBuffer, 'x'));  // the buffer first, then the piece uncopied
  EXPECT_EQ(w.written, int64_t(3 + kWriterBuffer));
  EXPECT_EQ(w.used, 0u);
  writeAtOnce(w, {"d", "e", "\n"});
  EXPECT_EQ(w.written, int64_t(6 + kWriterBuffer));
  close(w.fd);
  EXPECT_EQ(dir.read("out"), "abc" + std::string(kWriterBuffer, 'x') + "de\n");
  EXPECT_TRUE(w.error.ok());
}

TEST(BufferedWriter, AfterAFailedWriteOneStopsAndTheOtherTriesAgain) {
  struct Case {
    bool stopsAtLoss;
    std::string after;  // what a good descriptor gets after the failure
  };
  for (const Case& c : {Case{true, ""}, Case{false, "second\n"}}) {
    SCOPED_TRACE(c.stopsAtLoss ? "stops at a loss" : "tries again");
    TempDir dir;
    BufferedWriter w(open("/dev/full", O_WRONLY | O_CLOEXEC), c.stopsAtLoss);
    ASSERT_GE(w.fd, 0);
    append(w, "first\n");
    flush(w);
    EXPECT_EQ(w.error.error, ENOSPC);
    close(w.fd);
    w.fd = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(w.fd, 0);
    writeAtOnce(w, {"second\n"});
    close(w.fd);
    EXPECT_EQ(dir.read("out"), c.after);
    EXPECT_EQ(w.error.error, ENOSPC);  // the first failure's
    EXPECT_EQ(w.written, int64_t(c.after.size()));
  }
}

}  // namespace
}  // namespace mendex
