// The escapes of quillery-db's dump format, which also quote outside text in reports and
// messages: bytes stand as they are except backslash, TAB, LF, CR and the other control bytes
// (0x00-0x1F, 0x7F), written \\ \t \n \r and \xNN (upper-case hex digits).
#ifndef MENDEX_BASE_ESCAPE_H_
#define MENDEX_BASE_ESCAPE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace mendex {

// Appends field to out, escaped.
void appendEscaped(std::string& out, std::string_view field);

// Undoes appendEscaped; false on a malformed escape.
bool unescapeField(std::string_view field, std::string& out);

// field as a message quotes it: escaped, and cut after kShownBytes bytes (never inside an escape)
// with "..." after it, so that no field makes a long message.
inline constexpr size_t kShownBytes = 80;
std::string shown(std::string_view field);

// field shown, between single quotes: how a message names outside text.
std::string quoted(std::string_view field);

// What a usage message says when getopt_long answered c (':' for a missing argument, else '?')
// on argv, with optind as it left it and previous as it was before the call: "option 'X' needs
// an argument", "option 'X' takes no argument" or "unknown option 'X'", X as the user wrote it
// (a short option alone, a long one up to any '=').
std::string optionProblem(int c, char* const* argv, int optind, int previous);

}  // namespace mendex

#endif  // MENDEX_BASE_ESCAPE_H_
