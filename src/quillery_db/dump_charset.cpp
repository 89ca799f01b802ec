// A dump-format text converted from the locale's character set a line at a time.
#include "quillery_db/dump_charset.h"

namespace mendex {

namespace {

// No line of a database is longer, escaped, than 41 fields of 4 * 255 bytes: a longer one is
// refused by the reader, whatever its bytes, so it goes to the reader unconverted, and no more
// than this is held.
constexpr size_t kLongestConvertedLine = 1 << 16;

}  // namespace

bool DumpLineConverter::convertLine(std::string_view text) {
  line_.clear();
  for (size_t at = 0;;) {
    size_t end = text.find('\t', at);
    if (end == std::string_view::npos) end = text.size();
    if (Status s = codePage_.fieldFromLocale(text.substr(at, end - at), field_); !s.ok())
      return refuse_(number_, s.reason);
    line_ += field_;
    if (end == text.size()) break;
    line_ += '\t';
    at = end + 1;
  }
  return take_(line_);
}

bool DumpLineConverter::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const std::string_view part =
        bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1);
    bytes.remove_prefix(part.size());
    const bool ended = part.back() == '\n';
    if (passing_) {
      if (!take_(part)) return false;
    } else if (!ended && pending_.size() + part.size() > kLongestConvertedLine) {
      passing_ = true;
      if (!take_(pending_) || !take_(part)) return false;
      pending_.clear();
    } else {
      pending_ += part;
      if (!ended) continue;
      pending_.pop_back();
      if (!convertLine(pending_) || !take_("\n")) return false;
      pending_.clear();
    }
    if (ended) {
      passing_ = false;
      ++number_;
    }
  }
  return true;
}

}  // namespace mendex
