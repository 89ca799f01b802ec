/* mendex_launch: runs one program in a directory as the benchmark times it, and prints its exit
 * status, its wall-clock seconds, its processor seconds (user and system), its minor page faults
 * and its peak resident set in KiB:
 *   mendex_launch DIR PROGRAM [ARG...]   prints "EXIT SECONDS CPU MINFLT MAXRSS" and a newline
 * The program runs in DIR, in a session of its own, with DIR/.answer as its standard input,
 * /dev/null as its standard output and DIR/.err as its standard error; EXIT is -1 when it did
 * not exit.
 * The program is forked from this small process rather than from the benchmark's runner: a
 * child's peak resident set (ru_maxrss) counts the pages of the process it was forked from, up
 * to its exec, and its page faults those it takes before its exec; here both are a few. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: mendex_launch DIR PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(argv[1]) != 0) _exit(127);
    const int in = open(".answer", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    close(in);
    close(out);
    close(err);
    setsid();
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    perror("mendex_launch");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  printf("%d %.9f %.6f %ld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, cpu,
         usage.ru_minflt, usage.ru_maxrss);
  return 0;
}
