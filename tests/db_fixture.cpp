#include "db_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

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
    return std::lexicographical_compare(
        x.begin(), x.end(), y.begin(), y.end(),
        [](char c, char d) { return (unsigned char)c < (unsigned char)d; });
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

static std::vector<uint8_t> asBytes(const std::string& s) { return {s.begin(), s.end()}; }
static std::string asString(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

void loadImages(DbState& state, const DbFiles& files) {
  Database& db = state.db;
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

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}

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

RunResult runMendex(const std::string& dir, const std::string& input) {
  Child child = startMendex(dir);
  return finish(child, input);
}

RunResult runDbTool(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& input) {
  Child child = startMendex(dir, QUILLERY_DB_BINARY, {}, args);
  return finish(child, input);
}

}  // namespace mendex::testing
