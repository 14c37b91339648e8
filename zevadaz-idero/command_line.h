// The program's command line: nothing to run the wizard, or a question
// about the program itself.
#ifndef ZEVADAZ_COMMAND_LINE_H
#define ZEVADAZ_COMMAND_LINE_H

#include <string>

namespace zevadaz {

struct CommandLine {
  enum class Action { kRun, kCheck, kSupport, kHelp, kVersion, kUnknown };
  Action action = Action::kRun;
  std::string unknown;  // the argument not understood, for kUnknown
};

// Reads argv[1] and on: none runs the wizard; "--check", "--support", "-h"
// or "--help", or "--version", alone; anything else is kUnknown, naming the first argument
// that is not understood (or the second of two that are).
CommandLine parseCommandLine(int argc, const char* const* argv);

// What "--help" writes; `forTerminal`, with each paragraph on one line, for
// fittedTo to break at the terminal's width. Otherwise broken for 80 columns.
std::string usageText(bool forTerminal = false);

// What "--version" writes: the version, then the settings compiled in, a
// line "  NAME  value" each. For a terminal of `width` columns (0: none)
// narrower than those lines, each name on a line and its value, indented
// four spaces, on the next.
std::string versionText(int width = 0);

}  // namespace zevadaz

#endif  // ZEVADAZ_COMMAND_LINE_H
