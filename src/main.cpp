// mendex: replays the thesaurus customisations of QUILLERY.MOD into the thesaurus database in
// the current directory (see run/run_driver.h and mendex --help).
#include "run/run_driver.h"

int main(int argc, char** argv) {
  mendex::ensureStandardStreams();
  mendex::RunState state;
  mendex::initConsole(state.console);
  int code = 0;
  if (mendex::parseArguments(argc, argv, state, code)) code = mendex::runMaintenance(state);
  return mendex::finishProgram(state, code);
}
