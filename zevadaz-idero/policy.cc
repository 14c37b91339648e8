/*
 * Asks the client for its system policies and tells the run to stop when they name another
 * coordination server. checkManagedServer drives it: readManagedServer runs the query and hands
 * the output to parsePolicyTable, then sendsElsewhere compares the server found with
 * loginServerURL. A list that cannot be read does not stop the run; the reason is recorded. The
 * Run keeps what was tried and asked, which decides whether a later call asks again.
 */
#include "policy.h"

#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "console.h"
#include "record.h"
#include "settings.h"
#include "status_document.h"
#include "text.h"
#include "url.h"

namespace zevadaz {

namespace {

constexpr int kQuerySeconds = 10;

// Where `word` starts in `line` as a word of its own, from `from`; npos when not.
size_t wordAt(const std::string& line, const std::string& word, size_t from) {
  // A match inside a longer word moves the search on by one character: in "Names Name" the match
  // at 0 is followed by 's', so the answer is 6.
  for (size_t at = line.find(word, from); at != std::string::npos; at = line.find(word, at + 1)) {
    bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
    size_t end = at + word.size();
    if (starts && (end == line.size() || line[end] == ' ' || line[end] == '\t')) return at;
  }
  return std::string::npos;
}

}  // namespace

bool parsePolicyTable(const std::string& text, std::vector<Policy>* policies) {
  std::istringstream in(text);
  // While value is npos no header has been found, and lines are only searched for one; rows before
  // it are dropped.
  size_t value = std::string::npos, error = std::string::npos;
  for (std::string line; std::getline(in, line);) {
    // With the '\r' left on, a header would end in "Error\r", which wordAt does not take for the
    // word, and no table would be found.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (value == std::string::npos) {
      size_t name = wordAt(line, "Name", 0);
      size_t origin = name == std::string::npos ? name : wordAt(line, "Origin", name);
      value = origin == std::string::npos ? origin : wordAt(line, "Value", origin);
      error = value == std::string::npos ? value : wordAt(line, "Error", value);
      // A line with only some of the four words is no header; the search goes on.
      if (error == std::string::npos) value = std::string::npos;
      continue;
    }
    std::string row = trimmed(line, " \t");
    if (row.empty() || row.find_first_not_of("- \t") == std::string::npos) continue;
    Policy policy;
    policy.name = row.substr(0, row.find_first_of(" \t"));
    // Cut by position, since an origin such as "MDM (Device)" holds a space and a value may be
    // blank. With Value at 17 and Error at 24, a row whose last text starts at 24 gets an empty
    // value and that text as its error. The length checks keep substr from throwing on a short
    // row.
    if (line.size() > value) policy.value = trimmed(line.substr(value, error - value), " \t");
    if (line.size() > error) policy.error = trimmed(line.substr(error), " \t");
    policies->push_back(policy);
  }
  return value != std::string::npos;
}

ManagedServer readManagedServer(const std::string& clientPath, const std::string& version) {
  ManagedServer managed;
  Version v = parseVersion(version);
  // A version that is not known counts as new enough, so the client is asked.
  if (v.known && olderThan(v, parseVersion("1.78"))) {
    managed.why = "the client is older than 1.78";
    recordf("policies: not asked (%s)", managed.why.c_str());
    return managed;
  }
  managed.asked = true;
  Captured list = queryClient(clientPath, {"syspolicy", "list"}, kQuerySeconds);
  std::vector<Policy> policies;
  if (list.timedOut || list.error || !list.started) {
    managed.why = list.timedOut ? "no answer in " + std::to_string(kQuerySeconds) + " s"
                                : flattened(list.error.message);
  } else if (!parsePolicyTable(list.output, &policies)) {
    managed.why = "an answer of unknown shape";
  } else {
    managed.read = true;
    managed.policies = policies;
  }
  if (!managed.read) {
    recordf("policies: not read (%s), passed over", managed.why.c_str());
    return managed;
  }
  // The newer key wins where both are set, as in the client.
  for (const char* key : {"ControlURL", "LoginURL"})
    for (const Policy& policy : policies)
      if (lowered(policy.name) == lowered(key) && !policy.value.empty()) {
        // Later matches overwrite earlier ones, so the order of the two keys gives LoginURL its
        // precedence, and the last row wins among rows of one key.
        managed.setting = key;
        managed.server = policy.value;
      }
  if (managed.setting.empty())
    recordf("policies: %zu, none sets the coordination server", policies.size());
  else
    recordf("policies: %s %s, set by this Mac's management profile", managed.setting.c_str(),
            redactedUrl(managed.server).c_str());
  return managed;
}

bool sendsElsewhere(const ManagedServer& managed) {
  if (managed.setting.empty() || sameServer(managed.server, loginServerURL)) return false;
  std::string host = hostOf(managed.server);
  errorf("This Mac's management profile sends Tailscale to another server, %s, not to the %s network's.",
         flattened(host.empty() ? managed.server : host).c_str(), networkName);
  return true;
}

// The verdict itself is not kept: once the policies were asked for, a later call returns true even
// if the first returned false, so the caller has to act on the first false.
bool checkManagedServer(Run* run) {
  // Once read, they are not asked again; a client too old to say is asked
  // again once it has been updated.
  if (run->policiesAsked || (run->policiesTried && !run->updated)) return true;
  run->policiesTried = true;
  // Before the version step, the version is the service's document's.
  std::string version = parseVersion(run->version).known ? run->version : serviceVersion(*run).text;
  ManagedServer managed = readManagedServer(run->clientPath, version);
  run->policiesAsked = managed.asked;
  // The setting is also empty when the client was not asked or its answer could not be read.
  if (managed.setting.empty()) return true;
  if (!sendsElsewhere(managed)) {
    recordf("policies: the profile sets this organisation's server: in place");
    return true;
  }
  if (run->updated) {
    recordf("policies: another server than this organisation's: stopped after the update, before anything else");
    plainf("  The profile decides it, whatever this program asks, so nothing but Tailscale's update was changed on "
           "this Mac.");
  } else {
    recordf("policies: another server than this organisation's: stopped before anything is changed");
    plainf("  The profile decides it, whatever this program asks, so nothing was changed on this Mac.");
  }
  plainf("  Ask your IT team to change the profile's %s to %s.", managed.setting.c_str(), loginServerURL);
  return false;
}

}  // namespace zevadaz
