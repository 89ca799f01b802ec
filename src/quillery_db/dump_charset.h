// create --charset's input: a dump-format text in the locale's character set, as dump --charset
// writes it, handed on a line at a time as the same text in the database's bytes, for the
// reader of dump_input.cpp to judge as it judges any text.
#ifndef MENDEX_QUILLERY_DB_DUMP_CHARSET_H_
#define MENDEX_QUILLERY_DB_DUMP_CHARSET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/code_page.h"

namespace mendex {

class DumpLineConverter {
 public:
  // take(bytes) hands converted bytes on; refuse(line, why) is told of a line whose text does
  // not convert. Each returns false to stop.
  using Take = std::function<bool(std::string_view)>;
  using Refuse = std::function<bool(int64_t, const std::string&)>;
  DumpLineConverter(CodePage& codePage, Take take, Refuse refuse)
      : codePage_(codePage), take_(std::move(take)), refuse_(std::move(refuse)) {}

  // The next bytes of the text; false once take or refuse said to stop.
  bool take(std::string_view bytes);
  // The end of the text (its last line may have no LF).
  bool finish() { return pending_.empty() || convertLine(pending_); }

 private:
  bool convertLine(std::string_view text);

  CodePage& codePage_;
  Take take_;
  Refuse refuse_;
  std::string pending_, line_, field_;
  int64_t number_ = 1;    // of the line being gathered
  bool passing_ = false;  // the line is too long: its bytes go through as they are
};

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DUMP_CHARSET_H_
