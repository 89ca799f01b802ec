// The signals that end the program: whatever holds the terminal or the files in a state of its
// own puts them back (or holds these off) for each of them.
#ifndef MENDEX_BASE_SIGNALS_H_
#define MENDEX_BASE_SIGNALS_H_

#include <csignal>

namespace mendex {

inline constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

}  // namespace mendex

#endif  // MENDEX_BASE_SIGNALS_H_
