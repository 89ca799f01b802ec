#include "bench/change_plan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bench/child_run.h"

namespace fs = std::filesystem;

namespace mendex::bench {

namespace {

constexpr uint64_t kRangeHead = 12;     // a journal's range head: a gap shorter costs less saved
constexpr uint64_t kWrittenGap = 4096;  // the commit writes a gap under 4 KiB rather than part

// The runs of bytes that differ between the first min(sizes) bytes of before and after, joined
// across gaps shorter than gap, as offset and size pairs.
std::vector<uint64_t> changedRanges(const std::string& before, const std::string& after,
                                    uint64_t gap) {
  const size_t n = std::min(before.size(), after.size());
  std::vector<uint64_t> ranges;
  size_t end = 0;  // one past the last changed byte of the last range
  for (size_t at = 0; at < n; ++at) {
    if (before[at] == after[at]) continue;
    if (!ranges.empty() && at - end < gap)
      ranges.back() = at + 1 - ranges[ranges.size() - 2];
    else
      ranges.insert(ranges.end(), {at, 1});
    end = at + 1;
  }
  return ranges;
}

uint64_t bytesOf(const std::vector<uint64_t>& ranges) {
  uint64_t n = 0;
  for (size_t i = 1; i < ranges.size(); i += 2) n += ranges[i];
  return n;
}

}  // namespace

ChangePlanSize writeChangePlan(const fs::path& before, const fs::path& after,
                               const fs::path& plan) {
  ChangePlanSize size;
  std::vector<uint64_t> words;
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"}) {
    const std::string old = readFile(before / name), now = readFile(after / name);
    const std::vector<uint64_t> journaled = changedRanges(old, now, kRangeHead),
                                written = changedRanges(old, now, kWrittenGap);
    words.insert(words.end(), {now.size(), journaled.size() / 2, written.size() / 2});
    words.insert(words.end(), journaled.begin(), journaled.end());
    words.insert(words.end(), written.begin(), written.end());
    size.journaled += bytesOf(journaled);
    size.written += bytesOf(written);
    if (now.size() > old.size()) size.appended += now.size() - old.size();
  }
  writeFile(plan, std::string(reinterpret_cast<const char*>(words.data()),
                              words.size() * sizeof(uint64_t)));
  return size;
}

}  // namespace mendex::bench
