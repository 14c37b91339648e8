// measure REPORT COMMAND [ARGS...]: runs COMMAND and writes its wall time,
// CPU time (user + system) and peak resident memory to the file REPORT as
// "wall_seconds cpu_seconds peak_bytes". A small launcher of its own keeps
// the peak memory of the measuring program (which an exec can inherit in
// the child's figure) out of the result.
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s REPORT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    perror(argv[2]);
    return 127;
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
#ifdef __APPLE__
  long long peak = usage.ru_maxrss;  // bytes
#else
  long long peak = usage.ru_maxrss * 1024LL;  // KiB
#endif
  FILE* report = fopen(argv[1], "w");
  if (!report) return 126;
  fprintf(report, "%.6f %.6f %lld\n", (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
          usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
          peak);
  fclose(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
