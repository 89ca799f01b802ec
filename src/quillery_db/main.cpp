// quillery-db: see, check, build and compact the thesaurus database in the current directory.
#include <string>
#include <vector>

#include "console/console.h"
#include "quillery_db/db_tool.h"

int main(int argc, char** argv) {
  mendex::ensureStandardStreams();
  std::vector<std::string> args(argv + 1, argv + argc);
  return mendex::runDbTool(args);
}
