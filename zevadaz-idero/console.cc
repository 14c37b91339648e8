#include "console.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "process.h"
#include "record.h"

namespace zevadaz {

namespace {

// Read at each use: cheap, and a test may change it.
const char* code(const char* text) {
  const char* noColor = getenv("NO_COLOR");
  return noColor && *noColor ? "" : text;
}

std::string& lastError() {
  static std::string text;
  return text;
}

// The prefix, the caller's format and the reset make up one line; the
// caller's text is a format, so a percent sign in it is a directive. The
// line goes into the run's record too, without its colours, its addresses
// as their hosts (an error may quote the client's words, a sign-in link
// among them).
std::string formatted(const char* format, va_list args) ZEVADAZ_PRINTF(1, 0);
std::string formatted(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return "";
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

// Returns the line without its colours.
std::string line(const char* color, const char* tag, const char* format, va_list args) ZEVADAZ_PRINTF(3, 0);
std::string line(const char* color, const char* tag, const char* format, va_list args) {
  std::string text = formatted(format, args);
  fputs(color, stdout);
  fputs(tag, stdout);
  fputs(text.c_str(), stdout);
  // A line without colour needs no reset.
  fputs(*color ? colorReset() : "", stdout);
  fputs("\n", stdout);
  fflush(stdout);
  recordf("shown: %s%s", tag, addressesAsHosts(text).c_str());
  return tag + text;
}

}  // namespace

const char* colorBold() { return code("\033[1m"); }
const char* colorGreen() { return code("\033[32m"); }
const char* colorCyan() { return code("\033[36m"); }
const char* colorYellow() { return code("\033[33m"); }
const char* colorReset() { return code("\033[0m"); }

void infof(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line(colorCyan(), "[..] ", format, args);
  va_end(args);
}

void okf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string color = std::string(colorBold()) + colorGreen();
  line(color.c_str(), "[OK] ", format, args);
  va_end(args);
}

void errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lastError() = line(colorYellow(), "[ERROR] ", format, args);
  va_end(args);
}

const std::string& lastErrorLine() { return lastError(); }

void plainf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line("", "", format, args);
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
  // Meanwhile what was left to run on its own (the browser's "open") is
  // reaped once it has ended, not left a zombie for as long as this waits.
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  for (int ready; (ready = poll(&in, 1, 200)) == 0 || (ready < 0 && errno == EINTR);) reapDetached();
  char buf[2];
  while (read(STDIN_FILENO, buf, sizeof buf) < 0 && errno == EINTR) {
  }
}

void pause() {
  writef("Press Enter to exit...");
  waitForEnter();
}

}  // namespace zevadaz
