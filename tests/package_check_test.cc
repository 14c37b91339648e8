// The publisher check before the package is run as administrator.
#include <sys/stat.h>

#include "wizard_fixture.h"

namespace {

TEST_F(WizardTest, PackageFromAnotherPublisherIsNotInstalled) {
  std::string body = package(5000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  std::string lead = downloadLead() + progressOf(body.size()) + "\n";
  // The mode doubles as the label in failure messages. "another team" and "missing" are set up by
  // the loop itself; the other names go to the fake spctl as they are.
  struct Case {
    const char* mode;
    std::string why;
  } cases[] = {
      {"another team", "the package is signed by team ABCDE12345, not W5364U7YZB"},
      {"reject", "spctl rejected the package: exit status 3"},
      {"no-origin", "spctl named no signing team, expected W5364U7YZB"},
      {"hang", "no answer in 60 seconds"},
      {"missing", "could not run spctl: \"spctl\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    std::string mode = c.mode;
    if (mode == "another team") {
      fake("spctl-team", "ABCDE12345");
    } else if (mode == "missing") {
      // Nothing puts the fake spctl back, so "missing" has to stay the last case.
      remove((bin_ + "/spctl").c_str());
    } else {
      fake("spctl-mode", mode);
    }
    Outcome run = runWizard();
    EXPECT_EQ(run.out, lead + error("Package check failed: " + c.why) + manualSteps() + installFailed("not found"))
        << mode;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = calls();
    // Searches the whole line, so sudo may not appear even as an argument of another command.
    for (const std::string& line : lines) EXPECT_EQ(line.find("sudo"), std::string::npos) << mode << ": " << line;
    EXPECT_EQ(lines.back(), "open " + std::string(manualDownloadURL)) << mode;
    // The package stays, for the manual installation, in a directory of the user's alone.
    EXPECT_TRUE(readFile(downloadDir() + "/tailscale.pkg") == body) << mode;
    struct stat st;
    // An ASSERT, because st holds nothing readable if stat fails.
    ASSERT_EQ(stat(downloadDir().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 is full access for the
    // owner and none for group or others.
    EXPECT_EQ(st.st_mode & 0777u, 0700u) << mode;  // mode_t is 16 bits on macOS
    forgetRun();
    // Both are removed whichever one the case wrote, so no setting reaches the next case.
    remove((fake_ + "/spctl-team").c_str());
    remove((fake_ + "/spctl-mode").c_str());
  }
}

TEST_F(WizardTest, PackageFromTheVendorIsInstalled) {
  servePackage(package(5000));
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  Outcome run = runWizard();
  // The installer line must follow the progress line directly: a check that passes prints nothing.
  EXPECT_NE(run.out.find(progressOf(5000) + "\n" + info("Running installer (requires sudo password)...")),
            std::string::npos);
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = calls();
  // Guards the indexing below, which would otherwise read past the end after a run that stopped
  // early.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "id -Gn");
  // Position is the point here: spctl has to come before the first sudo call. Only the start is
  // compared, which leaves the rest of the temporary path open.
  EXPECT_EQ(lines[1].rfind("spctl --assess --type install -vv " + tmp_ + "/tailscale", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "sudo -n true");
  EXPECT_EQ(lines[3].rfind("sudo /bin/sh -c SCRIPT zevadaz-idero ", 0), 0u) << lines[3];
}

}  // namespace
