// quillery-db-serve for tests: the real program, killed (SIGKILL, as kill -9 or the OOM killer
// ends it) just before its writers' file-changing call K, counted from 0 as the power-cut layer
// counts them: an open that creates or truncates, a write, a flush, a truncation, a removal, a
// rename, an unnamed file's open or naming. Its first argument is K ("never": none is), the rest
// are quillery-db-serve's. When it ends by itself it says on standard error how many such calls
// it made: "file-changing calls: N".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/program.h"

namespace {

using mendex::FileLayer;

struct KilledAt : FileLayer {
  explicit KilledAt(int64_t k) : k(k) {}
  const int64_t k;
  std::atomic<int64_t> calls{0};

  void call() {
    if (calls++ != k) return;
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  int openFile(int dir, const std::string& name, int flags, mode_t mode) override {
    if (flags & (O_CREAT | O_TRUNC)) call();
    return FileLayer::openFile(dir, name, flags, mode);
  }
  ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset) override {
    call();
    return FileLayer::writeAt(fd, bytes, n, offset);
  }
  int flush(int fd) override {
    call();
    return FileLayer::flush(fd);
  }
  int truncate(int fd, int64_t length) override {
    call();
    return FileLayer::truncate(fd, length);
  }
  int remove(int dir, const std::string& name) override {
    call();
    return FileLayer::remove(dir, name);
  }
  int rename(int fromDir, const std::string& from, int toDir, const std::string& to,
             bool replace) override {
    call();
    return FileLayer::rename(fromDir, from, toDir, to, replace);
  }
  int openUnnamed(int dir, mode_t mode) override {
    call();
    return FileLayer::openUnnamed(dir, mode);
  }
  int linkUnnamed(int fd, int dir, const std::string& name) override {
    call();
    return FileLayer::linkUnnamed(fd, dir, name);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serve_killed K|never [quillery-db-serve's options]\n");
    return 2;
  }
  KilledAt layer(std::strcmp(argv[1], "never") == 0 ? -1 : std::atoll(argv[1]));
  argv[1] = argv[0];
  const int code = mendex::web::serveProgram(argc - 1, argv + 1, &layer);
  std::fprintf(stderr, "file-changing calls: %lld\n", static_cast<long long>(layer.calls.load()));
  return code;
}
