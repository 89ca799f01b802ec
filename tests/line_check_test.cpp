// What a line that did nothing was: no log line at all, with what it probably meant, or a log
// line; and the fields that end in a space.
#include "run/line_check.h"

#include <gtest/gtest.h>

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
      {"\xEF\xBB\xBF"
       "brisk (A) lively",
       1,
       "a byte order mark (EF BB BF) begins the log, read as part of the headword; probably "
       "meant 'brisk (A) lively'"},
      // Past line 1 the same bytes are a headword's, however odd.
      {"\xEF\xBB\xBF"
       "brisk (A) lively",
       2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(notALogLine(c.line, c.number), c.why) << c.line;
}

TEST(LineCheck, NamesACodeWithNoSpaceAfterItAndWhatTheReplayTakes) {
  struct Case {
    std::string line, why;  // why empty: no such mistake
  };
  const std::vector<Case> cases = {
      {"Haus (A)Schloss",
       "no space after '(A)'; the synonym taken is 'chloss'; probably meant 'Haus (A) Schloss'"},
      {"Haus (D)Schloss [old]",
       "no space after '(D)'; the synonym taken is 'chloss'; probably meant "
       "'Haus (D) Schloss [old]'"},
      {"Haus (A)S", "no space after '(A)'; no synonym is taken; probably meant 'Haus (A) S'"},
      // A " [" before the code: the synonym runs to the end of the line.
      {"a [b (A)Schloss [x",
       "no space after '(A)'; the synonym taken is 'chloss [x'; probably meant "
       "'a [b (A) Schloss [x'"},
      {"Haus (A) Schloss", ""},
      {"Haus (A)", ""},
      {"Haus (*)x", ""},  // a new headword takes no synonym
      {"Haus (X)Schloss", ""},
      {"Haus(A)Schloss", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(codeSpacing(c.line), c.why) << c.line;
}

TEST(LineCheck, QuotesThroughTheCodePageWhenOneIsNamed) {
  CodePage cp850;
  const Status opened = cp850.open("CP850", "UTF-8");
  ASSERT_TRUE(opened.ok()) << opened.reason;
  const WordQuote quote{&cp850};
  // Größe in CP850: 47 72 94 E1 65.
  EXPECT_EQ(notALogLine("Gr\x94\xE1\x65(A)x", 3, quote),
            "no space before '(A)'; probably meant 'Größe (A) x'");
  EXPECT_EQ(codeSpacing("Gr\x94\xE1\x65 (A)Ma\xE1", quote),
            "no space after '(A)'; the synonym taken is 'aß'; probably meant 'Größe (A) Maß'");
  EXPECT_EQ(spacedFields("Gr\x94\xE1\x65 ", "", false, quote),
            "the headword 'Größe ' ends with a space");
  EXPECT_EQ(notALogLine("Gr\x94\xE1\x65(A)x", 3),
            "no space before '(A)'; probably meant 'Gr\x94\xE1\x65 (A) x'");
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
