// serve: runs quillery-db-serve, the program beside quillery-db that serves the database as a
// web page (src/web/), with the options as given. The server is a program of its own, as git's
// commands are, so that the HTTP library and the C++ runtime it needs are loaded by it alone and
// every other command starts as fast as before.
#include "quillery_db/serve.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mendex {

namespace {

constexpr Option kPort{
    .name = "port", .argument = "N", .help = "listen on port N (default: a free one)"};
constexpr Option kListen{
    .name = "listen",
    .argument = "ADDR",
    .help =
        "listen on ADDR instead of 127.0.0.1 and ::1: anyone who can reach it and\n"
        "has the URL can then edit the database"};
constexpr Option kReadOnly{.name = "read-only", .help = "serve no edits"};
constexpr Option kNoLog{.name = "no-log", .help = "leave QUILLERY.MOD alone (the page says so)"};

// The directory quillery-db was run from, with its final slash.
std::string ownDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string self(path, size_t(n));
  return self.substr(0, self.rfind('/') + 1);
}

int serveCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (!line.operands.empty()) return usageError(tool, command.name, "serve takes no arguments");
  const std::string program = ownDirectory() + "quillery-db-serve";
  std::vector<std::string> args = {program, "-C", tool.dir};
  for (const auto& [option, argument] : line.options) {
    args.push_back(std::string("--") + option->name);
    if (option->argument != nullptr) args.push_back(argument);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  flushOut(tool.console);
  flushErr(tool.console);
  execv(program.c_str(), argv.data());
  return fail(tool, "serve: cannot run " + program + ": " + std::strerror(errno));
}

}  // namespace

constexpr char kServeAbout[] =
    "Serves the database as a web page on this machine, to browse, picture and customise the\n"
    "thesaurus, until Ctrl-C or SIGTERM; prints the URL to open, which holds the page's token.\n"
    "Every edit is one commit, as add, remove, new and undo make it, and is logged to\n"
    "QUILLERY.MOD as the edits with their log option log it. A JSON API serves the page and\n"
    "scripts (see quillery-db(1)). Exit 0 when stopped, 2 on trouble.\n";

const Command kServeCommand{
    .name = "serve",
    .usage = {{kPort, kListen, kReadOnly, kNoLog, lineBreak(), kCharsetOption}},
    .about = kServeAbout,
    .options = {&kPort, &kListen, &kReadOnly, &kNoLog},
    .column = 17,
    .dirHelp = "the database (and the log) in DIR",
    .summaries = {"browse, picture and edit it in a web page on this machine"},
    .run = serveCommand,
};

}  // namespace mendex
