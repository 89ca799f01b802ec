// The floor of a mendex run: read the four files whole and write the three database files back
// whole, with the same flushes as mendex's commit (journal, directory, each file, directory).
//   mendex_floor             the journal is empty
//   mendex_floor --journal   the journal holds every byte of the three files, as a commit's does
//                            when its write-back covers them all
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

static std::string readAll(const char* name) {
  std::string s;
  int fd = open(name, O_RDONLY);
  if (fd < 0) return s;
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  close(fd);
  return s;
}

int main(int argc, char** argv) {
  const bool journalAll = argc > 1 && std::string(argv[1]) == "--journal";
  const char* names[] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};
  std::string files[3];
  for (int i = 0; i < 3; ++i) files[i] = readAll(names[i]);
  std::string log = readAll("QUILLERY.MOD");
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  int journal = open("QUILLERY.JNL", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (dir < 0 || journal < 0) return 1;
  for (int i = 0; i < 3 && journalAll; ++i)
    if (write(journal, files[i].data(), files[i].size()) != ssize_t(files[i].size())) return 1;
  fsync(journal);
  close(journal);
  fsync(dir);
  for (int i = 0; i < 3; ++i) {
    int fd = open(names[i], O_RDWR);
    if (fd < 0 || pwrite(fd, files[i].data(), files[i].size(), 0) != ssize_t(files[i].size()))
      return 1;
    fsync(fd);
    close(fd);
  }
  unlink("QUILLERY.JNL");
  fsync(dir);
  close(dir);
  std::printf("%zu\n", log.size() > 0 ? size_t(1) : size_t(0));
  return 0;
}
