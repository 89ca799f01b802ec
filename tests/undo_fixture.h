// What tests of the writers say of the undo record (QUILLERY.UND) a commit leaves: its bytes
// differ from one run to another (the time, the identities of the files made), so a directory's
// files are compared with the record's bytes replaced by what it says: the command it names,
// and whether what it says the files are after its commit is what the directory holds.
#ifndef MENDEX_TESTS_UNDO_FIXTURE_H_
#define MENDEX_TESTS_UNDO_FIXTURE_H_

#include <map>
#include <string>

namespace mendex::testing {

// "record of 'COMMAND', matching" when the record's AfterHead (and log part) give exactly the
// database files and the log of files; else "record of 'COMMAND', not matching: NAME ..." naming
// each that differs; "damaged record" when it does not parse as one.
std::string describeRecord(const std::map<std::string, std::string>& files);

// files with the record's bytes, when there is one, replaced by describeRecord's description.
std::map<std::string, std::string> withRecordDescribed(std::map<std::string, std::string> files);

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_UNDO_FIXTURE_H_
