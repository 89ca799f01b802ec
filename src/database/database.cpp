#include "database/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>

namespace mendex {

static bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string resolveName(const std::string& dir, std::string_view name) {
  std::string exact = dir + "/" + std::string(name);
  struct stat st;
  if (stat(exact.c_str(), &st) == 0) return exact;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  int matches = 0;
  while (dirent* e = readdir(d)) {
    if (equalsIgnoringAsciiCase(e->d_name, name)) {
      ++matches;
      found = dir + "/" + e->d_name;
    }
  }
  closedir(d);
  return matches == 1 ? found : std::string();
}

static Status openImage(FileImage& image, const std::string& dir) {
  image.path = resolveName(dir, image.name);
  if (image.path.empty()) return Status::Error(image.name, ENOENT);
  image.fd = open(image.path.c_str(), O_RDWR | O_CLOEXEC);
  if (image.fd < 0) return Status::Error(image.name, errno);
  return Status::Ok();
}

Status openDatabase(Database& db, const std::string& dir) {
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) {
    Status s = openImage(*image, dir);
    if (!s.ok) return s;
  }
  return Status::Ok();
}

int lockDatabase(Database& db) {
  while (flock(db.entries.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Status readDatabase(Database& db) {
  // Room for all the growth the format allows, so that appends never move an image: capacity
  // that is never written costs address space, not memory.
  const size_t room[] = {size_t(kMaxEntryPosition) + 2 * kMaxEntryLength,
                         size_t(kMaxHeadwords + 1) * kIndexRecordSize,
                         size_t(kMaxHeadwords + 1) * kSortSlotSize};
  FileImage* images[] = {&db.entries, &db.index, &db.sort};
  for (int i = 0; i < 3; ++i) {
    Status s = loadImage(*images[i], room[i]);
    if (!s.ok) return s;
  }
  int64_t count = imageSize(db.sort) / kSortSlotSize;
  db.headwordCount = count > INT32_MAX / 2 ? INT32_MAX / 2 : int32_t(count);
  return Status::Ok();
}

void closeDatabase(Database& db) {
  for (FileImage* image : {&db.entries, &db.index, &db.sort}) {
    if (image->fd >= 0) close(image->fd);
    image->fd = -1;
  }
}


// Watches the headword texts of the whole index records that have a byte in [begin, end).
static void watchRecordTexts(Database& db, int64_t begin, int64_t end) {
  const ImageView index(db.index);
  for (int64_t at = begin < 0 ? 0 : begin / kIndexRecordSize * kIndexRecordSize; at < end;
       at += kIndexRecordSize) {
    if (!index.holds(at, kIndexRecordSize)) break;
    const IndexRecord r = decodeIndexRecord(index.data + at);
    watchBytes(db.entries, int64_t(r.position) - 1, r.headwordLength);
  }
}

void watchHeadwords(Database& db) {
  clearWatch(db.entries);
  watchRecordTexts(db, 0, imageSize(db.index));
  db.watch = {db.entries.generation, db.index.generation, db.index.writes};
}

// Whether the n bytes at entry positions a and b read the same, space filling included.
static bool sameEntryText(const Database& db, uint32_t a, uint32_t b, size_t n) {
  if (a == b || n == 0) return true;
  const int64_t x = int64_t(a) - 1, y = int64_t(b) - 1;
  return holds(db.entries, x, n) && holds(db.entries, y, n) &&
         std::memcmp(db.entries.bytes.data() + x, db.entries.bytes.data() + y, n) == 0;
}

void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength) {
  const IndexRecord record{position & kMaxEntryPosition, uint8_t(headwordLength),
                           uint8_t(entryLength)};
  uint8_t b[kIndexRecordSize];
  encodeIndexRecord(record, b);
  const int64_t at = indexRecordOffset(n);
  // A record repointed to a copy of its entry keeps its headword text, and with it every
  // lookup's outcome.
  bool sameText = false;
  if (holds(db.index, at, kIndexRecordSize)) {
    const IndexRecord old = decodeIndexRecord(db.index.bytes.data() + at);
    sameText = old.headwordLength == record.headwordLength &&
               sameEntryText(db, old.position, record.position, record.headwordLength);
  }
  const bool watchComplete = headwordWatchComplete(db);
  const int64_t oldSize = imageSize(db.index);
  const uint64_t writes = db.index.writes;
  writeAt(db.index, at, b, kIndexRecordSize);
  if (db.index.writes == writes) return;  // the same bytes, or nowhere
  if (sameText) ++db.sameTextIndexWrites;
  if (watchComplete) {
    // The record itself, and a record the zero-filled gap has made whole.
    if (at < oldSize)
      watchBytes(db.entries, int64_t(record.position) - 1, record.headwordLength);
    else
      watchRecordTexts(db, oldSize, at + kIndexRecordSize);
    db.watch.indexWrites = db.index.writes;
  }
}


void writeEntryBytes(Database& db, int64_t position, std::string_view bytes) {
  writeAt(db.entries, position - 1, bytes.data(), bytes.size());
}


std::string_view trimmedText(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return text.substr(0, n);
}

}  // namespace mendex
