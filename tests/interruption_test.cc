// A run stopped by a signal (Ctrl-C, Ctrl-\, a closed window, a kill) says
// so on screen and takes its half-downloaded package with it; once the run
// has ended, a signal only ends the program, its status and record kept.
#include "wizard_fixture.h"

namespace {

std::string stopped(const std::string& why) { return "\n" + error("Stopped (" + why + "): run this again to finish."); }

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

class StopTest : public WizardTest {
 protected:
  // A run stopped at the manual installation's question, by `signame`
  // (`why` on screen): nothing more shown, nothing left, nothing taken for
  // the employee's word.
  void expectStoppedAtTheQuestion(const Outcome& run, const std::string& why, const std::string& signame) {
    std::string manual = manualPath("HTTP 404");
    manual.pop_back();  // the line end that Enter would have brought
    EXPECT_EQ(run.out, downloadLead() + manual + stopped(why)) << signame;
    EXPECT_EQ(downloadDir(), "") << signame;
    EXPECT_TRUE(recordLines("manual installation: Enter pressed").empty()) << lastRecord();
    EXPECT_TRUE(endsWith(lastRecord(), "  end: interrupted (" + signame + ")\n")) << lastRecord();
  }
  // A run that connects, or fails for want of the internet, and waits at its last prompt.
  void prepareEnding(bool connects) {
    if (connects) {
      clientOnPath();
      servePackage("unused");
      fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
    } else {
      server_.reset();  // nothing answers
    }
  }
  // Ended at its last prompt, with the run's own status and record, and
  // nothing more on screen than a line end, for the shell's prompt.
  void expectEndedAsTheRun(const Outcome& run, bool connects, const std::string& what) {
    std::string expected = connects ? opening() + probeOk() + foundBeside(bin_ + "/tailscale") + signIn(1, kBeside)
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
    // The client as it was: the run's sign-in added an account.
    for (const char* file : {"accounts", "control-url", "backend-state"}) remove((fake_ + "/" + file).c_str());
  }
};

TEST_F(StopTest, StoppedDownloadLeavesNoPackageBehind) {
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

TEST_F(StopTest, StoppedAtTheManualInstallation) {
  serveNoPackage();
  RunOptions options;
  options.typeAfter = "never";  // nobody presses Enter
  options.signal = SIGTERM;
  options.signalWhenShown = "to continue...";
  Outcome run = runWizard(options);
  expectStoppedAtTheQuestion(run, "SIGTERM", "SIGTERM");
  EXPECT_EQ(run.status, 128 + SIGTERM);
}

TEST_F(StopTest, SignalAfterTheRunsEndKeepsItsStatusAndRecord) {
  for (bool connects : {true, false}) {
    for (const Stop& stop : kStops) {
      prepareEnding(connects);
      RunOptions options;
      options.typeAfter = "never";  // nobody presses Enter
      options.signal = stop.signo;
      options.signalWhenShown = kPrompt;
      Outcome run = runWizard(options);
      expectEndedAsTheRun(run, connects, std::string(stop.name) + (connects ? " after connecting" : " after failing"));
    }
  }
}

// A closed Terminal window: its terminal reads as the end of input at once,
// before any SIGHUP comes (here none does).
TEST_F(StopTest, ClosedWindowAtAQuestionIsNoEnter) {
  // At the manual installation's question: the run stops as on SIGHUP.
  serveNoPackage();
  RunOptions options;
  options.terminalInput = true;
  options.input = "";
  options.hangUpWhenShown = "to continue...";
  Outcome run = runWizard(options);
  expectStoppedAtTheQuestion(run, "the window was closed", "SIGHUP");
  EXPECT_EQ(run.status, 128 + SIGHUP);
  forgetRun();

  // At the last prompt, the run is over: it ends with its own status.
  for (bool connects : {true, false}) {
    prepareEnding(connects);
    options.hangUpWhenShown = kPrompt;
    run = runWizard(options);
    expectEndedAsTheRun(run, connects, connects ? "a closed window after connecting" : "a closed window after failing");
  }
}

TEST_F(StopTest, CtrlDInALiveWindowIsEnter) {
  // The end of input, with the window still there, is Enter, once or twice
  // in a row: at the last prompt, and at the manual installation's question.
  const std::string question = "Press Enter after Tailscale is installed to continue...";
  struct Case {
    const char* name;
    bool manual;
    std::string keys;
  } cases[] = {{"once", false, "\x04"}, {"twice", false, "\x04\x04"}, {"twice at each question", true, "\x04\x04"}};
  for (const Case& c : cases) {
    if (c.manual) serveNoPackage();
    else server_.reset();  // nothing answers: the run fails, and waits
    RunOptions options;
    options.terminalInput = true;
    options.input = "";
    options.typeWhenShown = {{kPrompt, c.keys}};
    if (c.manual) options.typeWhenShown.insert(options.typeWhenShown.begin(), {question, c.keys});
    // Typed once the question waits: keys typed before it are discarded.
    options.typeDelayMs = 300;
    Outcome run = runWizard(options);
    EXPECT_EQ(run.out, c.manual ? downloadLead() + manualPath("HTTP 404") + installFailed("not found") : noInternet())
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_TRUE(endsWith(lastRecord(), c.manual ? "  end: exit status 1, after \"[ERROR] Could not install Tailscale: "
                                                  "not found\"\n"
                                                : "  end: exit status 1, after \"[ERROR] No internet connection. "
                                                  "Please check your network and try again.\"\n"))
        << c.name << "\n"
        << lastRecord();
    forgetRun();
  }
}

TEST_F(StopTest, StopWhileTheClientRunsTakesOnlyWhatTheClientTakes) {
  // Seconds as the program has them: a client gets 5 to end after SIGTERM.
  clientOnPath();
  servePackage("unused");
  for (bool ignoresTerm : {false, true}) {
    if (ignoresTerm) fake("up-mode", "stuck-ignoring-term");
    RunOptions options;
    options.binary = ZEVADAZ_REAL_SECONDS_BINARY;
    options.typeAfter = "never";
    options.signal = SIGINT;
    options.signalWhenShown = "Waiting for auth URL\033[0m.";  // up has run a second
    Outcome run = runWizard(options);
    EXPECT_EQ(run.status, 128 + SIGINT) << ignoresTerm << "\n" << run.out;
    EXPECT_FALSE(upStillRuns()) << ignoresTerm;
    if (ignoresTerm) {
      // The grace, then SIGKILL.
      EXPECT_GE(run.secondsAfterSignal, 4.5) << ignoresTerm;
      EXPECT_LT(run.secondsAfterSignal, 15.0) << ignoresTerm;
    } else {
      // Not the grace: the client ended at once, and its zombie is no reason to wait.
      EXPECT_LT(run.secondsAfterSignal, 2.5) << ignoresTerm;
    }
    EXPECT_TRUE(endsWith(lastRecord(), "  end: interrupted (SIGINT)\n")) << lastRecord();
    forgetRun();
  }
}

}  // namespace

namespace {

TEST_F(StopTest, AStopWhileTheAccountIsAddedGivesTheOneInUseBack) {
  // "login" has moved the client to a new, empty account; a stop ends it
  // and puts the employee's own account in use again, quickly.
  clientOnPath();
  servePackage("unused");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  fake("up-mode", "stuck");
  const std::string ann = "3c1d ann@gmail.test ann@gmail.test - Running *\n";
  for (const Stop& stop : kStops) {
    if (stop.signo == SIGQUIT) continue;
    SCOPED_TRACE(stop.name);
    accounts(ann);
    fake("backend-state", "Running");
    RunOptions options;
    options.typeAfter = "never";
    options.signal = stop.signo;
    options.signalWhenShown = "Waiting for auth URL\033[0m.";
    Outcome run = runWizard(options);
    EXPECT_EQ(run.status, 128 + stop.signo);
    EXPECT_TRUE(endsWith(run.out, stopped(stop.why) + inUseAgain("ann@gmail.test"))) << run.out;
    EXPECT_FALSE(upStillRuns());
    EXPECT_LT(run.secondsAfterSignal, 5.0);
    EXPECT_EQ(readFile(fake_ + "/accounts"), ann);
    std::vector<std::string> back = recordLines("accounts: 3c1d is in use again");
    EXPECT_EQ(back.size(), 1u) << lastRecord();
    EXPECT_TRUE(endsWith(lastRecord(), "  end: interrupted (" + std::string(stop.name) + ")\n")) << lastRecord();
    forgetRun();
  }
}

}  // namespace
