// zevadaz-idero: puts this Mac on the radod network.
#include <curl/curl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "command_line.h"
#include "console.h"
#include "check.h"
#include "descriptor.h"
#include "support.h"
#include "way_back.h"
#include "wizard.h"

namespace {

// Whether the lines written to `fd` are broken at its terminal's width.
bool wrapsLines(int fd) { return zevadaz::terminalWidth(fd) >= zevadaz::kNarrowestWrapped; }

}  // namespace

int main(int argc, char** argv) {
  // A closed standard stream would hand its number to the first socket or
  // file opened, and the prompts and children would then use that.
  zevadaz::openMissingStandardStreams();
  // Started again by a stop, to give the account that was in use back.
  if (argc > 1 && strcmp(argv[1], zevadaz::kAfterStopSwitch) == 0) return zevadaz::giveBackAfterStop(argc, argv);
  zevadaz::rememberProgramPath(argv[0]);
  zevadaz::CommandLine line = zevadaz::parseCommandLine(argc, argv);
  switch (line.action) {
    case zevadaz::CommandLine::Action::kHelp:
      fputs(zevadaz::fittedTo(STDOUT_FILENO, zevadaz::usageText(wrapsLines(STDOUT_FILENO))).c_str(), stdout);
      return 0;
    case zevadaz::CommandLine::Action::kVersion:
      fputs(zevadaz::versionText(zevadaz::terminalWidth(STDOUT_FILENO)).c_str(), stdout);
      return 0;
    case zevadaz::CommandLine::Action::kUnknown:
      fputs(zevadaz::fittedTo(STDERR_FILENO, "zevadaz-idero: unknown argument '" + line.unknown + "'\n" +
                                                  zevadaz::usageText(wrapsLines(STDERR_FILENO)))
                .c_str(),
            stderr);
      return 2;
    case zevadaz::CommandLine::Action::kRun:
    case zevadaz::CommandLine::Action::kCheck:
    case zevadaz::CommandLine::Action::kSupport:
      break;
  }
  // Output going nowhere (a closed pipe) must not end the run: write
  // failures are ignored, and children get the default disposition back.
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (line.action == zevadaz::CommandLine::Action::kSupport) return zevadaz::runSupport();
  return line.action == zevadaz::CommandLine::Action::kCheck ? zevadaz::runCheck() : zevadaz::runWizard();
}
