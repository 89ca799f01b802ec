#include "undo_fixture.h"

#include <vector>

#include "base/checksum.h"
#include "storage/commit.h"
#include "storage/saved_journal.h"

namespace mendex::testing {

using namespace journal;

std::string describeRecord(const std::map<std::string, std::string>& files) {
  const auto it = files.find(kUndoFileName);
  if (it == files.end()) return "no record";
  const std::vector<uint8_t> j(it->second.begin(), it->second.end());
  SavedFiles saved;
  SavedLog log;
  SavedAfter after;
  if (parseJournal(j, saved, &log, &after) != JournalForm::kComplete || !after.present)
    return "damaged record";
  std::string differ;
  auto check = [&](const char* name, bool there, uint64_t length, uint64_t from, uint32_t crc) {
    const auto f = files.find(name);
    const bool is = f != files.end();
    if (is != there ||
        (there && (f->second.size() != length ||
                   crc32c(0, f->second.data() + from, f->second.size() - from) != crc)))
      differ += std::string(" ") + name;
  };
  const char* const names[] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};
  for (int i = 0; i < 3; ++i)
    check(names[i], saved[size_t(i)].kind != kRemoved, after.head.files[size_t(i)].length, 0,
          after.head.files[size_t(i)].checksum);
  if (log.present)
    check(kLogFileName, log.kind != kLogRemoved, after.head.logLength, after.head.logFrom,
          after.head.logChecksum);
  return "record of '" + after.command + "', " +
         (differ.empty() ? "matching" : "not matching:" + differ);
}

std::map<std::string, std::string> withRecordDescribed(std::map<std::string, std::string> files) {
  if (files.count(kUndoFileName) != 0) files[kUndoFileName] = describeRecord(files);
  return files;
}

}  // namespace mendex::testing
