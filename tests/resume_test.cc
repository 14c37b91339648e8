// Downloads cut off by the network: tried again, and resumed where they
// stopped when the server can give the rest of the same file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <openssl/evp.h>

#include "wizard_fixture.h"

namespace {

// How the package server answers one request for the package.
struct Answer {
  explicit Answer(std::string file) : body(std::move(file)) {}
  std::string body;                // the whole file, in this version
  std::string etag = "\"v1\"";     // "" for none
  std::string lastModified;        // "" for none
  std::string date;                // the Date header, "" for none
  bool honourRange = true;         // answer a matching Range with a 206
  bool ignoreIfRange = false;      // ... and any other Range too, whatever its If-Range
  bool wrongStart = false;         // answer a Range with a 206 of the whole file
  size_t rangeEnd = static_cast<size_t>(-1);  // a 206 ends before this byte
  long long unsatisfiable = -1;    // answer a Range with a 416 naming this length
  bool gzip = false;
  bool gzipSlice = false;          // a 206 carries that part of the gzip stream of the whole file
  bool identityToo = false;        // ... and says "identity" too, in a Content-Encoding of its own
  size_t extra = 0;                // a 206 carries this many bytes more than its range
  long long namedLength = -1;      // a 206 names this full length and a range to its end
  bool chunked = false;            // no Content-Length ...
  bool omitLastChunk = false;      // ... and the connection closes before the last chunk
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
    if (!a.date.empty()) reply.headers.push_back({"Date", a.date});
    auto range = r.headers.find("range");
    auto ifRange = r.headers.find("if-range");
    // A weak ETag never matches in If-Range.
    std::string validator = !a.etag.empty() && a.etag.rfind("W/", 0) != 0 ? a.etag : a.lastModified;
    bool matches = a.ignoreIfRange ||
                   (ifRange != r.headers.end() && !validator.empty() && ifRange->second == validator);
    if (range != r.headers.end() && a.honourRange && matches && a.unsatisfiable >= 0) {
      reply.status = 416;
      reply.body = "";
      reply.headers.push_back({"Content-Range", "bytes */" + std::to_string(a.unsatisfiable)});
    } else if (range != r.headers.end() && a.honourRange && matches) {
      size_t from = a.wrongStart ? 0 : std::stoul(range->second.substr(std::strlen("bytes=")));
      size_t end = std::min(a.rangeEnd, a.body.size());
      reply.status = 206;
      reply.body = a.body.substr(from, end - from);
      long long length = a.namedLength >= 0 ? a.namedLength : static_cast<long long>(a.body.size());
      size_t last = a.namedLength >= 0 ? static_cast<size_t>(a.namedLength) + 10000 : end - 1;
      reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(length)});
      reply.body += std::string(a.extra, 'x');
      if (a.gzipSlice) {
        // Its second half: not a gzip stream of its own, nothing can decode it.
        std::string stream = gzipped(a.body);
        reply.body = stream.substr(stream.size() / 2);
        reply.headers.push_back({"Content-Encoding", "gzip"});
        if (a.identityToo) reply.headers.push_back({"Content-Encoding", "identity"});
      }
    }
    reply.gzip = a.gzip;
    reply.chunked = a.chunked;
    reply.omitLastChunk = a.omitLastChunk;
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

// The client just installed connects at once ("up" has nothing to sign in).
std::string connectsAtOnce() { return hints() + watch(1) + settle() + connected(); }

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
                         connectsAtOnce());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(packageRanges(*server_),
            (std::vector<std::string>{" | ", "bytes=40000- | \"v1\"", "bytes=70000- | \"v1\""}));
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_EQ(planned_->sent(), body.size());  // no byte sent twice
  EXPECT_GE(run.seconds, 0.3);  // 1 and 2 seconds between the tries
  // The record tells each try apart.
  std::string record = lastRecord(), url = latestPackageURL;
  for (const std::string& line : std::vector<std::string>{
           "download try 1: GET " + url + " (the whole file): HTTP 200, ended at " + url + " in ",
        " s; 40000 bytes in the file; transfer closed with 60000 bytes remaining to read\n",
        "download: the next try resumes, at " + url + "\n",
        "download try 2: GET " + url + " (the rest from byte 40000): HTTP 206, ended at ",
        " s; 70000 bytes in the file; transfer closed with 30000 bytes remaining to read\n",
        "download try 3: GET " + url + " (the rest from byte 70000): HTTP 206, ended at ",
        " s; 100000 bytes in the file; complete\n",
        std::string("publisher check: spctl exit status 0; origin=Developer ID Installer: Tailscale Inc. (") +
            packageTeamID + ")\n",
        "install: through sudo, a copy checked and installed as root\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
}

TEST_F(ResumeTest, StartsAgainWhenTheRestCannotBeHad) {
  std::string v1 = package(100000), v2 = package(90000);
  std::reverse(v2.begin(), v2.end());
  struct Case {
    const char* name;
    std::vector<Answer> plan;
    std::string expected;  // the file installed
    std::vector<std::string> ranges;
    std::string why = "";  // the failure of the try whose answer was refused, when checked
  };
  Answer cut{v1}, whole{v1};
  cut.cutAfter = 40000;
  // A server that honours Range but not If-Range, after the file changed.
  std::string v3 = v1;
  std::reverse(v3.begin(), v3.end());
  Answer restOfNew{v3}, wholeNew{v3};
  restOfNew.etag = wholeNew.etag = "\"v3\"";
  restOfNew.ignoreIfRange = true;
  // The same name, but another full length.
  Answer longer{v1 + "more"};
  Answer gzipRest = whole, gzipSlice = whole;
  gzipRest.gzip = true;
  Answer gzipSliceIdentity = whole;
  gzipSliceIdentity.gzipSlice = gzipSliceIdentity.identityToo = true;
  gzipSlice.gzipSlice = true;
  Answer cutWeak = cut, weak = whole, cutWeakDated = cut, weakDated = whole;
  cutWeak.etag = weak.etag = cutWeakDated.etag = weakDated.etag = "W/\"v1\"";
  cutWeakDated.lastModified = weakDated.lastModified = "Tue, 15 Dec 2026 11:00:00 GMT";
  cutWeakDated.date = weakDated.date = "Tue, 15 Dec 2026 12:00:00 GMT";
  // Every byte arrived, but not the last, empty chunk; then a 416 for another length.
  Answer unended = whole, otherLength = whole, otherLength100k = whole;
  unended.chunked = unended.omitLastChunk = true;
  otherLength.unsatisfiable = 100001;
  otherLength100k.unsatisfiable = 100000;
  Answer ignoring = whole, cutIgnoring = cut;
  ignoring.honourRange = cutIgnoring.honourRange = false;
  Answer changed{v2};
  changed.etag = "\"v2\"";
  Answer wrongStart = whole, cutUnnamed = cut;
  wrongStart.wrongStart = true;
  cutUnnamed.etag = "";
  Answer cutOdd = cut;
  cutOdd.etag = "\"v1\x01\"";  // a validator that could not stand in a header of its own
  // Last-Modified names the version only when the answer came a minute or more after it.
  Answer cutDated = cut, dated = whole, cutFresh = cut, fresh = whole;
  cutDated.etag = dated.etag = cutFresh.etag = fresh.etag = "";
  cutDated.lastModified = dated.lastModified = cutFresh.lastModified = fresh.lastModified =
      "Tue, 15 Dec 2026 10:00:00 GMT";
  cutDated.date = dated.date = "Tue, 15 Dec 2026 11:00:00 GMT";
  cutFresh.date = fresh.date = "Tue, 15 Dec 2026 10:00:30 GMT";
  // Lengths that do not add up.
  Answer heldOnly = whole, longBody = whole, pastEnd = whole;
  heldOnly.unsatisfiable = 40000;  // the bytes already held, not the file's length
  longBody.extra = 5000;
  pastEnd.namedLength = 100000;  // a range that ends past the length it names
  const std::string asked = "bytes=40000- | \"v1\"";
  Case cases[] = {
      {"range ignored", {cutIgnoring, ignoring}, v1, {" | ", asked}},
      {"file changed", {cut, changed}, v2, {" | ", asked}},
      {"no validator", {cutUnnamed, whole}, v1, {" | ", " | "}},
      {"unusable validator", {cutOdd, whole}, v1, {" | ", " | "}},
      {"last-modified", {cutDated, dated}, v1, {" | ", "bytes=40000- | Tue, 15 Dec 2026 10:00:00 GMT"}},
      {"last-modified within the minute", {cutFresh, fresh}, v1, {" | ", " | "}},
      {"416 for the bytes held", {cut, heldOnly, whole}, v1, {" | ", asked, " | "}, "HTTP 416"},
      {"206 longer than its range", {cut, longBody, whole}, v1, {" | ", asked, " | "},
       "the server sent more than it said"},
      {"206 past the end", {cut, pastEnd, whole}, v1, {" | ", asked, " | "},
       "the server named a range past the end of the file"},
      {"416 after a length never known", {unended, otherLength100k, whole}, v1,
       {" | ", "bytes=100000- | \"v1\"", " | "}, "HTTP 416"},
      {"206 at the wrong start", {cut, wrongStart, whole}, v1, {" | ", asked, " | "}},
      {"If-Range ignored after a change", {cut, restOfNew, wholeNew}, v3, {" | ", asked, " | "},
       "the file changed on the server"},
      {"206 of another full length", {cut, longer, whole}, v1, {" | ", asked, " | "}, "the file changed on the server"},
      {"206 compressed", {cut, gzipRest, whole}, v1, {" | ", asked, " | "}, "the server sent the rest compressed"},
      {"206 of a slice of a gzip stream", {cut, gzipSlice, whole}, v1, {" | ", asked, " | "},
       "the server sent the rest compressed"},
      {"206 of a gzip slice that says identity too", {cut, gzipSliceIdentity, whole}, v1, {" | ", asked, " | "},
       "the server sent the rest compressed"},
      {"weak etag", {cutWeak, weak}, v1, {" | ", " | "}},
      {"weak etag and last-modified", {cutWeakDated, weakDated}, v1,
       {" | ", "bytes=40000- | Tue, 15 Dec 2026 11:00:00 GMT"}},
      {"416 for another length", {unended, otherLength, whole}, v1, {" | ", "bytes=100000- | \"v1\"", " | "},
       "HTTP 416"},
  };
  for (Case& c : cases) {
    servePlan(c.plan);
    Outcome run = runWizard();
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
    EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == c.expected) << c.name;
    EXPECT_EQ(packageRanges(*server_), c.ranges) << c.name;
    if (!c.why.empty()) {
      EXPECT_NE(run.out.find(info("Download interrupted (" + c.why + ") \u2014 starting again...")), std::string::npos)
          << c.name << "\n" << run.out;
    }
    // The rest is asked for as stored, never compressed.
    for (HttpRequest r : packageRequests(*server_)) {
      if (r.headers["range"].empty()) continue;
      EXPECT_EQ(r.headers["accept-encoding"], "identity") << c.name;
    }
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

// The SHA-256 of `bytes`, by OpenSSL's one-shot digest: not the program's way.
std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

TEST_F(ResumeTest, DigestIsOfTheWholeFileAsWritten) {
  // Taken as the bytes are written, whether the file came whole, resumed
  // after a cut, or gzip-encoded and started again; no shasum of the
  // wizard's own is run, so none of its warnings matters.
  writeFile(bin_ + "/shasum",
            "#!/bin/sh\n. \"$FAKE/record.sh\"\nrecord shasum \"$@\"\n"
            "echo 'perl: warning: Setting locale failed.' >&2\nexec /usr/bin/shasum \"$@\"\n",
            0755);
  std::string body = package(200000);
  Answer whole{body}, cut{body}, gzipCut{body}, gzipWhole{body};
  cut.cutAfter = 70000;
  gzipCut.gzip = gzipWhole.gzip = true;
  gzipCut.cutAfter = 1000;
  struct Case {
    const char* name;
    std::vector<Answer> plan;
  } cases[] = {{"whole", {whole}}, {"resumed", {cut, whole}}, {"gzip, started again", {gzipCut, gzipWhole}}};
  for (const Case& c : cases) {
    servePlan(c.plan);
    Outcome run = runWizard();
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
    EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body) << c.name;
    EXPECT_EQ(recordLines("package: SHA-256"), std::vector<std::string>{"package: SHA-256 " + sha256Of(body)}) << c.name;
    // Only the privileged step's own check of its copy.
    std::vector<std::string> lines = calls();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("shasum", 0) == 0; }),
              1)
        << c.name;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "shasum -a 256"), lines.end()) << c.name;
    forgetInstall();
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

TEST_F(ResumeTest, WholeFileCompressedInAnswerToARequestForTheRest) {
  std::string body = package(100000);
  Answer cut{body}, gzipWhole{body};
  cut.cutAfter = 40000;
  gzipWhole.honourRange = false;
  gzipWhole.gzip = true;
  servePlan({cut, gzipWhole});
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);  // decoded
  EXPECT_NE(run.out.find(progress(body.size()) + "\n" + sudoInstall()), std::string::npos) << run.out;
}

TEST_F(ResumeTest, ShortPartIsResumedWhereItEnded) {
  std::string body = package(100000);
  Answer cut{body}, part{body}, whole{body};
  cut.cutAfter = 40000;
  part.rangeEnd = 60000;  // bytes 40000-59999/100000
  servePlan({cut, part, whole});
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + progressBetween(0, 40000) +
                         interrupted("transfer closed with 60000 bytes remaining to read", true) +
                         progressBetween(40000, 60000) + interrupted("the server sent only part of the file", true) +
                         progressBetween(60000, 100000) + "\n" + sudoInstall() + ok("Tailscale installed.") +
                         connectsAtOnce());
  EXPECT_EQ(packageRanges(*server_), (std::vector<std::string>{" | ", "bytes=40000- | \"v1\"",
                                                               "bytes=60000- | \"v1\""}));
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
}

TEST_F(ResumeTest, NothingLeftToResumeIsComplete) {
  // Cut off, then every byte of the rest came, but the connection closed
  // before its last, empty chunk; the length was known from the first answer.
  std::string body = package(100000);
  Answer cut{body}, unended{body}, done{body};
  cut.cutAfter = 40000;
  unended.chunked = unended.omitLastChunk = true;
  done.unsatisfiable = 100000;
  servePlan({cut, unended, done});
  Outcome run = runWizard();
  // (Chunks reach the progress line in pieces of their own sizes.)
  EXPECT_NE(run.out.find(progress(100000) + interrupted("transfer closed with outstanding read data remaining", true) +
                         progress(100000) + "\n" + sudoInstall() + ok("Tailscale installed.") + connectsAtOnce()),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(packageRanges(*server_),
            (std::vector<std::string>{" | ", "bytes=40000- | \"v1\"", "bytes=100000- | \"v1\""}));
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
}

TEST_F(ResumeTest, ExpiredSignedAddressIsAskedForAgain) {
  // The package server sends each request to a signed address on its CDN,
  // which is valid for the first request made to it only.
  std::string body = package(100000);
  auto signedUses = std::make_shared<std::map<std::string, int>>();
  auto redirects = std::make_shared<int>(0);
  serve([body, signedUses, redirects](const HttpRequest& r) {
    HttpReply reply;
    if (r.target == kPackagePath) return redirectTo("/cdn/pkg?sig=" + std::to_string(++*redirects));
    if (r.target.rfind("/cdn/pkg?sig=", 0) != 0) return reply;
    if ((*signedUses)[r.target]++ > 0) {
      reply.status = 403;
      return reply;
    }
    reply.headers.push_back({"ETag", "\"v1\""});
    reply.body = body;
    auto range = r.headers.find("range");
    if (range != r.headers.end()) {
      size_t from = std::stoul(range->second.substr(std::strlen("bytes=")));
      reply.status = 206;
      reply.body = body.substr(from);
      reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-99999/100000"});
    } else {
      reply.stallAfter = 40000;
      reply.closeAtStall = true;
    }
    return reply;
  });
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + progressBetween(0, 40000) +
                         interrupted("transfer closed with 60000 bytes remaining to read", true) +
                         info("Download interrupted (HTTP 403) \u2014 resuming...") + progressBetween(40000, 100000) +
                         "\n" + sudoInstall() + ok("Tailscale installed.") + connectsAtOnce());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  std::vector<std::string> asked;
  for (HttpRequest r : server_->requests())
    if (r.target != "/") asked.push_back(r.target + " " + r.headers["range"]);
  EXPECT_EQ(asked, (std::vector<std::string>{kPackagePath + " ", "/cdn/pkg?sig=1 ", "/cdn/pkg?sig=1 bytes=40000-",
                                             kPackagePath + " bytes=40000-", "/cdn/pkg?sig=2 bytes=40000-"}));
}

TEST_F(ResumeTest, ProxyThatRefusesTheTunnelIsNotTriedAgain) {
  // The probe's tunnel closes after it; the download's is refused.
  std::string body = package(1000);
  serve([body](const HttpRequest& r) {
    HttpReply reply;
    reply.closeAfter = true;
    if (r.target == kPackagePath) reply.body = body;
    return reply;
  });
  ConnectProxy proxy(403, 2);
  Outcome run = runWizard("\n", "", {"HTTPS_PROXY=" + proxy.url()});
  EXPECT_EQ(run.out, downloadLead() + manualPath("CONNECT tunnel failed, response 403") + installFailed("not found"));
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{tunnelTo(), tunnelTo()}));
}

// The package's other name, asked for when the configured one is not there.
const std::string kFallbackPath = "/stable/Tailscale-latest-macos.pkg";

TEST_F(ResumeTest, FallbackAddressWhenThePackageIsNotThere) {
  std::string first = package(30000), second = package(50000);
  std::reverse(second.begin(), second.end());
  struct Case {
    int firstStatus;   // 200: the first address serves `first`
    int secondStatus;  // 200: the fallback serves `second`
    std::string installed;  // "" : none; the manual installation follows
    std::string why;
    std::vector<std::string> asked;
    bool resetFirst = false;  // the first request gets no answer at all
  } cases[] = {
      {404, 200, second, "", {kPackagePath, kFallbackPath}},
      // The first answer decides, whichever try it came on.
      {404, 200, second, "", {kPackagePath, kPackagePath, kFallbackPath}, true},
      {403, 200, second, "", {kPackagePath, kFallbackPath}},
      {410, 200, second, "", {kPackagePath, kFallbackPath}},
      {200, 200, first, "", {kPackagePath}},
      {404, 500, "", "HTTP 500", {kPackagePath, kFallbackPath}},
      {500, 200, "", "HTTP 500", {kPackagePath}},  // only "not there" leads to the other name
  };
  for (const Case& c : cases) {
    auto tries = std::make_shared<int>(0);
    serve([&c, first, second, tries](const HttpRequest& r) {
      HttpReply reply;
      if (r.target == kPackagePath && c.resetFirst && (*tries)++ == 0) {
        reply.closeBeforeHeaders = true;
      } else if (r.target == kPackagePath) {
        reply.status = c.firstStatus;
        if (c.firstStatus == 200) reply.body = first;
      } else if (r.target == kFallbackPath) {
        reply.status = c.secondStatus;
        if (c.secondStatus == 200) reply.body = second;
      }
      return reply;
    });
    Outcome run = runWizard();
    std::string name = std::to_string(c.firstStatus) + " then " + std::to_string(c.secondStatus) +
                       (c.resetFirst ? " after a reset" : "");
    if (c.resetFirst) {
      EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == c.installed) << name;
    } else if (!c.installed.empty()) {
      EXPECT_EQ(run.out, downloadLead() + progressOf(c.installed.size()) + "\n" + sudoInstall() +
                             ok("Tailscale installed.") + connectsAtOnce())
          << name;
      EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == c.installed) << name;
    } else {
      EXPECT_EQ(run.out, downloadLead() + manualPath(c.why) + installFailed("not found")) << name;
    }
    std::vector<std::string> asked;
    for (const HttpRequest& r : server_->requests())
      if (r.target != "/") asked.push_back(r.target);
    EXPECT_EQ(asked, c.asked) << name;
    forgetInstall();
  }
}

TEST_F(ResumeTest, HttpErrorIsNotTriedAgain) {
  serveNoPackage();
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + manualPath("HTTP 404") + installFailed("not found"));
  EXPECT_EQ(packageRanges(*server_).size(), 1u);
}

}  // namespace
