// serve_bench: quillery-db serve under load. A generated database of 16,383 headwords (full) is
// served by the real program; 32 clients search, open headwords and draw their pictures, and 4
// clients add and remove synonyms (logged), for 10 s, with a `mendex -y` run in the middle
// replaying the log as it then stands. It prints the requests a second, the p50 and p99 latency
// of each route, the errors and the server's peak RSS; then checks that `quillery-db check` finds
// the database clean and that the log replayed by mendex onto the starting database gives the
// same dump. Exit 0 when there were no errors and both checks hold (no timing is judged).
//   serve_bench                           10 s, 32 readers and 4 editors
//   serve_bench --clients R E --seconds S  S seconds, R readers and E editors
//   serve_bench --smoke                   about 1 s, with 4 readers and 1 editor
//   serve_bench --help                    this usage
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/generate.h"
#include "bench/timed_run.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The server: quillery-db serve in dir, its printed URL read from a pipe.
struct Served {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

bool startServer(const std::string& dir, Served& served) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {QUILLERY_DB_BINARY, "-C", dir, "serve"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int err = posix_spawn(&served.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (err != 0) return false;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // quillery-db: serving QUILLERY.DAT in DIR at http://127.0.0.1:PORT/#token=TOKEN (Ctrl-C stops)
  const size_t host = line.find("127.0.0.1:"), token = line.find("#token=");
  if (host == std::string::npos || token == std::string::npos) return false;
  served.port = std::atoi(line.c_str() + host + 10);
  served.token = line.substr(token + 7, 32);
  return true;
}

// VmHWM of the process, in KiB.
long peakRss(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

enum Route { kSearch, kHeadword, kGraph, kEdit, kRoutes };
const char* const kRouteNames[] = {"search", "headword", "graph", "edit"};

// Each client's latencies (ms) by route, and its errors.
struct Tally {
  std::vector<double> ms[kRoutes];
  long errors = 0, refused = 0;
  std::string firstError;
};

std::unique_ptr<httplib::Client> clientOf(const Served& served) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", served.port);
  c->set_default_headers({{"X-Quillery-Token", served.token}});
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);
  c->set_read_timeout(30);
  return c;
}

// Times one request, tallying an answer that is not ok (200; 422 for a refused edit) an error.
void timed(Tally& tally, Route route, const std::function<httplib::Result()>& send) {
  const auto t0 = Clock::now();
  const httplib::Result r = send();
  tally.ms[route].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  if (r && r->status == 422) {
    ++tally.refused;
  } else if (!r || r->status != 200) {
    if (tally.errors++ == 0)
      tally.firstError =
          kRouteNames[route] + std::string(": ") +
          (r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error()));
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The headwords that begin with each letter, at most 100 of each, as the server lists them.
std::vector<std::string> someHeadwords(const Served& served) {
  std::vector<std::string> words;
  auto client = clientOf(served);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const auto r = client->Get("/api/search?q=" + std::string(1, letter) + "&limit=100");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "serve_bench: search: %s\n",
                   r ? (std::to_string(r->status) + " " + r->body).c_str()
                     : httplib::to_string(r.error()).c_str());
      continue;
    }
    const nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
    if (answer.contains("headwords"))
      for (const auto& w : answer["headwords"]) words.push_back(w.get<std::string>());
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  int readers = 32, editors = 4, ms = 10000;
  bool usage = false;
  static constexpr char kUsage[] =
      "usage: serve_bench [--smoke | [--clients READERS EDITORS] [--seconds S]]\n";
  for (size_t i = 0; i < args.size(); ++i) {
    const bool value = i + 1 < args.size();
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--smoke") {
      readers = 4, editors = 1, ms = 1000;
    } else if (args[i] == "--clients" && i + 2 < args.size()) {
      readers = std::atoi(args[i + 1].c_str()), editors = std::atoi(args[i + 2].c_str());
      i += 2;
    } else if (args[i] == "--seconds" && value) {
      ms = int(std::atof(args[++i].c_str()) * 1000);
    } else {
      usage = true;
    }
  }
  if (usage || readers < 1 || editors < 0 || ms < 100) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto duration = std::chrono::milliseconds(ms);
  constexpr int kHeadwords = 16383;

  char scratch[] = "/tmp/serve_bench.XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::perror("serve_bench: mkdtemp");
    return 2;
  }
  const fs::path root = scratch, start = root / "start", live = root / "live",
                 replay = root / "replay";
  const auto c = mendex::bench::generateCase(kHeadwords, 0, 36, mendex::bench::Shape::kFull);
  for (const fs::path& dir : {start, live, replay}) {
    fs::create_directories(dir);
    writeFile(dir / "QUILLERY.DAT", c.dat);
    writeFile(dir / "QUILLERY.NDX", c.ndx);
    writeFile(dir / "QUILLERY.SRT", c.srt);
  }
  Served served;
  if (!startServer(live.string(), served)) {
    std::fprintf(stderr, "serve_bench: quillery-db serve did not start\n");
    return 2;
  }
  const std::vector<std::string> words = someHeadwords(served);
  if (words.size() < 100) {
    std::fprintf(stderr, "serve_bench: the server listed %zu headwords\n", words.size());
    kill(served.pid, SIGTERM);
    return 2;
  }

  std::vector<Tally> tallies(size_t(readers + editors));
  const auto t0 = Clock::now(), until = t0 + duration;
  std::vector<std::thread> threads;
  for (int i = 0; i < readers + editors; ++i) {
    threads.emplace_back([&, i] {
      Tally& tally = tallies[size_t(i)];
      std::mt19937 random(uint32_t(i + 1));
      auto word = [&] { return encoded(words[random() % words.size()]); };
      auto client = clientOf(served);
      for (long n = 0; Clock::now() < until; ++n) {
        if (i < readers) {
          const Route route = Route(n % 3);
          const std::string path = route == kSearch     ? "/api/search?q=" + word().substr(0, 2)
                                   : route == kHeadword ? "/api/headword?w=" + word()
                                                        : "/api/graph?w=" + word() + "&depth=2";
          timed(tally, route, [&] { return client->Get(path); });
        } else {
          // A synonym added, then taken away again: both logged.
          const std::string& h = words[random() % words.size()];
          const std::string& s = words[random() % words.size()];
          if (h == s) continue;
          const std::string body = nlohmann::json{{"headword", h}, {"synonym", s}}.dump();
          for (const char* route : {"/api/add", "/api/remove"})
            timed(tally, kEdit, [&] { return client->Post(route, body, "application/json"); });
        }
      }
    });
  }
  // mendex in the middle, replaying the log as it then stands; retried while the database is in
  // use (mendex does not wait for the lock).
  std::this_thread::sleep_until(t0 + duration / 2);
  int mendexTries = 0;
  mendex::bench::Timed m{0, -1};
  while (Clock::now() < until) {
    ++mendexTries;
    m = mendex::bench::timedRun({MENDEX_BINARY, "-y", "-C", live.string()});
    if (m.exitCode != 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long rss = peakRss(served.pid);
  kill(served.pid, SIGTERM);
  int status = 0;
  waitpid(served.pid, &status, 0);

  Tally all;
  for (const Tally& t : tallies) {
    for (int r = 0; r < kRoutes; ++r)
      all.ms[r].insert(all.ms[r].end(), t.ms[r].begin(), t.ms[r].end());
    all.errors += t.errors;
    all.refused += t.refused;
    if (all.firstError.empty()) all.firstError = t.firstError;
  }
  size_t requests = 0;
  for (const auto& v : all.ms) requests += v.size();
  std::printf("quillery-db serve, %d headwords, %d readers and %d editors for %.1f s:\n",
              kHeadwords, readers, editors, seconds);
  std::printf("  %.0f requests a second, %ld errors, %ld edits refused\n",
              double(requests) / seconds, all.errors, all.refused);
  for (int r = 0; r < kRoutes; ++r)
    std::printf("  %-9s %7zu requests  p50 %7.2f ms  p99 %7.2f ms\n", kRouteNames[r],
                all.ms[r].size(), percentile(all.ms[r], 0.5), percentile(all.ms[r], 0.99));
  std::printf("  mendex -y in the middle: exit %d after %d tries, %.1f ms%s\n", m.exitCode,
              mendexTries, m.seconds * 1e3, m.exitCode == 2 ? " (the database was in use)" : "");
  std::printf("  peak RSS of the server: %.1f MiB\n", double(rss) / 1024);
  if (all.errors != 0) std::printf("  first error: %s\n", all.firstError.c_str());

  // Afterwards: check is clean, and the log replayed onto the start gives the same dump.
  const std::string tool = QUILLERY_DB_BINARY;
  const int checked = mendex::bench::timedRun({tool, "-C", live.string(), "check"}).exitCode;
  writeFile(replay / "QUILLERY.MOD", readFile(live / "QUILLERY.MOD"));
  const int replayed =
      mendex::bench::timedRun({MENDEX_BINARY, "-y", "-C", replay.string()}).exitCode;
  mendex::bench::timedRun({tool, "-C", live.string(), "dump"}, (root / "live.txt").string());
  mendex::bench::timedRun({tool, "-C", replay.string(), "dump"}, (root / "replay.txt").string());
  const bool same = readFile(root / "live.txt") == readFile(root / "replay.txt");
  const std::string log = readFile(live / "QUILLERY.MOD");
  const long lines = long(std::count(log.begin(), log.end(), '\n'));
  std::printf(
      "  afterwards: check exit %d; %ld log lines replayed onto the start: mendex exit %d, "
      "dump %s\n",
      checked, lines, replayed, same ? "the same" : "DIFFERENT");
  // mendex finding the database in use all through is reported, not failed: it waits for no lock.
  const bool ok = all.errors == 0 && (m.exitCode == 0 || m.exitCode == 2) && checked == 0 &&
                  replayed == 0 && same && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  fs::remove_all(root);
  return ok ? 0 : 1;
}
