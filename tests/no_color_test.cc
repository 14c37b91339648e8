// Whole runs with NO_COLOR set: the convention that turns colours off. The
// transcript is the ordinary one without a single terminal code.
#include "wizard_fixture.h"

namespace {

TEST_F(WizardTest, NoColorLeavesOutEveryTerminalCode) {
  // Every coloured piece at once: the banner, the progress line, the hints of
  // a standard account and of the app's start, the waits, the end.
  std::string body = package(30000);
  standardAccountFirstInstall(body);
  Outcome run = runWizard("\n", "", {"NO_COLOR=1"});
  std::string coloured = downloadLead(false) + progressOf(body.size()) + "\n" + standardLead() + kInstallerLines +
                         ok("Tailscale installed.") + waitForService(1, false) + ok("Tailscale is running.") +
                         signIn(1);
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
  EXPECT_EQ(run.out, withoutColours(coloured));
  EXPECT_EQ(run.status, 0);
}

TEST_F(WizardTest, NoColorOnAFailedRunAndOnlyWhenNotEmpty) {
  // The error lines and the manual installation's heading; an empty NO_COLOR
  // counts as not set.
  for (const char* value : {"1", ""}) {
    serveNoPackage();
    Outcome run = runWizard("\n", "", {std::string("NO_COLOR=") + value});
    std::string coloured = downloadLead() + manualPath("HTTP 404") + installFailed("not found");
    EXPECT_EQ(run.out, *value ? withoutColours(coloured) : coloured) << "NO_COLOR=" << value;
    EXPECT_EQ(run.status, 1);
    server_.reset();
    forgetRun();
  }
}

}  // namespace
