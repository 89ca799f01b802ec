// quillery-db's command line: the options before the command, the command, and its own options,
// each read against its declaration; quillery-db's help and each command's, made from the
// declarations. The commands themselves live in a file each (quillery_db/dump.h, ...).
#ifndef MENDEX_QUILLERY_DB_DB_TOOL_H_
#define MENDEX_QUILLERY_DB_DB_TOOL_H_

#include <string>
#include <vector>

#include "base/file_layer.h"

namespace mendex {

// The whole command; returns the exit code. Writers write through files.
int runDbTool(const std::vector<std::string>& args);
int runDbTool(const std::vector<std::string>& args, FileLayer& files);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DB_TOOL_H_
