// Helpers of the code page tests: quillery-db and mendex run with a locale and a code page in
// their environment (the fixture's runs have LC_ALL=C and no QUILLERY_CHARSET).
#ifndef MENDEX_TESTS_CHARSET_FIXTURE_H_
#define MENDEX_TESTS_CHARSET_FIXTURE_H_

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "db_fixture.h"

namespace mendex::testing {

using Environment = std::map<std::string, std::string>;

inline const Environment kUtf8 = {{"LC_ALL", "C.UTF-8"}};

inline Environment withCharset(const std::string& charset, Environment env = kUtf8) {
  env["QUILLERY_CHARSET"] = charset;
  return env;
}

// binary run in dir with args, the environment's variables set, and the given standard input.
inline RunResult runIn(const char* binary, const Environment& env, const std::string& dir,
                       const std::vector<std::string>& args, const std::string& input = "") {
  Child child = startMendex(dir, binary, [&] {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  }, args);
  return finish(child, input);
}

inline RunResult dbToolIn(const Environment& env, const std::string& dir,
                          const std::vector<std::string>& args, const std::string& input = "") {
  return runIn(QUILLERY_DB_BINARY, env, dir, args, input);
}

inline RunResult mendexIn(const Environment& env, const std::string& dir,
                          const std::vector<std::string>& args, const std::string& input = "") {
  return runIn(MENDEX_BINARY, env, dir, args, input);
}

// quillery-db run with args in a fresh directory holding only the file name (text): the run,
// and the names the directory holds after it.
struct FileRun {
  RunResult run;
  std::vector<std::string> names;
};
inline FileRun runOnFile(const Environment& env, const std::string& name, const std::string& text,
                         const std::vector<std::string>& args) {
  TempDir dir;
  dir.write(name, text);
  FileRun out{dbToolIn(env, dir.path, args), {}};
  for (const auto& entry : listDirectory(dir.path)) out.names.push_back(entry.first);
  return out;
}

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_CHARSET_FIXTURE_H_
