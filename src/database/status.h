// The result of a file operation: ok, or the file it concerns and the system's reason.
#ifndef MENDEX_DATABASE_STATUS_H_
#define MENDEX_DATABASE_STATUS_H_

#include <string>

namespace mendex {

struct Status {
  bool ok = true;
  std::string file;    // the name a message gives, e.g. "QUILLERY.DAT"
  std::string reason;  // strerror text

  static Status Ok() { return {}; }
  static Status Error(std::string file, int err);
};

}  // namespace mendex

#endif  // MENDEX_DATABASE_STATUS_H_
