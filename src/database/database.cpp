#include "database/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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


void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength) {
  uint8_t b[kIndexRecordSize];
  encodeIndexRecord({position, uint8_t(headwordLength), uint8_t(entryLength)}, b);
  writeAt(db.index, indexRecordOffset(n), b, kIndexRecordSize);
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
