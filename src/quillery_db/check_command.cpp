// The check command's declaration, from which its help is made.
#include "quillery_db/check_command.h"

#include "quillery_db/check.h"

namespace mendex {

// Describes check as data: its option, the long help text, and the Command that ties both to
// checkCommand, which does the work. Both objects are const yet visible to other sources, because
// the included header declares them extern. kCheckVerbose stands above the Command that uses it,
// so it is initialised first.
const Option kCheckVerbose{.name = "verbose", .letter = 'v', .help = "list the one-way links too"};

// The figures and names here are typed out by hand: 100 repeats kFewHeadwordsFree and the code
// pages repeat candidateCodePages, so a change to either needs the same change here.
constexpr char kCheckAbout[] =
    "Verifies the sort file (even length, at most 16383 slots, each record once, headwords in\n"
    "ascending order), the index file (a record for every slot) and every entry (inside the\n"
    "entry file, its length at least its headword's with an even reference part, references\n"
    "empty or naming a record). Warns of empty reference slots between used ones, more than 40\n"
    "references, empty headwords, headwords with leading or trailing spaces or control bytes,\n"
    "headwords that list themselves, headwords listed twice or that differ only in case, fewer\n"
    "than 100 headwords free, and with a code page words whose bytes are not valid in it and\n"
    "non-ASCII headwords that mostly do not read as words in it (naming which of CP437, CP850,\n"
    "CP852, CP866, CP1250, CP1251, CP1252, ISO-8859-1 and UTF-8 they read in); counts the\n"
    "one-way links (A lists B, B does not list A). Exit 0 with a summary line when sound, 1\n"
    "when any fault was found.\n";

const Command kCheckCommand{
    .name = "check",
    .usage = {{kCheckVerbose, kCharsetOption}},
    .about = kCheckAbout,
    .options = {&kCheckVerbose},
    .column = 17,
    .dirHelp = "the database in DIR",
    .summaries = {"verify the format and warn of likely mistakes"},
    .run = checkCommand,
};

}  // namespace mendex
