// What a user names cannot write over the database: every file a command writes besides the
// database is refused when it is a database file, the log or the journal (by name, in any case,
// through a link); files with more than one name are not written; lost output is trouble; and a
// database longer than the format can address costs no more than what it can address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

const DbFiles kFiles = buildDatabase({{"brisk", {"quick"}}, {"quick", {"brisk"}}});
const std::string kLog = "brisk (A) lively\r\nnew (*)\r\n";

// The regular files of dir and their bytes, and the links by target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    out[name] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                               : TempDir::readPath(e.path().string());
  }
  return out;
}

RunResult run(const std::string& dir, const char* binary, const std::vector<std::string>& args,
              const std::function<void()>& beforeExec = {}) {
  testing::Child child = testing::startMendex(dir, binary, beforeExec, args);
  return testing::finish(child, "");
}

// How an output is made to meet a protected file.
enum class Way { kName, kCase, kSymlink, kHardLink };
const char* wayName(Way w) {
  return w == Way::kName ? "name" : w == Way::kCase ? "case" : w == Way::kSymlink ? "symlink" : "hard link";
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The name to give for target the way w, made in dir (a link) where w needs one.
std::string nameFor(const TempDir& dir, const std::string& target, Way w, const std::string& as) {
  switch (w) {
    case Way::kName:
      return target;
    case Way::kCase:
      return lower(target);
    case Way::kSymlink:
      EXPECT_EQ(symlink(target.c_str(), dir.file(as).c_str()), 0);
      return as;
    case Way::kHardLink:
      EXPECT_EQ(link(dir.file(target).c_str(), dir.file(as).c_str()), 0);
      return as;
  }
  return target;
}

TEST(OutputGuard, NoOutputWritesOverADatabaseFileTheLogOrTheJournal) {
  const std::vector<std::string> targets = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT",
                                            "QUILLERY.MOD", "QUILLERY.JNL", "QUILLERY.UND"};
  struct Output {
    const char* what;
    const char* binary;
    // The arguments for a file named name; empty when this output cannot be given that name.
    std::function<std::vector<std::string>(const std::string& name, Way w)> args;
  };
  auto report = [](const char* mode) {
    return [mode](const std::string& name, Way) {
      return std::vector<std::string>{mode, "--report", name};
    };
  };
  const std::vector<Output> outputs = {
      {"mendex -y --report", MENDEX_BINARY, report("-y")},
      {"mendex -n --report", MENDEX_BINARY, report("-n")},
      // OUT.dat is the name: only a .dat name meets a database file by name.
      {"export-mythes OUT.dat", QUILLERY_DB_BINARY,
       [](const std::string& name, Way w) {
         const bool link = w == Way::kSymlink || w == Way::kHardLink;
         if (!link && lower(name).substr(name.size() - 4) != ".dat") return std::vector<std::string>{};
         return std::vector<std::string>{"export-mythes", name.substr(0, name.size() - 4)};
       }},
  };
  for (const Output& o : outputs)
    for (const std::string& target : targets)
      for (Way w : {Way::kName, Way::kCase, Way::kSymlink, Way::kHardLink}) {
        if (w == Way::kHardLink && (target == "QUILLERY.JNL" || target == "QUILLERY.UND"))
          continue;  // no journal or record to link
        TempDir dir;
        dir.writeDatabase(kFiles, kLog);
        const bool isExport = std::string(o.what).rfind("export", 0) == 0;
        const std::string name = nameFor(dir, target, w, isExport ? "out.dat" : "report");
        const std::vector<std::string> args = o.args(name, w);
        if (args.empty()) continue;
        const auto before = snapshot(dir.path);
        const RunResult r = run(dir.path, o.binary, args);
        const std::string what = std::string(o.what) + " " + target + " by " + wayName(w);
        EXPECT_EQ(r.exitCode, 2) << what << "\n" << r.err;
        // A writer refuses a database file with a second name before it looks at the output.
        const bool writer = args[0] == "-y";
        if (w != Way::kHardLink || target == "QUILLERY.MOD" || !writer) {
          const std::string role = target == "QUILLERY.MOD" ? "log" : "database's";
          EXPECT_NE(r.err.find(" is the " + role), std::string::npos) << what << "\n" << r.err;
        }
        EXPECT_NE(r.err.find(target), std::string::npos) << what << "\n" << r.err;
        EXPECT_EQ(snapshot(dir.path), before) << what;
      }
}

TEST(OutputGuard, AnEditsLogIsNoDatabaseFileAndHasOneName) {
  for (const std::string target : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT", "QUILLERY.JNL"})
    for (Way w : {Way::kSymlink, Way::kHardLink}) {
      if (w == Way::kHardLink && target == "QUILLERY.JNL") continue;
      TempDir dir;
      dir.writeDatabase(kFiles, "");
      unlink(dir.file("QUILLERY.MOD").c_str());
      nameFor(dir, target, w, "QUILLERY.MOD");
      const auto before = snapshot(dir.path);
      const RunResult r = testing::runDbTool(dir.path, {"add", "--log", "brisk", "zippy"});
      const std::string what = target + " by " + wayName(w);
      EXPECT_EQ(r.exitCode, 2) << what;
      EXPECT_NE(r.err.find(target), std::string::npos) << what << "\n" << r.err;
      EXPECT_EQ(snapshot(dir.path), before) << what;
    }
  // A log of its own with a second name elsewhere: a rollback would cut both.
  TempDir dir, elsewhere;
  dir.writeDatabase(kFiles, kLog);
  ASSERT_EQ(link(dir.file("QUILLERY.MOD").c_str(), elsewhere.file("QUILLERY.MOD").c_str()), 0);
  const auto before = snapshot(dir.path);
  const RunResult r = testing::runDbTool(dir.path, {"add", "--log", "brisk", "zippy"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("QUILLERY.MOD has 2 names (hard links)"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(dir.path), before);
}

TEST(OutputGuard, AReportFileIsARegularFileATerminalOrStandardOutput) {
  TempDir dir;
  dir.writeDatabase(kFiles, kLog);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  for (const std::string name : {"fifo", "/dev/null"}) {
    const RunResult r = run(dir.path, MENDEX_BINARY, {"-y", "--report", name});  // no wait
    EXPECT_EQ(r.exitCode, 2) << name;
    EXPECT_EQ(r.err, "mendex: --report '" + name + "' is not a regular file or a terminal\n");
  }
  EXPECT_EQ(dir.readDatabase().dat, kFiles.dat);
  const RunResult r = run(dir.path, MENDEX_BINARY, {"-y", "--report", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Adding lively to brisk\r\n"
            "1\tapplied\tsynonym added\tbrisk (A) lively\n"
            "Adding new to database.\r\n"
            "2\tapplied\theadword added\tnew (*)\n");
}

TEST(HardLinks, ADatabaseSharedWithAnotherDirectoryIsNotWrittenAndReadersWarn) {
  // A run killed mid-commit in a, then a's files linked into b: b's files are a's half-written
  // ones, which only a's journal can put right.
  TempDir a, b;
  a.writeDatabase(kFiles, kLog);
  const DbFiles original = a.readDatabase();
  testing::killMidCommit(a.path);
  ASSERT_TRUE(a.exists("QUILLERY.JNL"));
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
    ASSERT_EQ(link(a.file(name).c_str(), b.file(name).c_str()), 0);
  b.write("QUILLERY.MOD", "quick (A) zippy\r\n");

  const RunResult dump = testing::runDbTool(b.path, {"dump"});
  EXPECT_EQ(dump.exitCode, 0);
  EXPECT_NE(dump.err.find("quillery-db: warning: QUILLERY.DAT has 2 names (hard links): a "
                          "commit's journal beside QUILLERY.DAT here would not protect the "
                          "database under its other name"),
            std::string::npos)
      << dump.err;
  const auto before = snapshot(b.path);
  const RunResult mendex = run(b.path, MENDEX_BINARY, {"-y"});
  EXPECT_EQ(mendex.exitCode, 2);
  EXPECT_NE(mendex.err.find("mendex: QUILLERY.DAT has 2 names"), std::string::npos) << mendex.err;
  EXPECT_EQ(snapshot(b.path), before);
  // Nor does a's rollback go through another directory's files; once b has files of its own,
  // it does, and a is as it was.
  EXPECT_EQ(testing::runDbTool(a.path, {"dump"}).exitCode, 2);
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
    unlink(b.file(name).c_str());
  const RunResult rolled = testing::runDbTool(a.path, {"dump"});
  EXPECT_EQ(rolled.exitCode, 0) << rolled.err;
  EXPECT_EQ(a.readDatabase().dat, original.dat);
  EXPECT_EQ(a.readDatabase().ndx, original.ndx);
  EXPECT_EQ(a.readDatabase().srt, original.srt);
  // A journal with a second name is not rolled back: readers warn and go on, writers refuse.
  TempDir d, other;
  d.writeDatabase(kFiles, kLog);
  testing::killMidCommit(d.path);
  ASSERT_EQ(link(d.file("QUILLERY.JNL").c_str(), other.file("QUILLERY.JNL").c_str()), 0);
  const auto interrupted = snapshot(d.path);
  const RunResult reader = testing::runDbTool(d.path, {"dump"});
  EXPECT_EQ(reader.exitCode, 0);
  EXPECT_NE(reader.err.find("quillery-db: warning: QUILLERY.JNL has 2 names (hard links)"),
            std::string::npos)
      << reader.err;
  const RunResult writer = run(d.path, MENDEX_BINARY, {"-y"});
  EXPECT_EQ(writer.exitCode, 2);
  EXPECT_NE(writer.err.find("mendex: QUILLERY.JNL has 2 names (hard links)"), std::string::npos)
      << writer.err;
  EXPECT_EQ(snapshot(d.path), interrupted);
  // Two names of one file within a database are refused as well.
  TempDir c;
  c.writeDatabase(kFiles, kLog);
  unlink(c.file("QUILLERY.NDX").c_str());
  ASSERT_EQ(symlink("QUILLERY.DAT", c.file("QUILLERY.NDX").c_str()), 0);
  const RunResult same = run(c.path, MENDEX_BINARY, {"-y"});
  EXPECT_EQ(same.exitCode, 2);
  EXPECT_NE(same.err.find("QUILLERY.NDX is the same file as QUILLERY.DAT"), std::string::npos)
      << same.err;
}

TEST(LostOutput, AClosedStandardOutputOrAFailingStandardErrorIsTrouble) {
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    int fd;             // closed, or (2) put on /dev/full
    std::string last;   // the last line of standard error, when it can be written
    bool changes;
  };
  const std::string closed = "cannot write standard output: Bad file descriptor";
  const std::vector<Case> cases = {
      {QUILLERY_DB_BINARY, {"dump"}, 1, "quillery-db: " + closed, false},
      {QUILLERY_DB_BINARY, {"check"}, 1, "quillery-db: " + closed, false},
      {MENDEX_BINARY, {"-n"}, 1, "mendex: " + closed + "; nothing was changed", false},
      {MENDEX_BINARY, {"-y"}, 1, "mendex: " + closed + "; the database was updated", true},
      {MENDEX_BINARY, {"-y"}, 2, "", true},  // its summary lost
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.writeDatabase(kFiles, kLog);
    const int fd = c.fd;
    const RunResult r = run(dir.path, c.binary, c.args, [fd] {
      if (fd == 1) {
        close(1);
      } else {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 2);
      }
    });
    const std::string what = std::string(c.binary) + " " + c.args[0] + " fd " + std::to_string(fd);
    EXPECT_EQ(r.exitCode, 2) << what;
    if (!c.last.empty()) {
      ASSERT_GE(r.err.size(), c.last.size() + 1) << what;
      EXPECT_EQ(r.err.substr(r.err.size() - c.last.size() - 1), c.last + "\n") << what;
    }
    EXPECT_EQ(dir.readDatabase().dat != kFiles.dat, c.changes) << what;
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false;  // the sanitizer's shadow memory needs far more
#else
constexpr bool kAddressLimitWorks = true;
#endif

TEST(Memory, ALongerFileThanTheFormatCanAddressIsAFaultFromItsSizeAlone) {
  TempDir dir;
  dir.writeDatabase(kFiles, kLog);
  ASSERT_EQ(truncate(dir.file("QUILLERY.SRT").c_str(), int64_t(1) << 30), 0);  // sparse
  const auto limit = [] {
    if (!kAddressLimitWorks) return;
    rlimit l{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &l);
  };
  const RunResult check = run(dir.path, QUILLERY_DB_BINARY, {"check"}, limit);
  EXPECT_EQ(check.exitCode, 1) << check.err;
  EXPECT_NE(check.out.find("fault: sort file: 536870912 slots, more than 16383\n"),
            std::string::npos);
  EXPECT_NE(check.err.find("quillery-db: warning: QUILLERY.SRT holds 1073741824 bytes, more than "
                           "the format can address (32767); the rest was not read"),
            std::string::npos)
      << check.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compact"}, {"add", "brisk", "zippy"}}) {
    const RunResult r = run(dir.path, QUILLERY_DB_BINARY, args, limit);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.err, "quillery-db: QUILLERY.SRT holds 1073741824 bytes, more than the format can "
                     "address (32767); nothing was changed\n");
  }
  const RunResult mendex = run(dir.path, MENDEX_BINARY, {"-y"}, limit);
  EXPECT_EQ(mendex.exitCode, 2);
  EXPECT_EQ(std::filesystem::file_size(dir.file("QUILLERY.SRT")), uintmax_t(1) << 30);
  EXPECT_EQ(dir.read("QUILLERY.DAT"), kFiles.dat);

  // An edit with --log reads only the log's last line, however long the log.
  TempDir logged;
  logged.writeDatabase(kFiles, "");
  ASSERT_EQ(truncate(logged.file("QUILLERY.MOD").c_str(), int64_t(1) << 30), 0);
  const int fd = open(logged.file("QUILLERY.MOD").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "\r\n", 2), 2);
  close(fd);
  const RunResult add = run(logged.path, QUILLERY_DB_BINARY, {"add", "--log", "brisk", "zippy"},
                            limit);
  EXPECT_EQ(add.exitCode, 0) << add.err;
  EXPECT_EQ(std::filesystem::file_size(logged.file("QUILLERY.MOD")),
            (uintmax_t(1) << 30) + 2 + std::string("brisk (A) zippy\r\n").size());
}

}  // namespace
}  // namespace mendex
