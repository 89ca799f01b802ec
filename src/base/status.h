// The result of a file operation: ok, or the file it concerns and why it failed.
#ifndef MENDEX_BASE_STATUS_H_
#define MENDEX_BASE_STATUS_H_

#include <cstring>
#include <string>
#include <utility>

namespace mendex {

struct Status {
  bool ok = true;
  std::string file;      // the name a message gives, e.g. "QUILLERY.DAT"
  std::string reason;    // strerror text, or what is wrong with the file
  bool refused = false;  // the file is there but is not one to use: "QUILLERY.MOD " + reason
  int error = 0;         // the errno value, when there is one

  static Status Ok() { return {}; }
  static Status Error(std::string file, int err) {
    return Status{false, std::move(file), std::strerror(err), false, err};
  }
  static Status Refused(std::string file, std::string why) {
    return Status{false, std::move(file), std::move(why), true, 0};
  }
};

// "cannot <verb> FILE: reason", or "FILE reason" for a refused file.
inline std::string describe(const Status& s, const std::string& verb) {
  if (s.refused) return s.file + " " + s.reason;
  return "cannot " + verb + " " + s.file + ": " + s.reason;
}

}  // namespace mendex

#endif  // MENDEX_BASE_STATUS_H_
