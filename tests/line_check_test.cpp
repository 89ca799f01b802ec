// What a line that did nothing was: no log line at all, with what it probably meant, or a log
// line; and the fields that end in a space.
#include <gtest/gtest.h>

#include "update/line_check.h"

namespace mendex {
namespace {

TEST(LineCheck, NamesWhatIsNoLogLineAndWhatItProbablyMeant) {
  struct Case {
    std::string line;
    int64_t number;
    std::string why;  // empty: a log line
  };
  const std::string forms =
      "a log line is 'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)'";
  const std::vector<Case> cases = {
      {"brisk (A) lively", 3, ""},
      {"brisk (D) lively [note]", 3, ""},
      {"zestful (*)", 3, ""},
      {"brisk (A) ", 3, ""},  // an empty target is the replay's to judge
      {"", 3, ""},            // an empty line, as a DOS text's final Ctrl-Z leaves it
      {"brisk (a) nippy", 3,
       "'a' is not an action code; codes are A, D and *; probably meant 'brisk (A) nippy'"},
      {"brisk (d) nippy", 3,
       "'d' is not an action code; codes are A, D and *; probably meant 'brisk (D) nippy'"},
      {"brisk (X) nippy", 3, "'X' is not an action code; codes are A, D and *"},
      {"brisk(A)quick", 3, "no space before '(A)'; probably meant 'brisk (A) quick'"},
      {"brisk(*)", 3, "no space before '(*)'; probably meant 'brisk (*)'"},
      {"brisk", 3, "no ' (' before an action code: " + forms},
      {"brisk (", 3, "no action code after ' (': " + forms},
      {"brisk (A", 3, "no ')' after the action code 'A'"},
      {"brisk (A] x", 3, "no ')' after the action code 'A'"},
      {"\x1A", 3, "it holds a Ctrl-Z, the end of a DOS text, where no log line has one"},
      {"brisk (A) \x1A", 3, "it holds a Ctrl-Z, the end of a DOS text, where no log line has one"},
      {"\xEF\xBB\xBF" "brisk (A) lively", 1,
       "a byte order mark (EF BB BF) begins the log, read as part of the headword; probably "
       "meant 'brisk (A) lively'"},
      // Past line 1 the same bytes are a headword's, however odd.
      {"\xEF\xBB\xBF" "brisk (A) lively", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(notALogLine(c.line, c.number), c.why) << c.line;
}

TEST(LineCheck, NamesFieldsThatEndInASpace) {
  EXPECT_EQ(spacedFields("brisk", "peppy ", true), "the synonym 'peppy ' ends with a space");
  EXPECT_EQ(spacedFields("brisk ", "peppy ", true),
            "the headword 'brisk ' ends with a space; the synonym 'peppy ' ends with a space");
  EXPECT_EQ(spacedFields("brisk ", "", false), "the headword 'brisk ' ends with a space");
  EXPECT_EQ(spacedFields("brisk", "peppy", true), "");
  EXPECT_EQ(spacedFields(" brisk", "", false), "");  // a leading space is the headword's own
}

}  // namespace
}  // namespace mendex
