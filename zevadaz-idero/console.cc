#include "console.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace zevadaz {

namespace {

// The prefix, the caller's format and the reset make up one line; the
// caller's text is a format, so a percent sign in it is a directive.
void line(const char* prefix, const char* format, va_list args) ZEVADAZ_PRINTF(2, 0);
void line(const char* prefix, const char* format, va_list args) {
  fputs(prefix, stdout);
  vfprintf(stdout, format, args);
  fputs("\033[0m\n", stdout);
  fflush(stdout);
}

}  // namespace

void infof(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line("\033[36m[..] ", format, args);
  va_end(args);
}

void okf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line("\033[1m\033[32m[OK] ", format, args);
  va_end(args);
}

void errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line("\033[33m[ERROR] ", format, args);
  va_end(args);
}

void writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fflush(stdout);
}

void waitForEnter() {
  fflush(stdout);
  char buf[2];
  while (read(STDIN_FILENO, buf, sizeof buf) < 0 && errno == EINTR) {
  }
}

void pause() {
  writef("Press Enter to exit...");
  waitForEnter();
}

}  // namespace zevadaz
