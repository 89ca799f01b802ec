// quillery-db-serve's program, as `quillery-db serve` runs it: its options read, the database's
// directory opened as the session (web/session.h), the URL printed, and the page served
// (web/server.h) until Ctrl-C or SIGTERM, the requests under way finished first. The program's
// main is this function alone, so that a test can run the very program with its writers writing
// through a file layer of its own.
#ifndef MENDEX_WEB_PROGRAM_H_
#define MENDEX_WEB_PROGRAM_H_

#include "base/file_layer.h"

namespace mendex::web {

// Runs the program on argv (argv[0] its name, then the options); the requests' writers write
// through files when given (null: the system's calls). The exit code.
int serveProgram(int argc, char** argv, FileLayer* files = nullptr);

}  // namespace mendex::web

#endif  // MENDEX_WEB_PROGRAM_H_
