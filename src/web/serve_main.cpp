// quillery-db-serve, which `quillery-db serve` runs: the database of a directory served as a web
// page on this machine until Ctrl-C or SIGTERM (web/program.h). A program of its own, linked
// with the HTTP library and the C++ runtime it needs, so that quillery-db's other commands load
// neither.
#include "web/program.h"

int main(int argc, char** argv) { return mendex::web::serveProgram(argc, argv); }
