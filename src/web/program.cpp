#include "web/program.h"

#include <getopt.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "web/access.h"
#include "web/server.h"
#include "web/session.h"

namespace mendex::web {

namespace {

constexpr char kUsage[] =
    "usage: quillery-db serve [-C DIR] [--charset NAME] [--port N] [--listen ADDR] [--read-only]\n"
    "                         [--no-log]\n";

int usage(Tool& tool, const std::string& message) {
  return fail(tool, "serve: " + message + " (see quillery-db serve --help)");
}

// Reads argv into options; -1 when they are sound, else the exit code.
int readOptions(Tool& tool, int argc, char** argv, ServeOptions& options) {
  enum { kCharset = 1000, kPort, kListen, kReadOnly, kNoLog };
  const option longOptions[] = {{"charset", required_argument, nullptr, kCharset},
                                {"port", required_argument, nullptr, kPort},
                                {"listen", required_argument, nullptr, kListen},
                                {"read-only", no_argument, nullptr, kReadOnly},
                                {"no-log", no_argument, nullptr, kNoLog},
                                {"help", no_argument, nullptr, 'h'},
                                {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    const int previous = optind;
    const int c = getopt_long(argc, argv, ":C:h", longOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'C':
        options.dir = optarg;
        break;
      case 'h':
        writeOut(tool.console, kUsage);
        return finishOutput(tool, kExitOk);
      case kCharset:
        options.hasCharset = true;
        options.charset = optarg;
        break;
      case kPort: {
        char* end = nullptr;
        const long port = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || port < 0 || port > 65535)
          return usage(tool, "--port takes a port number (0 to 65535)");
        options.port = int(port);
        break;
      }
      case kListen:
        options.listen = optarg;
        break;
      case kReadOnly:
        options.readOnly = true;
        break;
      case kNoLog:
        options.noLog = true;
        break;
      default:
        return usage(tool, optionProblem(c, argv, optind, previous));
    }
  }
  if (optind < argc) return usage(tool, "serve takes no arguments");
  return -1;
}

}  // namespace

int serveProgram(int argc, char** argv, FileLayer* files) {
  ensureStandardStreams();
  // Four malloc arenas for all the threads: glibc's default (eight a core) gives each request
  // thread one of its own that keeps its freed memory apart (150 MiB under load); two leave the
  // threads waiting on each other's malloc (reads' p99 twice as long). And the database's
  // images, a snapshot's, each in memory of its own that goes back to the system when freed:
  // the threshold glibc raises by itself left them scattered through the arenas (75 MiB).
  mallopt(M_ARENA_MAX, 4);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // The ending signals are waited for by the main thread alone: every thread made from here on
  // has them blocked, and a commit under way finishes before the server stops.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : kEndingSignals) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Tool tool;
  initConsole(tool.console);
  ServeOptions options;
  if (int code = readOptions(tool, argc, argv, options); code >= 0) return code;
  Session session;
  int code = kExitOk;
  if (!openSession(session, options, tool, code)) return code;
  session.files = files;
  std::string token;
  if (Status s = newToken(token); !s.ok()) return fail(tool, "serve: " + s.reason);
  Server server(session, token);
  if (Status s = server.bind(); !s.ok()) return fail(tool, "serve: " + s.reason);
  if (!options.listen.empty() && !isLoopback(options.listen) && options.listen != "localhost")
    writeErrLine(tool.console, "quillery-db: warning: serving on " + options.listen +
                                   ", not this machine alone: anyone who can reach it and has "
                                   "the URL can read " +
                                   (options.readOnly ? "" : "and edit ") + "the database");
  writeOut(tool.console, std::string("quillery-db: serving ") + kEntryFileName + " in " +
                             session.absDir + " at " + server.url() + " (Ctrl-C stops)\n");
  if (finishOutput(tool, kExitOk) != kExitOk) return kExitTrouble;

  std::thread serving([&] {
    server.run();
    kill(getpid(), SIGTERM);  // the listeners ended: wake the wait below, if it still waits
  });
  int signal = 0;
  sigwait(&ending, &signal);
  server.stop();
  serving.join();
  return kExitOk;
}

}  // namespace mendex::web
