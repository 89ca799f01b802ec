#include "db_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mendex::testing {

std::string le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

std::string numbered(const std::string& prefix, int n) {
  std::string s = prefix;
  s.append(std::to_string(n));
  return s;
}

DbFiles buildDatabase(const std::vector<Word>& words) {
  std::map<std::string, int> record;
  for (size_t i = 0; i < words.size(); ++i) record[words[i].headword] = int(i + 1);
  DbFiles f;
  for (const Word& w : words) {
    std::string entry = w.headword;
    for (const std::string& s : w.synonyms) {
      if (s.empty()) {
        entry += le16(0);
        continue;
      }
      auto it = record.find(s);
      if (it == record.end()) throw std::logic_error("fixture synonym is no headword: " + s);
      entry += le16(it->second + 1);
    }
    size_t position = f.dat.size() + 1;
    f.ndx += {char(position & 0xFF), char((position >> 8) & 0xFF), char((position >> 16) & 0xFF),
              char(w.headword.size()), char(entry.size())};
    f.dat += entry;
  }
  std::vector<int> order(words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i + 1);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const std::string &x = words[a - 1].headword, &y = words[b - 1].headword;
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
      return (unsigned char)c < (unsigned char)d;
    });
  });
  for (int r : order) f.srt += le16(r);
  return f;
}

std::string hex(const std::string& spaced) {
  std::string out;
  std::istringstream in(spaced);
  std::string byte;
  while (in >> byte) out += char(std::stoi(byte, nullptr, 16));
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

static ByteBuffer asBytes(const std::string& s) { return {s.begin(), s.end()}; }
static std::string asString(const ByteBuffer& v) { return {v.begin(), v.end()}; }

void loadImages(DbState& state, const DbFiles& files) {
  Database& db = state.db;
  sharedBuffer(db);  // it keeps what it read from the images replaced
  db.entries.bytes = asBytes(files.dat);
  db.index.bytes = asBytes(files.ndx);
  db.sort.bytes = asBytes(files.srt);
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) markClean(*image);
  db.headwordCount = int32_t(files.srt.size() / 2);
}

DbFiles imagesOf(const DbState& state) {
  return {asString(state.db.entries.bytes), asString(state.db.index.bytes),
          asString(state.db.sort.bytes)};
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mendex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::read(const std::string& name) const { return readPath(file(name)); }

std::string TempDir::readPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

void TempDir::writeDatabase(const DbFiles& files, const std::string& log) const {
  write("QUILLERY.DAT", files.dat);
  write("QUILLERY.NDX", files.ndx);
  write("QUILLERY.SRT", files.srt);
  write("QUILLERY.MOD", log);
}

DbFiles TempDir::readDatabase() const {
  return {read("QUILLERY.DAT"), read("QUILLERY.NDX"), read("QUILLERY.SRT")};
}

Child startMendex(const std::string& dir, const char* binary,
                  const std::function<void()>& beforeExec, const std::vector<std::string>& args) {
  Child child;
  child.io = std::make_unique<TempDir>();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::string out = child.io->file("out"), err = child.io->file("err");
  child.pid = fork();
  if (child.pid == 0) {
    close(pipeFds[1]);
    dup2(pipeFds[0], 0);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    setsid();  // no controlling terminal, as in CI
    // Nor a locale or a code page of the developer's: a test that wants one sets it.
    setenv("LC_ALL", "C", 1);
    unsetenv("QUILLERY_CHARSET");
    if (beforeExec) beforeExec();
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  close(pipeFds[0]);
  child.input = pipeFds[1];
  return child;
}

RunResult finish(Child& child, const std::string& input) {
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!::write(child.input, input.data(), input.size());
  close(child.input);
  int status = 0;
  waitpid(child.pid, &status, 0);
  RunResult r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = child.io->read("out");
  r.err = child.io->read("err");
  return r;
}

Child pausedInCommit(const std::string& dir) {
  Child child = startMendex(dir, MENDEX_PAUSE_BINARY);
  (void)!::write(child.input, "y", 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child.io->read("err").find("paused") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (child.io->read("err").find("paused") == std::string::npos)
    throw std::runtime_error("mendex did not stop in its commit");
  return child;
}

void killMidCommit(const std::string& dir) {
  Child child = pausedInCommit(dir);
  kill(child.pid, SIGKILL);
  finish(child, "");
}

RunResult runMendex(const std::string& dir, const std::string& input) {
  Child child = startMendex(dir);
  return finish(child, input);
}

RunResult runDbTool(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& input) {
  Child child = startMendex(dir, QUILLERY_DB_BINARY, {}, args);
  return finish(child, input);
}

int StopAfter::openFile(int dir, const std::string& path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && dead()) {
    errno = EIO;
    return -1;
  }
  return FileLayer::openFile(dir, path, flags, mode);
}
ssize_t StopAfter::writeAt(int fd, const void* b, size_t n, int64_t o) {
  return dead() ? ssize_t(n) : FileLayer::writeAt(fd, b, n, o);
}
int StopAfter::flush(int fd) { return dead() ? 0 : FileLayer::flush(fd); }
int StopAfter::truncate(int fd, int64_t l) { return dead() ? 0 : FileLayer::truncate(fd, l); }
int StopAfter::remove(int dir, const std::string& p) {
  return dead() ? 0 : FileLayer::remove(dir, p);
}
int StopAfter::rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                      bool replace) {
  return dead() ? 0 : FileLayer::rename(fromDir, from, toDir, to, replace);
}

int StopAfter::openUnnamed(int dir, mode_t mode) {
  if (dead()) {
    errno = EIO;
    return -1;
  }
  return FileLayer::openUnnamed(dir, mode);
}
int StopAfter::linkUnnamed(int fd, int dir, const std::string& path) {
  return dead() ? 0 : FileLayer::linkUnnamed(fd, dir, path);
}

bool FailAt::fails() {
  const int64_t n = ops++;
  if (n != k && !(onward && n > k)) return false;
  errno = err;
  return true;
}
int FailAt::openFile(int dir, const std::string& path, int flags, mode_t mode) {
  return (flags & O_CREAT) && fails() ? -1 : FileLayer::openFile(dir, path, flags, mode);
}
ssize_t FailAt::writeAt(int fd, const void* b, size_t n, int64_t o) {
  return fails() ? -1 : FileLayer::writeAt(fd, b, n, o);
}
int FailAt::flush(int fd) { return fails() ? -1 : FileLayer::flush(fd); }
int FailAt::truncate(int fd, int64_t l) { return fails() ? -1 : FileLayer::truncate(fd, l); }
int FailAt::remove(int dir, const std::string& p) {
  return fails() ? -1 : FileLayer::remove(dir, p);
}
int FailAt::rename(int fromDir, const std::string& from, int toDir, const std::string& to,
                   bool replace) {
  return fails() ? -1 : FileLayer::rename(fromDir, from, toDir, to, replace);
}

int FailAt::openUnnamed(int dir, mode_t mode) {
  return fails() ? -1 : FileLayer::openUnnamed(dir, mode);
}
int FailAt::linkUnnamed(int fd, int dir, const std::string& path) {
  return fails() ? -1 : FileLayer::linkUnnamed(fd, dir, path);
}

std::map<std::string, std::string> listDirectory(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    out[name] = e.is_directory() ? "<dir>" : TempDir::readPath(e.path().string());
  }
  return out;
}

bool ownMountNamespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::map<std::string, std::string> snapshotDirectory(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink())
      out[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[name] = TempDir::readPath(e.path().string());
    else
      out[name] = e.is_directory() ? "<dir>" : "<special>";
  }
  return out;
}

std::map<std::string, std::string> asListing(const DbFiles& files) {
  return {{"QUILLERY.DAT", files.dat}, {"QUILLERY.NDX", files.ndx}, {"QUILLERY.SRT", files.srt}};
}

Silenced::Silenced() {
  int null = open("/dev/null", O_WRONLY);
  for (int fd : {1, 2}) {
    saved[fd - 1] = dup(fd);
    dup2(null, fd);
  }
  close(null);
}

Silenced::~Silenced() {
  for (int fd : {1, 2}) {
    dup2(saved[fd - 1], fd);
    close(saved[fd - 1]);
  }
}

}  // namespace mendex::testing
