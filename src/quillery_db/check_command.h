// The check command's declaration: its option and its help (what it runs is
// quillery_db/check.h's checkCommand).
#ifndef MENDEX_QUILLERY_DB_CHECK_COMMAND_H_
#define MENDEX_QUILLERY_DB_CHECK_COMMAND_H_

#include "quillery_db/tool.h"

namespace mendex {

// -v, --verbose: list the one-way links too.
extern const Option kCheckVerbose;

extern const Command kCheckCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_CHECK_COMMAND_H_
