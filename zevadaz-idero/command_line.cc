/*
 * Maps the argument vector to a single action and composes the texts that answer --help and
 * --version. Each function returns its result and prints nothing, so output and exit status are
 * left to the caller. Both texts can be shaped for a terminal, whose width versionText gets as a
 * number.
 */
#include "command_line.h"

#include "console.h"
#include "settings.h"

namespace zevadaz {

namespace {

bool isHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc < 2) return line;
  // A null argv[1] becomes "", which matches no option and so ends as kUnknown with an empty name.
  std::string first = argv[1] ? argv[1] : "";
  if (!isHelp(first) && first != "--version" && first != "--check" && first != "--support") {
    line.action = CommandLine::Action::kUnknown;
    line.unknown = first;
  } else if (argc > 2) {
    line.action = CommandLine::Action::kUnknown;
    line.unknown = argv[2] ? argv[2] : "";
  } else {
    // kVersion is what remains after the other tests, so an option added to the condition above
    // needs its own case here or it would act as --version.
    line.action = isHelp(first)            ? CommandLine::Action::kHelp
                  : first == "--check"       ? CommandLine::Action::kCheck
                  : first == "--support"     ? CommandLine::Action::kSupport
                                             : CommandLine::Action::kVersion;
  }
  return line;
}

std::string usageText(bool forTerminal) {
  // fittedTo wraps each line by itself, so a '\n' inside the paragraph would stay as a break and
  // leave ragged short rows.
  const char* const lineBreak = forTerminal ? " " : "\n";
  return std::string("Usage: zevadaz-idero\n"
                     "       zevadaz-idero --check | --support | --help | --version\n"
                     "\n"
                     "Puts this Mac on the ") +
         networkName + " network: checks the internet connection, installs" + lineBreak +
         "the Tailscale client when it is missing, signs in through the browser, and" + lineBreak +
         "shows the connection's status. It takes no other arguments, and asks for an" + lineBreak +
         "administrator's password itself when it needs one: run it as yourself.\n"
         "\n"
         "  --check      check what this Mac needs for the network, changing nothing\n"
         "  --support    write one file for the IT team (what the check finds, the last\n"
         "               run's record, what Tailscale and macOS say), changing nothing\n"
         "  -h, --help   show this text\n"
         "  --version    show the version and the settings built into this program\n"
         "\n"
         "Exit status: 0 when the Mac is connected (with --check: when all it needs answers), 1 when it is not, 2 "
         "for a wrong argument.\n"
         "Stopped by Ctrl-C, Ctrl-\\, a closed window or a kill: 128 + the signal's number (130, 131, 129, 143).\n"
         "A record of each run is written to ~/Library/Logs/zevadaz-idero/ for the IT team.\n";
}

std::string versionText(int width) {
  std::string settings = settingsLines;
  bool fits = true;
  // Only text ended by '\n' is seen, here and in the loop below, so the last setting needs its
  // line end too.
  for (size_t start = 0, end; (end = settings.find('\n', start)) != std::string::npos; start = end + 1)
    fits = fits && columns(settings.substr(start, end - start)) <= static_cast<size_t>(width);
  // Width 0 makes `fits` false for any non-empty line, hence the separate test.
  if (width <= 0 || fits) return std::string("zevadaz-idero ") + programVersion + "\n" + settings;
  std::string text = std::string("zevadaz-idero ") + programVersion + "\n";
  for (size_t start = 0, end; (end = settings.find('\n', start)) != std::string::npos; start = end + 1) {
    // "  NAME<spaces>value"
    std::string line = settings.substr(start, end - start);
    // The search starts after the two-space indent: "  NAME   value" gives nameEnd 6 and
    // valueStart 9. Without a value both are npos, and the name stands alone.
    size_t nameEnd = line.find(' ', 2);
    size_t valueStart = line.find_first_not_of(' ', nameEnd);
    text += line.substr(0, nameEnd) + "\n";
    if (valueStart != std::string::npos) text += "    " + line.substr(valueStart) + "\n";
  }
  return text;
}

}  // namespace zevadaz
