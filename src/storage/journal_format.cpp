/*
 * Finishes a journal in place once its parts are appended.
 */
#include "storage/journal_format.h"

#include "base/checksum.h"

namespace mendex::journal {

void seal(std::vector<uint8_t>& j) {
  Header header = Header::decode(j.data());
  header.bodyLength = j.size() - Header::kSize;
  // Comes before the checksum, which covers this length too.
  rewrite(j, 0, header);
  append(j, Trailer{crc32c(0, j.data(), j.size())});
}

}  // namespace mendex::journal
