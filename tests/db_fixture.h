// Test helpers: a database written from a list of headwords by the format's rules, temporary
// directories, and running the real mendex binary.
#ifndef MENDEX_TESTS_DB_FIXTURE_H_
#define MENDEX_TESTS_DB_FIXTURE_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/file_layer.h"
#include "thesaurus/database.h"

namespace mendex {
inline void PrintTo(const SlotText& text, std::ostream* os) { *os << '"' << text.view() << '"'; }
}  // namespace mendex

namespace mendex::testing {

// A headword and the headwords it lists as synonyms. Each listed synonym must be a headword of
// the same fixture; "" in synonyms writes an empty reference slot (0).
struct Word {
  std::string headword;
  std::vector<std::string> synonyms;
};

struct DbFiles {
  std::string dat, ndx, srt;
};

// Words get record numbers 1, 2, ... in list order, entries are laid end to end in that order,
// and the sort file lists them in headword order.
DbFiles buildDatabase(const std::vector<Word>& words);

// Bytes helpers: "\x05\x00" is awkward in literals, so tests spell bytes as hex: "05 00 03".
std::string hex(const std::string& spaced);
std::string toHex(const std::string& bytes);
std::string le16(int v);
std::string numbered(const std::string& prefix, int n);  // "w" and 7 give "w7"

// Puts the files into a DbState's images, as opening them would.
void loadImages(DbState& state, const DbFiles& files);
// The 5 bytes of the shared index-record buffer.
inline std::string bufferOf(const Database& db) {
  return std::string(reinterpret_cast<const char*>(sharedBufferBytes(db)), kIndexRecordSize);
}
DbFiles imagesOf(const DbState& state);

// What mendex prints before it waits for Y or N.
inline const std::string kScreen =
    "Mendex v1.0  - Utility for Quillery.\r\n"
    "\r\n"
    "This utility is for use ONLY when upgrading versions of \r\n"
    "Quillery that change data formats, or when you lose your\r\n"
    "data file.\r\n"
    "\r\n"
    "This program takes the file QUILLERY.MOD which contains all \r\n"
    "the information about your customization of the QUILLERY.DAT \r\n"
    "file and adds it to the new database.\r\n"
    "\r\n"
    "The file QUILLERY.MOD *MUST* be in the current directory.\r\n"
    "\r\n"
    "Do you wish to continue?  (Y/N) ";

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  static std::string readPath(const std::string& path);
  bool exists(const std::string& name) const;
  void writeDatabase(const DbFiles& files, const std::string& log) const;
  DbFiles readDatabase() const;
  std::string path;
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
};

// A mendex process started in a directory, its standard input a pipe, with no terminal.
struct Child {
  pid_t pid = -1;
  int input = -1;
  std::unique_ptr<TempDir> io;  // holds its standard output and error
};

// beforeExec runs in the child, e.g. to set resource limits.
Child startMendex(const std::string& dir, const char* binary = MENDEX_BINARY,
                  const std::function<void()>& beforeExec = {},
                  const std::vector<std::string>& args = {});

// Writes input to the child's standard input, closes it, and waits for the child to end.
RunResult finish(Child& child, const std::string& input);

// The mendex that stops in the middle of its commit, started in dir and answered y, once it has
// stopped there (its journal made, its first database write done).
Child pausedInCommit(const std::string& dir);

// The same, then killed there: dir is left as a power cut or a kill mid-commit leaves it.
void killMidCommit(const std::string& dir);

// Runs the mendex binary in dir with the given standard input.
RunResult runMendex(const std::string& dir, const std::string& input);

// Runs quillery-db in dir with args and the given standard input.
RunResult runDbTool(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& input = "");

// Counts the calls that change files (writes, flushes, truncations, removals, renames, links and
// opens that may create, unnamed files' too); after the first `limit` of them, every further one is
// dropped as if the process had died there (a creating open fails with EIO).
struct StopAfter : FileLayer {
  explicit StopAfter(int64_t limit) : limit(limit) {}
  int64_t limit;
  int64_t ops = 0;
  bool dead() { return ops++ >= limit; }
  int openFile(int dir, const std::string& name, int flags, mode_t mode) override;
  ssize_t writeAt(int fd, const void* b, size_t n, int64_t o) override;
  int flush(int fd) override;
  int truncate(int fd, int64_t l) override;
  int remove(int dir, const std::string& name) override;
  int rename(int fromDir, const std::string& from, int toDir, const std::string& to,
             bool replace) override;
  int openUnnamed(int dir, mode_t mode) override;  // EIO once dead
  int linkUnnamed(int fd, int dir, const std::string& name) override;
};

// Fails the k-th of the same calls with err (and, when onward, every one after it too).
struct FailAt : FileLayer {
  FailAt(int64_t k, int err, bool onward = false) : k(k), err(err), onward(onward) {}
  int64_t k, ops = 0;
  int err;
  bool onward;
  bool fails();
  int openFile(int dir, const std::string& name, int flags, mode_t mode) override;
  ssize_t writeAt(int fd, const void* b, size_t n, int64_t o) override;
  int flush(int fd) override;
  int truncate(int fd, int64_t l) override;
  int remove(int dir, const std::string& name) override;
  int rename(int fromDir, const std::string& from, int toDir, const std::string& to,
             bool replace) override;
  int openUnnamed(int dir, mode_t mode) override;
  int linkUnnamed(int fd, int dir, const std::string& name) override;
};

// Every directory entry of dir with its content ("<dir>" for a directory).
std::map<std::string, std::string> listDirectory(const std::string& dir);

// Gives the calling process (a child about to exec, in startMendex's beforeExec) a mount namespace
// of its own with its mounts private, so that whatever it mounts goes with it, even when the test
// is killed. False when it cannot be had (not root).
bool ownMountNamespace();

// Every entry of dir: a regular file's bytes, a link's target ("-> TARGET"), else "<dir>" or
// "<special>".
std::map<std::string, std::string> snapshotDirectory(const std::string& dir);

// The three database files as a directory listing holds them.
std::map<std::string, std::string> asListing(const DbFiles& files);

// While it lives, standard output and standard error go to /dev/null (for commands run in the
// test's own process).
struct Silenced {
  Silenced();
  ~Silenced();
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;
  int saved[2];
};

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_DB_FIXTURE_H_
