// The one failure type: what a call that can fail returns, ok or why not. Its kind says what
// failed: a system call (with its errno), a file that is there but is not one to use (refused),
// or input the format or a code page cannot take (invalid); file names the file or the text it
// concerns, as a message gives it, and reason says what is wrong in words.
#ifndef MENDEX_BASE_STATUS_H_
#define MENDEX_BASE_STATUS_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace mendex {

struct Status {
  enum class Kind : uint8_t {
    kOk,
    kFailed,   // a system call failed on file: error is its errno, reason its strerror text
    kRefused,  // file is there but is not one to use: "QUILLERY.MOD " + reason
    kInvalid,  // input that cannot be taken: reason says why, in words
  };
  Kind kind = Kind::kOk;
  std::string file;    // the name a message gives, e.g. "QUILLERY.DAT" (may be empty)
  std::string reason;  // strerror text, or what is wrong
  int error = 0;       // the errno value, when there is one

  bool ok() const { return kind == Kind::kOk; }
  bool refused() const { return kind == Kind::kRefused; }

  static Status Ok() { return {}; }
  static Status Error(std::string file, int err) {
    return Status{Kind::kFailed, std::move(file), std::strerror(err), err};
  }
  static Status Refused(std::string file, std::string why) {
    return Status{Kind::kRefused, std::move(file), std::move(why), 0};
  }
  static Status Invalid(std::string why) { return Status{Kind::kInvalid, {}, std::move(why), 0}; }
};

// "cannot <verb> FILE: reason", "FILE reason" for a refused file, the reason alone for input.
inline std::string describe(const Status& s, const std::string& verb) {
  if (s.kind == Status::Kind::kRefused) return s.file + " " + s.reason;
  if (s.kind == Status::Kind::kInvalid) return s.reason;
  return "cannot " + verb + " " + s.file + ": " + s.reason;
}

}  // namespace mendex

#endif  // MENDEX_BASE_STATUS_H_
