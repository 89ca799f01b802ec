// mendex: replays the thesaurus customisations of QUILLERY.MOD into the thesaurus database in
// the current directory. It takes no arguments.
#include "run/run_driver.h"

int main() {
  mendex::ensureStandardStreams();
  mendex::RunState state;
  mendex::initConsole(state.console);
  return mendex::runMaintenance(state);
}
