#include "support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "console.h"
#include "descriptor.h"
#include "platform_darwin.h"
#include "process.h"
#include "record.h"
#include "settings.h"
#include "status_document.h"
#include "text.h"
#include "wait_shown.h"
#include "way_back.h"

namespace zevadaz {

namespace {

// The most of one answer the file holds.
constexpr size_t kAnswerLimit = 256 << 10;
// A question is given at most this long, in seconds of the clock.
constexpr long kQuestionMs = 5000;

// Drops every member named like a key, and the peers, throughout.
void dropKeys(nlohmann::json* value) {
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end();) {
      const std::string& name = it.key();
      bool key = name.find("Key") != std::string::npos && name != "KeyExpiry";
      if (key || name == "Peer" || name == "Persist")
        it = value->erase(it);
      else
        dropKeys(&*it++);
    }
  } else if (value->is_array()) {
    for (nlohmann::json& item : *value) dropKeys(&item);
  }
}

// `text` without the terminal's colour codes.
std::string withoutCodes(const std::string& text) {
  static const std::regex codes("\033\\[[0-9;?]*[@-~]");
  return std::regex_replace(text, codes, "");
}

// The end of a file, at most `limit` bytes of it (from a line's start).
std::string fileEnd(const std::string& path, size_t limit) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return "";
  std::string text;
  char buf[16384];
  for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 2 * limit) text.erase(0, text.size() - limit);
  }
  if (text.size() > limit) {
    text.erase(0, text.size() - limit);
    text.erase(0, text.find('\n') + 1);
  }
  return text;
}

// The file's sections, each a title and what answered.
class Sections {
 public:
  explicit Sections(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  void add(const std::string& title, const std::string& body) {
    text_ += "== " + title + " ==\n" + body;
    if (!body.empty() && body.back() != '\n') text_ += "\n";
    text_ += "\n";
  }
  // Asks `path` `args` (the client when `client`), within what is left of
  // the bound, shared out among the `left` questions still to ask. What it
  // wrote, as it wrote it ("" when it did not answer).
  std::string ask(const std::string& title, const std::string& path, const std::vector<std::string>& args, bool client,
           int left, const std::function<std::string(const std::string&)>& filter = supportText) {
    long ms = std::min(kQuestionMs, msUntil(deadline_) / std::max(left, 1));
    if (ms <= 100) {
      add(title, "(not asked: the " + std::to_string(kSupportLimitSeconds) + " seconds were up)");
      return "";
    }
    Captured answer = client ? queryClientFor(path, args, ms)
                             : runCaptured(path, args, ErrorStream::kSeparate, ms);
    // Read whole (a document is read as one), then cut at a line's end.
    std::string body = filter(answer.output);
    if (body.size() > kAnswerLimit) {
      body.resize(body.rfind('\n', kAnswerLimit) + 1);
      body += "(cut at " + std::to_string(body.size()) + " bytes)\n";
    }
    if (answer.timedOut)
      body += "(did not answer within " + std::to_string((ms + 500) / 1000) + " s)\n";
    else if (!answer.started || answer.error)
      body += supportText(answer.errors.substr(0, kAnswerLimit)) + "(" + flattened(answer.error.message) + ")\n";
    add(title, body);
    return answer.timedOut || answer.error ? "" : answer.output;
  }
  const std::string& text() const { return text_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::string text_;
};

}  // namespace

namespace {

// Each line of `text` without colours, its keys as their kinds, then as
// `filter` has it (which cleans it too).
std::string linesOf(const std::string& text, std::string (*filter)(const std::string&)) {
  static const std::regex keys("\\b(nodekey|mkey|discokey|privkey|nlpub|nlpriv|tlpub|tskey-[a-z]+)[-:][0-9A-Za-z-]+");
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out += filter(std::regex_replace(withoutCodes(line), keys, "$1:***")) + "\n";
  return out;
}

std::string asRecorded(const std::string& line) { return keptAsRecorded(addressesAsHosts(line)); }
// A record's lines went through the record's filter already.
std::string asIs(const std::string& line) { return flattened(line); }

}  // namespace

std::string supportText(const std::string& text) { return linesOf(text, asRecorded); }

std::string supportDocument(const std::string& text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return supportText(text);
  dropKeys(&document);
  return supportText(document.dump(2));
}

int runSupport() {
  auto started = std::chrono::steady_clock::now();
  // Leaves room to write the file within the bound.
  auto deadline = started + std::chrono::seconds(kSupportLimitSeconds) - std::chrono::milliseconds(800);
  if (refuseRoot && geteuid() == 0) {
    errorf("Run zevadaz-idero as yourself, not as root or with sudo.");
    return 1;
  }
  takeProxySecrets();
  writef("%s  Network Connect%s\n\n", colorCyan(), colorReset());
  infof("Collecting what your IT team needs to help with this Mac (changing nothing)...");
  const char* home = getenv("HOME");
  std::string why;
  std::string folder = recordFolder(home ? home : "", &why);
  // Before the check it starts writes one of its own.
  std::string lastRecord = folder.empty() ? "" : newestRecordName(folder);

  // The check, beside the questions: it has a bound of its own.
  RunningClient check;
  std::string checkOutput;
  bool checking = false;
  if (!rememberedProgramPath().empty()) {
    const char* noColor = getenv("NO_COLOR");
    std::string before = noColor ? noColor : "";
    setenv("NO_COLOR", "1", 1);
    checking = !startClient(rememberedProgramPath(), {"--check"}, &check, true);
    if (noColor) setenv("NO_COLOR", before.c_str(), 1);
    else unsetenv("NO_COLOR");
  }

  WaitShown wait("Waiting for Tailscale and macOS to answer");
  TickWhileCaptured ticking([&wait] { wait.tick(); });
  Sections asked(deadline);
  asked.add("This Mac", std::string("zevadaz-idero ") + programVersion + "; " + flattened(systemVersion()) + "\n");
  asked.ask("scutil --nc list", systemCommand("scutil"), {"--nc", "list"}, false, 8);
  asked.ask("systemextensionsctl list", systemCommand("systemextensionsctl"), {"list"}, false, 7);
  PathResult found = findTailscale();
  if (found.error.failed) {
    asked.add("Tailscale", "(not installed)");
  } else {
    std::string client = clientExecutable(found.path);
    asked.add("Tailscale", "found at " + flattened(found.path) + "\n");
    std::string status = asked.ask("tailscale status --json --peers=false", client,
                                   {"status", "--json", "--peers=false"}, true, 6, supportDocument);
    asked.ask("tailscale switch --list", client, {"switch", "--list"}, true, 5);
    asked.ask("tailscale syspolicy list", client, {"syspolicy", "list"}, true, 4);
    asked.ask("tailscale debug prefs", client, {"debug", "prefs"}, true, 3, supportDocument);
    // From 1.74; an older one would only say it has no such command.
    Version version = parseVersion(flattened(clientVersion(status)));
    if (version.known && olderThan(version, parseVersion("1.74")))
      asked.add("tailscale dns status --all", "(not asked: Tailscale " + version.text + " has no such command)");
    else
      asked.ask("tailscale dns status --all", client, {"dns", "status", "--all"}, true, 2);
    asked.ask("tailscale bugreport", client, {"bugreport"}, true, 1);
  }

  std::string checkText;
  if (checking) {
    LineSink keep = [&checkOutput](const std::string& line) { checkOutput += line + "\n"; };
    // The wait goes on showing while the check ends.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      if (waitUntilEnded(&check, std::min(now + std::chrono::milliseconds(200), deadline), keep)) break;
      wait.tick();
    }
    Ended ended = waitClient(&check, deadline, keep);
    checkText = supportText(checkOutput);
    if (ended.timedOut)
      checkText += "(the check had not ended within " + std::to_string(kSupportLimitSeconds) +
                   " seconds: what it had found is above)\n";
  } else {
    checkText = "(the check could not be started)\n";
  }
  wait.end();

  std::string stamp, written;
  (void)recordStamps(&stamp, &written);
  std::string text = "zevadaz-idero --support, written " + written + ", for the IT team\n\n";
  text += "== What zevadaz-idero --check finds ==\n" + checkText + "\n";
  text += "== The last run's record" + (lastRecord.empty() ? std::string(" ==\n(none)\n\n")
                                                          : " (" + lastRecord + ") ==\n" +
                                                                linesOf(fileEnd(folder + "/" + lastRecord,
                                                                                kAnswerLimit), asIs) +
                                                                "\n");
  text += asked.text();

  // Beside the records, as they are made; a second one in the same second
  // gets a name of its own.
  std::string name;
  Descriptor dir(folder.empty() ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Descriptor file(dir.valid() ? createNumberedFile(dir.get(), "zevadaz-idero-support_" + stamp, ".txt", 1, &name)
                              : -1);
  if (!file.valid() || writeAll(file.get(), text.data(), text.size()) != text.size()) {
    if (folder.empty())
      errorf("The file for your IT team cannot be written: %s.", why.c_str());
    else
      errorf("The file for your IT team cannot be written in %s: %s.", folder.c_str(), strerror(errno));
    return 1;
  }
  std::string path = folder + "/" + name;
  std::string shown = home && *home ? "~" + path.substr(strlen(home)) : path;
  okf("The file for your IT team is written:");
  plainf("  %s", shown.c_str());
  if (supportContact[0] != '\0')
    plainf("  Send it to %s. Finder shows it.", supportContact);
  else
    plainf("  Send it to your IT team. Finder shows it.");
  pid_t pid;
  (void)startDetached(systemCommand("open"), {"-R", path}, &pid);
  reapDetached();
  return 0;
}

}  // namespace zevadaz
