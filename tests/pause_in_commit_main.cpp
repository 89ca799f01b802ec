// mendex for tests: stops in the middle of its commit, after the journal is on disk and the
// first database write is done, and waits there to be killed. It says "paused" on standard
// error when it gets there.
#include <unistd.h>

#include "run/run_driver.h"

namespace {

struct PausingLayer : mendex::FileLayer {
  int flushes = 0;
  ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset) override {
    ssize_t done = FileLayer::writeAt(fd, bytes, n, offset);
    if (flushes >= 2) {  // the journal and its directory are flushed
      (void)!write(2, "paused\n", 7);
      for (;;) pause();
    }
    return done;
  }
  int flush(int fd) override {
    ++flushes;
    return FileLayer::flush(fd);
  }
};

}  // namespace

int main() {
  PausingLayer layer;
  mendex::RunState state;
  state.files = &layer;
  mendex::initConsole(state.console);
  return mendex::runMaintenance(state);
}
