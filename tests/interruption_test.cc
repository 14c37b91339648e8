// A run stopped by a signal (Ctrl-C, Ctrl-\, a closed window, a kill) says
// so on screen and takes its half-downloaded package with it; once the run
// has ended, a signal only ends the program, its status and record kept.
#include "wizard_fixture.h"

namespace {

std::string stopped(const std::string& why) { return "\n" + error("Stopped (" + why + "): run this again to finish."); }

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Stop {
  int signo;
  const char* name;
  const char* why;
};
const Stop kStops[] = {
    {SIGINT, "SIGINT", "Ctrl-C"},
    {SIGQUIT, "SIGQUIT", "Ctrl-\\"},
    {SIGHUP, "SIGHUP", "the window was closed"},
    {SIGTERM, "SIGTERM", "SIGTERM"},
};

TEST_F(WizardTest, StoppedDownloadLeavesNoPackageBehind) {
  std::string body = package(400000);
  serve([body](const HttpRequest& r) {
    HttpReply reply;
    if (r.target == kPackagePath) {
      reply.body = body;
      reply.stallAfter = 100000;
    }
    return reply;
  });
  for (const Stop& stop : kStops) {
    for (bool colours : {true, false}) {
      RunOptions options;
      options.signal = stop.signo;
      options.signalWhenShown = " downloaded";
      if (!colours) options.env = {"NO_COLOR=1"};
      Outcome run = runWizard(options);
      std::string what = std::string(stop.name) + (colours ? "" : " without colours");
      EXPECT_EQ(run.status, 128 + stop.signo) << what;
      std::string lead = colours ? downloadLead() : withoutColours(downloadLead());
      EXPECT_EQ(run.out.substr(0, lead.size()), lead) << what << "\n" << run.out;
      std::string line = colours ? stopped(stop.why) : "\n[ERROR] Stopped (" + std::string(stop.why) + "): run this again to finish.\n";
      EXPECT_TRUE(endsWith(run.out, "downloaded" + line)) << what << "\n" << run.out;
      EXPECT_EQ(downloadDir(), "") << what;
      EXPECT_TRUE(endsWith(lastRecord(), "  end: interrupted (" + std::string(stop.name) + ")\n")) << what;
      forgetRun();
    }
  }
}

TEST_F(WizardTest, StoppedAtTheManualInstallation) {
  serveNoPackage();
  RunOptions options;
  options.typeAfter = "never";  // nobody presses Enter
  options.signal = SIGTERM;
  options.signalWhenShown = "to continue...";
  Outcome run = runWizard(options);
  std::string manual = manualPath("HTTP 404");
  manual.pop_back();  // the line end that Enter would have brought
  EXPECT_EQ(run.out, downloadLead() + manual + stopped("SIGTERM"));
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(downloadDir(), "");
  EXPECT_TRUE(endsWith(lastRecord(), "  end: interrupted (SIGTERM)\n")) << lastRecord();
}

TEST_F(WizardTest, SignalAfterTheRunsEndKeepsItsStatusAndRecord) {
  for (bool connects : {true, false}) {
    for (const Stop& stop : kStops) {
      if (connects) {
        clientOnPath();
        servePackage("unused");
        fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
      } else {
        server_.reset();  // nothing answers
      }
      RunOptions options;
      options.typeAfter = "never";  // nobody presses Enter
      options.signal = stop.signo;
      options.signalWhenShown = kPrompt;
      Outcome run = runWizard(options);
      std::string what = std::string(stop.name) + (connects ? " after connecting" : " after failing");
      // Nothing more than a line end, for the shell's prompt.
      std::string expected = connects ? opening() + probeOk() + foundAndSignedOut(bin_ + "/tailscale") + signIn(1)
                                      : noInternet();
      EXPECT_EQ(connects ? withDots(run.out, 1) : run.out, expected + "\n") << what;
      EXPECT_EQ(run.status, connects ? 0 : 1) << what;
      std::string record = lastRecord();
      EXPECT_TRUE(endsWith(record, connects ? "  end: exit status 0, after \"[OK] Connected to the radod network!\"\n"
                                            : "  end: exit status 1, after \"[ERROR] No internet connection. Please "
                                              "check your network and try again.\"\n"))
          << what << "\n" << record;
      EXPECT_EQ(record.find("interrupted"), std::string::npos) << what;
      forgetRun();
      remove((bin_ + "/tailscale").c_str());
    }
  }
}

}  // namespace
