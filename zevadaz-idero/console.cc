#include "console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>  // TIOCGWINSZ, on macOS and Linux alike
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "descriptor.h"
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

// The caller's text, "" when it cannot be formatted.
std::string formatted(const char* format, va_list args) ZEVADAZ_PRINTF(1, 0);
std::string formatted(const char* format, va_list args) { return vformatted(format, args).value_or(""); }

// The line ends written on standard output so far.
size_t rowCount = 0;

// Whether the last text written left a line unfinished (a wait's dots).
volatile sig_atomic_t midLine = 0;

void countRows(const std::string& text) {
  rowCount += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty()) midLine = text.back() != '\n';
}

// Lines held back (holdLines), and the same as one text a signal handler can
// write: its bytes are in place before its length counts them.
bool holding = false;
std::vector<HeldLine>& heldLines() {
  static std::vector<HeldLine> lines;
  return lines;
}
char heldText[16384];
volatile sig_atomic_t heldLength = 0;

void hold(const std::string& written, const std::string& plain) {
  heldLines().push_back({written, plain});
  std::string text = fittedTo(STDOUT_FILENO, written);
  size_t at = static_cast<size_t>(heldLength);
  if (at + text.size() > sizeof heldText) return;
  memcpy(heldText + at, text.data(), text.size());
  heldLength = static_cast<sig_atomic_t>(at + text.size());
}

// Writes `text` (lines, or a prompt without a line end) fitted to the terminal.
void show(const std::string& text) {
  std::string fitted = fittedTo(STDOUT_FILENO, text);
  fputs(fitted.c_str(), stdout);
  fflush(stdout);
  countRows(fitted);
}

// The prefix, the caller's format and the reset make up one line; the
// caller's text is a format, so a percent sign in it is a directive. The
// line goes into the run's record too, without its colours, its addresses
// as their hosts (an error may quote the client's words, a sign-in link
// among them). Returns the line without its colours.
std::string line(const char* color, const char* tag, const char* format, va_list args) ZEVADAZ_PRINTF(3, 0);
std::string line(const char* color, const char* tag, const char* format, va_list args) {
  std::string text = formatted(format, args);
  // A line without colour needs no reset.
  std::string written = color + (tag + text) + (*color ? colorReset() : "") + "\n";
  if (holding)
    hold(written, tag + text);
  else
    show(written);
  recordf("shown: %s%s", tag, addressesAsHosts(text).c_str());
  return tag + text;
}

// The length of the terminal control sequence ("ESC [ ... final") at `at`, or 0.
size_t controlLength(const std::string& text, size_t at) {
  if (text.compare(at, 2, "\033[") != 0) return 0;
  size_t end = at + 2;
  while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
  return std::min(end + 1, text.size()) - at;
}

}  // namespace

size_t columns(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t skip = controlLength(text, i)) {
      i += skip;
      continue;
    }
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++n;
    ++i;
  }
  return n;
}

int terminalWidth(int fd) {
  struct winsize size;
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int terminalHeight(int fd) {
  struct winsize size;
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

size_t rowsOf(const std::string& line, int width) {
  if (width < kNarrowestWrapped) return 1;
  std::string shown = wrapped(line, width);
  return 1 + static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n'));
}

std::string wrapped(const std::string& line, int width) {
  // The prefix: leading spaces and a tag, among the codes that colour them.
  size_t at = 0, indent = 0;
  auto skipControls = [&] {
    while (size_t n = controlLength(line, at)) at += n;
  };
  skipControls();
  while (at < line.size() && line[at] == ' ') {
    ++at;
    ++indent;
    skipControls();
  }
  // A list's item ("  - ") continues under its text too.
  for (const char* tag : {"[..] ", "[OK] ", "[ERROR] ", "- "})
    if (line.compare(at, strlen(tag), tag) == 0) {
      at += strlen(tag);
      indent += strlen(tag);
      break;
    }
  std::string out = line.substr(0, at);
  const size_t room = static_cast<size_t>(width > 0 ? width : 0);
  size_t used = indent;
  bool hasWord = false;  // on the current line
  while (at < line.size()) {
    size_t wordStart = std::min(line.find_first_not_of(' ', at), line.size());
    std::string gap = line.substr(at, wordStart - at);
    size_t wordEnd = std::min(line.find(' ', wordStart), line.size());
    std::string word = line.substr(wordStart, wordEnd - wordStart);
    at = wordEnd;
    size_t wordColumns = columns(word);
    if (wordColumns == 0 || !hasWord || used + gap.size() + wordColumns <= room) {
      // Spaces before nothing visible (the line's end, a colour's end) take
      // what room there is, and no more.
      if (wordColumns == 0) gap.resize(std::min(gap.size(), room > used ? room - used : 0));
      out += gap;
      out += word;
      used += gap.size() + wordColumns;
    } else {
      out += '\n';
      out.append(indent, ' ');
      out += word;
      used = indent + wordColumns;
    }
    hasWord = hasWord || wordColumns > 0;
  }
  return out;
}

std::string fittedTo(int fd, const std::string& text) {
  int width = terminalWidth(fd);
  if (width < kNarrowestWrapped) return text;
  std::string out;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    out += wrapped(text.substr(start, end - start), width);
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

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

void hintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  show(formatted(format, args) + "\n");
  va_end(args);
}

void promptf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  show(formatted(format, args));
  va_end(args);
}

void writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  fputs(text.c_str(), stdout);
  fflush(stdout);
  countRows(text);
}

void blankLine() {
  if (holding)
    hold("\n", "");
  else
    writef("\n");
}

size_t rowsWritten() { return rowCount; }

void holdLines() { holding = true; }

std::vector<HeldLine> takeHeldLines() {
  holding = false;
  heldLength = 0;
  std::vector<HeldLine> lines;
  lines.swap(heldLines());
  return lines;
}

void writeHeldLine(const HeldLine& line) { show(line.written); }

bool showHeldLinesNow() {
  size_t length = static_cast<size_t>(heldLength);
  if (length > 0 && midLine) writeAll(STDOUT_FILENO, "\n", 1);
  writeAll(STDOUT_FILENO, heldText, length);
  return length > 0;
}

namespace {

// Whether standard input was a terminal at the start (and the controlling
// terminal of this session), and what to do once it has gone away.
bool inputWasTerminal = false;
bool inputWasControllingTerminal = false;
void (*terminalGoneAction)() = nullptr;

// Whether standard input, a terminal at the start, has gone away, after a
// read that gave `n` (errno `error`). A closed window's terminal fails the
// read with EIO, or reads as the end of input and then no longer answers as
// a terminal, nor opens as this session's own. Ctrl-D in a live window is
// an end of input too, and its terminal still answers: that is Enter, however
// quickly it comes again.
bool terminalGone(ssize_t n, int error) {
  if (!inputWasTerminal) return false;
  if (n < 0) return error == EIO;
  struct termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return true;
  if (!inputWasControllingTerminal) return false;
  Descriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  return !tty.valid();
}

}  // namespace

void rememberTerminalInput() {
  inputWasTerminal = isatty(STDIN_FILENO);
  inputWasControllingTerminal = inputWasTerminal && tcgetsid(STDIN_FILENO) == getsid(0);
}

void whenTerminalGone(void (*action)()) { terminalGoneAction = action; }

void waitForEnter() {
  fflush(stdout);
  // An Enter pressed while the program was busy was meant for an earlier
  // moment, not for this question.
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
  // Meanwhile what was left to run on its own (the browser's "open") is
  // reaped once it has ended, not left a zombie for as long as this waits.
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  // A byte at a time: what follows the line end is for the next question.
  for (;;) {
    for (int ready; (ready = poll(&in, 1, 200)) == 0 || (ready < 0 && errno == EINTR);) reapDetached();
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nobody is there to have pressed anything.
      if (terminalGone(n, errno) && terminalGoneAction) terminalGoneAction();
      return;
    }
    if (c == '\n') return;
  }
}

void pause() {
  promptf("Press Enter to exit...");
  waitForEnter();
}

}  // namespace zevadaz
