/* The floors of a mendex run, in plain C (no C++ runtime to load): the reads, writes and flushes
 * a commit cannot do without, and none of the replay's work.
 *   mendex_floor --journal        reads the four files, journals every byte of the three
 *                                 database files and writes them back whole: what a commit does
 *                                 when its write-back covers them all (the journaled floor)
 *   mendex_floor --changed PLAN   reads the four files, journals only the bytes the run changes
 *                                 and writes them back (joined across gaps under 4 KiB, as the
 *                                 commit writes them), appends each file's growth and cuts a file
 *                                 that shrinks, as PLAN says: what a commit of exactly the run's
 *                                 change does (the changed-bytes floor)
 * Both run in the database's directory and take the steps of mendex's commit: the journal made,
 * flushed, the directory flushed; each file written and flushed; the journal removed, the
 * directory flushed. Each file is read with one read into a buffer of its size (fstat), and what
 * is written comes from that buffer: the old bytes again over a changed range, and zeros (the
 * buffer's, past what the read filled) for the growth in place of the new entries; as many
 * bytes, in the same places, as such a commit writes.
 *
 * PLAN, as mendex_bench writes it (change_plan.h), is in native byte order: for each of
 * QUILLERY.DAT, QUILLERY.NDX and QUILLERY.SRT, its length after the run, the number of ranges to
 * journal, the number of ranges to write, then those ranges, each as its offset and its size,
 * all u64, all within the length before. */
#define _XOPEN_SOURCE 700 /* IOV_MAX */

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kFiles = 3 };
static const char* const kNames[kFiles] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};

struct Range {
  uint64_t offset, size;
};

/* A file's ranges to journal and its ranges to write back. */
struct Ranges {
  size_t count;
  const struct Range* at;
};

struct File {
  char* bytes;
  size_t size;  /* read: its length before */
  size_t after; /* its length after */
  struct Ranges journaled, written;
};

static int fail(const char* what) {
  perror(what);
  return 1;
}

/* Reads the file whole with one read into a buffer of its size, or of atLeast bytes when that is
 * more, the bytes past the file's zeros; 0 on success. */
static int readWhole(const char* name, size_t atLeast, char** bytes, size_t* size) {
  struct stat st;
  const int fd = open(name, O_RDONLY);
  if (fd < 0 || fstat(fd, &st) != 0) return fail(name);
  *size = (size_t)st.st_size;
  const size_t room = *size > atLeast ? *size : atLeast;
  *bytes = malloc(room > 0 ? room : 1);
  if (*bytes == NULL || read(fd, *bytes, *size) != (ssize_t)*size) return fail(name);
  memset(*bytes + *size, 0, room - *size);
  close(fd);
  return 0;
}

/* --changed: takes each file's length after and its ranges from the plan's bytes; 0 when they
 * are a plan's. */
static int takePlan(const char* plan, size_t planSize, struct File* files) {
  size_t at = 0;
  for (int i = 0; i < kFiles; ++i) {
    uint64_t head[3];
    if (planSize - at < sizeof head) return 1;
    memcpy(head, plan + at, sizeof head);
    at += sizeof head;
    if (head[1] > (planSize - at) / sizeof(struct Range) ||
        head[2] > (planSize - at) / sizeof(struct Range) - head[1])
      return 1;
    files[i].after = (size_t)head[0];
    files[i].journaled = (struct Ranges){(size_t)head[1], (const struct Range*)(plan + at)};
    at += files[i].journaled.count * sizeof(struct Range);
    files[i].written = (struct Ranges){(size_t)head[2], (const struct Range*)(plan + at)};
    at += files[i].written.count * sizeof(struct Range);
  }
  return at == planSize ? 0 : 1;
}

/* Whether every range lies within the file's length before. */
static int within(const struct File* f, struct Ranges ranges) {
  for (size_t r = 0; r < ranges.count; ++r)
    if (ranges.at[r].offset > f->size || ranges.at[r].size > f->size - ranges.at[r].offset)
      return 0;
  return 1;
}

/* Writes the original bytes of the files' ranges to journal, IOV_MAX ranges a call; 0 on
 * success. */
static int journalRanges(int journal, const struct File* files) {
  struct iovec parts[IOV_MAX];
  int count = 0;
  ssize_t pending = 0;
  for (int i = 0; i < kFiles; ++i)
    for (size_t r = 0; r < files[i].journaled.count; ++r) {
      const struct Range range = files[i].journaled.at[r];
      if (count == IOV_MAX) {
        if (writev(journal, parts, count) != pending) return 1;
        count = 0;
        pending = 0;
      }
      parts[count].iov_base = files[i].bytes + range.offset;
      parts[count++].iov_len = range.size;
      pending += (ssize_t)range.size;
    }
  return count > 0 && writev(journal, parts, count) != pending;
}

/* Writes a file's ranges and its growth back, cuts it when it shrinks, and flushes it; a file
 * the run leaves alone is not opened. */
static int writeBack(const char* name, const struct File* f) {
  if (f->written.count == 0 && f->after == f->size) return 0;
  const int fd = open(name, O_RDWR);
  if (fd < 0) return fail(name);
  for (size_t r = 0; r < f->written.count; ++r) {
    const struct Range range = f->written.at[r];
    if (pwrite(fd, f->bytes + range.offset, range.size, (off_t)range.offset) != (ssize_t)range.size)
      return fail(name);
  }
  if (f->after > f->size) {
    const size_t grown = f->after - f->size;
    if (pwrite(fd, f->bytes + f->size, grown, (off_t)f->size) != (ssize_t)grown) return fail(name);
  } else if (f->after < f->size && ftruncate(fd, (off_t)f->after) != 0) {
    return fail(name);
  }
  if (fsync(fd) != 0) return fail(name);
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  const int changed = argc == 3 && strcmp(argv[1], "--changed") == 0;
  if (!changed && !(argc == 2 && strcmp(argv[1], "--journal") == 0)) {
    fputs("usage: mendex_floor --journal | --changed PLAN\n", stderr);
    return 2;
  }
  struct File files[kFiles];
  memset(files, 0, sizeof files);
  char* plan = NULL;
  size_t planSize = 0;
  if (changed && readWhole(argv[2], 0, &plan, &planSize) != 0) return 1;
  if (changed && takePlan(plan, planSize, files) != 0) {
    fprintf(stderr, "%s: not a plan of three files' ranges\n", argv[2]);
    return 1;
  }
  struct Range whole[kFiles]; /* --journal: each file journaled and written whole */
  for (int i = 0; i < kFiles; ++i) {
    if (readWhole(kNames[i], files[i].after, &files[i].bytes, &files[i].size) != 0) return 1;
    if (!changed) {
      whole[i] = (struct Range){0, files[i].size};
      files[i].after = files[i].size;
      files[i].journaled = files[i].written = (struct Ranges){1, &whole[i]};
    }
    if (changed &&
        (!within(&files[i], files[i].journaled) || !within(&files[i], files[i].written))) {
      fprintf(stderr, "%s: a range past %s's end\n", argv[2], kNames[i]);
      return 1;
    }
  }
  char* log;
  size_t logSize;
  if (readWhole("QUILLERY.MOD", 0, &log, &logSize) != 0) return 1;

  const int dir = open(".", O_RDONLY | O_DIRECTORY);
  const int journal = open("QUILLERY.JNL", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (dir < 0 || journal < 0 || journalRanges(journal, files) != 0 || fsync(journal) != 0)
    return fail("QUILLERY.JNL");
  close(journal);
  if (fsync(dir) != 0) return fail(".");
  for (int i = 0; i < kFiles; ++i)
    if (writeBack(kNames[i], &files[i]) != 0) return 1;
  if (unlink("QUILLERY.JNL") != 0 || fsync(dir) != 0) return fail("QUILLERY.JNL");
  close(dir);
  for (int i = 0; i < kFiles; ++i) free(files[i].bytes);
  free(plan);
  /* What the log held, so that its read is part of the run's result. */
  const int written = write(1, logSize > 0 ? "1\n" : "0\n", 2) == 2;
  free(log);
  return written ? 0 : 1;
}
