// Reads and splits every line of an arbitrary log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "run/mod_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mendex::ModLog log;
  log.bytes.assign(reinterpret_cast<const char*>(data), size);
  size_t lines = 0;
  while (!mendex::atEnd(log)) {
    size_t before = log.position;
    std::string_view line = mendex::readModLine(log);
    if (log.position <= before) std::abort();  // every line moves on
    mendex::ModLine m = mendex::parseModLine(line);
    if (m.headword.size() > line.size() || m.action.size() > 1 || m.target.size() > line.size())
      std::abort();
    ++lines;
  }
  if (lines > size) std::abort();
  return 0;
}
