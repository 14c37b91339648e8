#include "usable.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "causes.h"
#include "client.h"
#include "console.h"
#include "http.h"
#include "internet.h"
#include "record.h"
#include "settings.h"
#include "sleep.h"
#include "status_document.h"
#include "url.h"
#include "wait_shown.h"

namespace zevadaz {

namespace {

constexpr int kQuerySeconds = 10;
// A sign-in that ends within this many days is said plainly.
constexpr int kSoonDays = 14;

// What the causes of a failure are decided from, once signed in.
CauseFacts causeFacts(const Run& run) {
  return askCauseFacts(run.clientPath, run.version, run.connectedStatus, wizardMs(kQuerySeconds));
}

// The client's status, read for at most `limitMs`: "" when it did not answer.
std::string readStatus(const Run& run, long limitMs) {
  Captured status = queryClientFor(run.clientPath, {"status", "--json"}, limitMs);
  return status.timedOut ? "" : status.output;
}

// An explicit "offline" is waited for: right after signing in it can last a
// moment. Then only a document that says it is online ends the wait; a read
// that fails or hangs is no answer. 30 seconds of the clock, whatever each
// read takes.
bool waitUntilOnline(Run* run) {
  run->connectedStatus = readStatus(*run, wizardMs(kQuerySeconds));
  if (connectionOf(run->connectedStatus).online != Connection::Online::kNo) return true;
  recordf("online: the client says this Mac is offline; waiting, up to %d s", kOnlineWaitSeconds);
  writef("%s[..] Waiting for this Mac to come online%s", colorCyan(), colorReset());
  // A read each second of the clock since the wait began (one that took
  // longer is followed at once), the last one with a second of its own.
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::milliseconds(wizardMs(kOnlineWaitSeconds + 1));
  int unanswered = 0;
  for (int waited = 1; waited <= kOnlineWaitSeconds; ++waited) {
    auto tick = start + std::chrono::milliseconds(wizardMs(waited));
    auto now = std::chrono::steady_clock::now();
    if (tick > now) sleepMs(msUntil(tick));
    writef(".");
    long left = msUntil(deadline);
    if (left <= 0) break;
    std::string status = readStatus(*run, std::min(wizardMs(kQuerySeconds), left));
    if (serviceState(status) == ServiceState::kNoStatus) {
      ++unanswered;
      continue;
    }
    run->connectedStatus = status;
    if (connectionOf(status).online == Connection::Online::kYes) {
      writef("\n");
      recordf("online: after %d s", waited);
      return true;
    }
  }
  writef("\n");
  if (unanswered > 0) recordf("online: %d of the client's status reads gave no answer", unanswered);
  std::string why = healthWords(run->connectedStatus);
  recordf("online: still offline after %d s (%s)", kOnlineWaitSeconds, why.c_str());
  errorf("Signed in, but this Mac did not come online in the %s network: %s", networkName, why.c_str());
  if (!sayCauses(causesOf(causeFacts(*run), Moment::kNotOnline)))
    plainf("  Ask your IT team: the %s network's server or its relays cannot be reached from this network.",
           networkName);
  return false;
}

// IT's internal address answers through the network.
bool internalAddressAnswers(const Run& run) {
  if (internalURL[0] == '\0') return true;
  if (!askInternalAddress()) return true;
  if (sayCauses(causesOf(causeFacts(run), Moment::kInternalSilent))) return false;
  plainf("  Ask your IT team to check that this Mac is given the %s network's routes to %s, and that the "
         "network's access rules let it through.",
         networkName, hostOf(internalURL).c_str());
  return false;
}

}  // namespace

Error askInternalAddress(long limitMs) {
  ProbeReport report;
  Stopwatch took;
  WaitShown wait(std::string("Waiting for ") + hostOf(internalURL) + " to answer");
  Error asked = probeDirect(internalURL, &report, [&wait] { wait.tick(); }, limitMs);
  wait.end();
  std::string answer = asked                         ? asked.message
                       : report.clientCertificateAsked ? "its TLS answered, then it ended the connection (it may "
                                                         "ask for a client certificate)"
                                                       : "HTTP " + std::to_string(report.status);
  recordf("internal address: HEAD %s, directly (no proxy, no redirect followed): %s, in %.3f s",
          redactedUrl(internalURL).c_str(), flattened(answer).c_str(), took.seconds());
  if (asked)
    errorf("%s does not answer through the %s network: %s.", internalURL, networkName, flattened(asked.message).c_str());
  else
    okf("%s answers through the %s network.", internalURL, networkName);
  return asked;
}

std::string healthWords(const std::string& status) {
  std::string words;
  for (const std::string& sentence : connectionOf(status).health)
    words += (words.empty() ? "" : "; ") + flattened(sentence);
  return words.empty() ? "Tailscale gives no reason" : words;
}

bool confirmUsable(Run* run) {
  return waitUntilOnline(run) && checkInternetAgain() && internalAddressAnswers(*run);
}

std::string signInEndsLine(const std::string& status, long long now) {
  Connection connection = connectionOf(status);
  long long ends = 0;
  if (connection.keyExpiry.empty() || !parseTimestamp(connection.keyExpiry, &ends) || ends <= now) return "";
  time_t endsAt = static_cast<time_t>(ends), nowAt = static_cast<time_t>(now);
  struct tm end, today;
  if (localtime_r(&endsAt, &end) == nullptr || localtime_r(&nowAt, &today) == nullptr) return "";
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  std::string date = std::to_string(end.tm_mday) + " " + months[end.tm_mon] + " " + std::to_string(end.tm_year + 1900);
  // Calendar days between the two dates, in the Mac's time zone.
  struct tm endDay = end, todayDay = today;
  endDay.tm_hour = todayDay.tm_hour = 12;
  endDay.tm_min = todayDay.tm_min = endDay.tm_sec = todayDay.tm_sec = 0;
  endDay.tm_isdst = todayDay.tm_isdst = -1;
  long long days = (static_cast<long long>(mktime(&endDay)) - static_cast<long long>(mktime(&todayDay)) + 43200) / 86400;
  if (days > kSoonDays) return "     Signed in until " + date + ": run this again before then.";
  std::string when = days <= 0 ? "today" : days == 1 ? "tomorrow" : "in " + std::to_string(days) + " days";
  return "     Your sign-in ends " + when + ", on " + date + ": run this again soon.";
}

}  // namespace zevadaz
