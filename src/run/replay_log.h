// The replay of the log's lines, the hot path of a run: each line read and classified, its
// fields handed to the update (update/replay_line.h), and what came of it said on the console
// (a real run's progress message), counted for the summary, and written to the per-line report
// (run/line_report.h) when there is one.
#ifndef MENDEX_RUN_REPLAY_LOG_H_
#define MENDEX_RUN_REPLAY_LOG_H_

#include <string_view>

#include "run/line_report.h"
#include "run/run_state.h"

namespace mendex {

// Replays one log line against state's database, as a line of the log is replayed.
LineReport replayLine(RunState& state, std::string_view line);

// Replays the log lines of state.log against state's database.
void replayLog(RunState& state);

}  // namespace mendex

#endif  // MENDEX_RUN_REPLAY_LOG_H_
