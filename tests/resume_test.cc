// Downloads cut off by the network: tried again, and resumed where they
// stopped when the server can give the rest of the same file.
#include <algorithm>
#include <functional>

#include "wizard_fixture.h"

namespace {

// How the package server answers one request for the package.
struct Answer {
  explicit Answer(std::string file) : body(std::move(file)) {}
  std::string body;                // the whole file, in this version
  std::string etag = "\"v1\"";     // "" for none
  std::string lastModified;        // "" for none
  bool honourRange = true;         // answer a matching Range with a 206
  bool wrongStart = false;         // answer a Range with a 206 of the whole file
  bool gzip = false;
  size_t cutAfter = static_cast<size_t>(-1);  // close after this many bytes of the body sent
  bool stall = false;              // go silent there instead of closing
};

// A package server that answers the n-th request for the package as
// plan[n] (the last entry for any later one), and counts the body bytes it sent.
class PlannedServer {
 public:
  explicit PlannedServer(std::vector<Answer> plan) : plan_(std::move(plan)) {}

  HttpReply operator()(const HttpRequest& r) {
    if (r.target != kPackagePath) return HttpReply();
    const Answer& a = plan_[std::min(served_++, plan_.size() - 1)];
    HttpReply reply;
    reply.body = a.body;
    if (!a.etag.empty()) reply.headers.push_back({"ETag", a.etag});
    if (!a.lastModified.empty()) reply.headers.push_back({"Last-Modified", a.lastModified});
    auto range = r.headers.find("range");
    auto ifRange = r.headers.find("if-range");
    std::string validator = a.etag.empty() ? a.lastModified : a.etag;
    if (range != r.headers.end() && a.honourRange && ifRange != r.headers.end() && ifRange->second == validator) {
      size_t from = a.wrongStart ? 0 : std::stoul(range->second.substr(std::strlen("bytes=")));
      reply.status = 206;
      reply.body = a.body.substr(from);
      reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(a.body.size() - 1) + "/" +
                                                    std::to_string(a.body.size())});
    }
    reply.gzip = a.gzip;
    reply.stallAfter = a.cutAfter;
    reply.closeAtStall = !a.stall;
    if (!a.gzip) sent_ += std::min(a.cutAfter, reply.body.size());
    return reply;
  }

  size_t sent() const { return sent_; }

 private:
  std::vector<Answer> plan_;
  size_t served_ = 0;
  size_t sent_ = 0;
};

std::string interrupted(const std::string& why, bool resuming) {
  return "\n" + info("Download interrupted (" + why + ") \u2014 " + (resuming ? "resuming..." : "starting again..."));
}

// The package requests the server saw, as "Range | If-Range".
std::vector<std::string> packageRanges(const HttpsServer& server) {
  std::vector<std::string> ranges;
  for (HttpRequest r : packageRequests(server)) ranges.push_back(r.headers["range"] + " | " + r.headers["if-range"]);
  return ranges;
}

class ResumeTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    fake("install-to", installed_ + "/tailscale");
    fake("up-mode", "done");
    fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  }
  // Serves `plan`, which the test can still inspect through planned_.
  void servePlan(std::vector<Answer> plan) {
    planned_ = std::make_shared<PlannedServer>(std::move(plan));
    std::shared_ptr<PlannedServer> planned = planned_;
    serve([planned](const HttpRequest& r) { return (*planned)(r); });
  }
  // Clears what a run left behind, the installed client included.
  void forgetInstall() {
    forgetRun();
    remove((installed_ + "/tailscale").c_str());
  }
  std::shared_ptr<PlannedServer> planned_;
};

TEST_F(ResumeTest, CutOffTwiceAndResumed) {
  std::string body = package(100000);
  Answer cut40k{body}, cut30k{body}, whole{body};
  cut40k.cutAfter = 40000;
  cut30k.cutAfter = 30000;
  servePlan({cut40k, cut30k, whole});
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + progressBetween(0, 40000) +
                         interrupted("transfer closed with 60000 bytes remaining to read", true) +
                         progressBetween(40000, 70000) +
                         interrupted("transfer closed with 30000 bytes remaining to read", true) +
                         progressBetween(70000, 100000) + "\n" + sudoInstall() + ok("Tailscale installed.") +
                         signIn(1));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(packageRanges(*server_),
            (std::vector<std::string>{" | ", "bytes=40000- | \"v1\"", "bytes=70000- | \"v1\""}));
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_EQ(planned_->sent(), body.size());  // no byte sent twice
  EXPECT_GE(run.seconds, 0.3);  // 1 and 2 seconds between the tries
}

TEST_F(ResumeTest, StartsAgainWhenTheRestCannotBeHad) {
  std::string v1 = package(100000), v2 = package(90000);
  std::reverse(v2.begin(), v2.end());
  struct Case {
    const char* name;
    std::vector<Answer> plan;
    std::string expected;  // the file installed
    std::vector<std::string> ranges;
  };
  Answer cut{v1}, whole{v1};
  cut.cutAfter = 40000;
  Answer ignoring = whole, cutIgnoring = cut;
  ignoring.honourRange = cutIgnoring.honourRange = false;
  Answer changed{v2};
  changed.etag = "\"v2\"";
  Answer wrongStart = whole, cutUnnamed = cut;
  wrongStart.wrongStart = true;
  cutUnnamed.etag = "";
  Answer cutOdd = cut;
  cutOdd.etag = "\"v1\x01\"";  // a validator that could not stand in a header of its own
  Answer cutDated = cut, dated = whole;
  cutDated.etag = dated.etag = "";
  cutDated.lastModified = dated.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT";
  const std::string asked = "bytes=40000- | \"v1\"";
  Case cases[] = {
      {"range ignored", {cutIgnoring, ignoring}, v1, {" | ", asked}},
      {"file changed", {cut, changed}, v2, {" | ", asked}},
      {"no validator", {cutUnnamed, whole}, v1, {" | ", " | "}},
      {"unusable validator", {cutOdd, whole}, v1, {" | ", " | "}},
      {"last-modified", {cutDated, dated}, v1, {" | ", "bytes=40000- | Tue, 15 Dec 2026 10:00:00 GMT"}},
      {"206 at the wrong start", {cut, wrongStart, whole}, v1, {" | ", asked, " | "}},
  };
  for (Case& c : cases) {
    servePlan(c.plan);
    Outcome run = runWizard();
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
    EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == c.expected) << c.name;
    EXPECT_EQ(packageRanges(*server_), c.ranges) << c.name;
    forgetInstall();
  }
}

TEST_F(ResumeTest, WhatTheEmployeeSeesWhenStartingAgain) {
  std::string v1 = package(100000), v2 = package(50000);
  Answer cut{v1}, changed{v2}, wrongStart{v1}, whole{v1};
  cut.cutAfter = 40000;
  changed.etag = "\"v2\"";
  wrongStart.wrongStart = true;
  std::string cutOff = "transfer closed with 60000 bytes remaining to read";
  // The file changed: the progress line counts the new file from its start.
  servePlan({cut, changed});
  Outcome run = runWizard();
  EXPECT_EQ(run.out.substr(0, run.out.find(sudoInstall())),
            downloadLead() + progressBetween(0, 40000) + interrupted(cutOff, true) + progressBetween(0, 50000) + "\n");
  forgetInstall();
  // A 206 for another range fails its try; the next starts from the first byte.
  servePlan({cut, wrongStart, whole});
  run = runWizard();
  EXPECT_EQ(run.out.substr(0, run.out.find(sudoInstall())),
            downloadLead() + progressBetween(0, 40000) + interrupted(cutOff, true) +
                info("Download interrupted (the server resumed at another byte) \u2014 starting again...") +
                progressBetween(0, 100000) + "\n");
}

TEST_F(ResumeTest, GzipBodyCutOffStartsAgain) {
  std::string body = package(300000);
  Answer cut{body}, whole{body};
  cut.gzip = whole.gzip = true;
  cut.cutAfter = 1000;  // bytes of the encoded stream
  servePlan({cut, whole});
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_EQ(packageRanges(*server_), (std::vector<std::string>{" | ", " | "}));
  EXPECT_NE(run.out.find(") \u2014 starting again...\033[0m\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(progress(body.size()) + "\n" + sudoInstall()), std::string::npos);
  for (const HttpRequest& r : packageRequests(*server_)) {
    EXPECT_NE(r.headers.at("accept-encoding").find("gzip"), std::string::npos);
  }
}

TEST_F(ResumeTest, FourFailuresInARow) {
  std::string body = package(200000);
  Answer cut{body};
  cut.cutAfter = 10000;
  servePlan({cut});
  Outcome run = runWizard();
  std::string expected = downloadLead() + progressBetween(0, 10000);
  for (long long kept = 10000; kept < 40000; kept += 10000)
    expected += interrupted("transfer closed with " + std::to_string(200000 - kept) + " bytes remaining to read",
                            true) +
                progressBetween(kept, kept + 10000);
  EXPECT_EQ(run.out, expected + manualPath("transfer closed with 160000 bytes remaining to read") +
                         installFailed("not found"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(packageRanges(*server_).size(), 4u);
  EXPECT_GE(run.seconds, 0.7);  // 1, 2 and 4 seconds between the tries
  EXPECT_EQ(readFile(downloadDir() + "/tailscale.pkg"), body.substr(0, 40000));  // the partial file stays
}

TEST_F(ResumeTest, StalledDownloadResumes) {
  std::string body = package(100000);
  Answer stalled{body}, whole{body};
  stalled.cutAfter = 40000;
  stalled.stall = true;
  servePlan({stalled, whole});
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(progress(40000) + "\n\033[36m[..] Download interrupted (Operation too slow."), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("resuming...\033[0m\n" + progressBetween(40000, 100000) + "\n"), std::string::npos);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_GE(run.seconds, 30);
}

TEST_F(ResumeTest, HttpErrorIsNotTriedAgain) {
  serve([](const HttpRequest& r) {
    HttpReply reply;
    reply.status = r.target == "/" ? 200 : 404;
    return reply;
  });
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + manualPath("HTTP 404") + installFailed("not found"));
  EXPECT_EQ(packageRanges(*server_).size(), 1u);
}

}  // namespace
