// Status lines, raw output and the Enter prompt, all on standard output.
// Every function flushes before it returns, so the program's lines stay in
// order with its children's when standard output is a pipe. Write and read
// failures are ignored.
#ifndef ZEVADAZ_CONSOLE_H
#define ZEVADAZ_CONSOLE_H

#include <string>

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
// Writes the formatted text as it is, without prefix or line end.
void writef(const char* format, ...) ZEVADAZ_PRINTF(1, 2);

// Makes one read of at most 2 bytes from standard input, whatever it gives.
void waitForEnter();
// Writes "Press Enter to exit..." and waits for Enter (or end of input).
void pause();

}  // namespace zevadaz

#endif  // ZEVADAZ_CONSOLE_H
