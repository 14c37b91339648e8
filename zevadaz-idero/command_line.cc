#include "command_line.h"

#include "settings.h"

namespace zevadaz {

namespace {

bool isHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc < 2) return line;
  std::string first = argv[1] ? argv[1] : "";
  if (!isHelp(first) && first != "--version") {
    line.action = CommandLine::Action::kUnknown;
    line.unknown = first;
  } else if (argc > 2) {
    line.action = CommandLine::Action::kUnknown;
    line.unknown = argv[2] ? argv[2] : "";
  } else {
    line.action = isHelp(first) ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
  }
  return line;
}

std::string usageText(bool forTerminal) {
  const char* const lineBreak = forTerminal ? " " : "\n";
  return std::string("Usage: zevadaz-idero\n"
                     "       zevadaz-idero --help | --version\n"
                     "\n"
                     "Puts this Mac on the ") +
         networkName + " network: checks the internet connection, installs" + lineBreak +
         "the Tailscale client when it is missing, signs in through the browser, and" + lineBreak +
         "shows the connection's status. It takes no other arguments, and asks for an" + lineBreak +
         "administrator's password itself when it needs one: run it as yourself.\n"
         "\n"
         "  -h, --help   show this text\n"
         "  --version    show the version and the settings built into this program\n"
         "\n"
         "Exit status: 0 when the Mac is connected, 1 when it is not, 2 for a wrong argument.\n"
         "A record of each run is written to ~/Library/Logs/zevadaz-idero/ for the IT team.\n";
}

std::string versionText() { return std::string("zevadaz-idero ") + programVersion + "\n" + settingsLines; }

}  // namespace zevadaz
