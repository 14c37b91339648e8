// Status lines, raw output and the Enter prompt, all on standard output.
// Every function flushes before it returns, so the program's lines stay in
// order with its children's when standard output is a pipe. Write and read
// failures are ignored.
//
// On a terminal of at least kNarrowestWrapped columns, the status, hint and
// prompt lines are broken at spaces to its width (terminalWidth), never in
// a word; anywhere else they are written as they are. The record keeps each
// line whole.
#ifndef ZEVADAZ_CONSOLE_H
#define ZEVADAZ_CONSOLE_H

#include <string>
#include <vector>

#include "printf_format.h"

namespace zevadaz {

// The terminal's codes for bold, green, cyan, yellow and the end of them;
// each "" when NO_COLOR is set and not empty, the convention that turns
// colours off.
const char* colorBold();
const char* colorGreen();
const char* colorCyan();
const char* colorYellow();
const char* colorReset();

// Terminals narrower than this get every line whole: too few columns to
// break a sentence into anything readable.
inline constexpr int kNarrowestWrapped = 40;

// The columns `text` takes on a terminal: control sequences none, a UTF-8
// character one.
size_t columns(const std::string& text);

// The columns of the terminal `fd` is, or 0 when it is none or does not say.
int terminalWidth(int fd);

// The rows of the terminal `fd` is, or 0 when it is none or does not say.
int terminalHeight(int fd);

// The rows `line` (without its line end) takes on a terminal of `width`
// columns, as wrapped breaks it: 1 when it would not be broken.
size_t rowsOf(const std::string& line, int width);

// `line` (without its line end) broken at spaces into lines of at most
// `width` columns, a terminal's control sequences taking none and each UTF-8
// character one. Each continuation starts with as many spaces as the line's
// own prefix takes: its leading spaces, and a status tag ("[..] ", "[OK] ",
// "[ERROR] ") after them. A word longer than the room stands alone on its
// line, whole.
std::string wrapped(const std::string& line, int width);

// `text` with each of its lines wrapped to the width of the terminal `fd`
// is, or unchanged when that is under kNarrowestWrapped or not known.
std::string fittedTo(int fd, const std::string& text);

// Cyan "[..] " line.
void infof(const char* format, ...) ZEVADAZ_PRINTF(1, 2);
// Bold green "[OK] " line.
void okf(const char* format, ...) ZEVADAZ_PRINTF(1, 2);
// Yellow "[ERROR] " line.
void errorf(const char* format, ...) ZEVADAZ_PRINTF(1, 2);
// The last "[ERROR] " line written, without its colours; "" when none was.
const std::string& lastErrorLine();
// A line without prefix or colour, recorded as shown.
void plainf(const char* format, ...) ZEVADAZ_PRINTF(1, 2);
// A line as given (its own indent, and any colours in it), broken to the
// terminal; not recorded.
void hintf(const char* format, ...) ZEVADAZ_PRINTF(1, 2);
// The same without a line end: the question before waitForEnter.
void promptf(const char* format, ...) ZEVADAZ_PRINTF(1, 2);
// Writes the formatted text as it is, without prefix or line end, never
// broken: dots, the progress line, the banner.
void writef(const char* format, ...) ZEVADAZ_PRINTF(1, 2);

// An empty line; held, while lines are held.
void blankLine();

// The line ends written on standard output so far, lines broken to the
// terminal counting each of their rows.
size_t rowsWritten();

// A status line held back: as it would be written (its colours, its line
// end), and without its colours (its tag and text; "" for an empty line).
struct HeldLine {
  std::string written;
  std::string plain;
};
// From now on the status lines and blankLine are held, not written (each
// is recorded at once, as ever), until takeHeldLines: a report laid out once
// it is whole. A stop meanwhile writes them first (showHeldLinesNow).
void holdLines();
// Ends holding; the lines held, in order.
std::vector<HeldLine> takeHeldLines();
// Writes a line that was held, broken to the terminal.
void writeHeldLine(const HeldLine& line);
// For a signal handler: writes the lines held so far, as they are; whether
// there were any.
bool showHeldLinesNow();

// Remembers whether standard input is a terminal: once its window has been
// closed, it may no longer say so.
void rememberTerminalInput();
// What waitForEnter does when standard input, a terminal when remembered,
// has gone away (its window was closed): `action`, which need not return.
// Until one is given, that counts as Enter.
void whenTerminalGone(void (*action)());

// Waits for a line on standard input (up to its line end, or the end of
// input). Keys typed before the wait answer nothing: on a terminal, what is
// pending is discarded first.
void waitForEnter();
// Writes "Press Enter to exit..." and waits for Enter (or end of input).
void pause();

}  // namespace zevadaz

#endif  // ZEVADAZ_CONSOLE_H
