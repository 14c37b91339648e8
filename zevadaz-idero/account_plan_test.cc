/*
 * Feeds planAccounts a table of made-up client states and checks the step, the way back to another
 * account and the server it gives for each. Small helpers build the three facts a case needs: the
 * status document, the account list and the server of the session. After the comparison with the
 * expected plan, the loop checks the takeover rule again through inUseIsOurs and nobodySignedIn,
 * so a wrong expectation in the table cannot hide a breach of it. No client is run.
 */
#include "account_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.h"

namespace zevadaz {
namespace {

using Step = AccountPlan::Step;
using Kind = SessionServer::Kind;

// The client's status document: its state, and whom and which tailnet it names.
std::string status(const std::string& state, const std::string& login = "", const std::string& tailnet = "") {
  // The document is put together as text: status("Running") gives {"BackendState":"Running"}.
  // Nothing is escaped, so a quote or backslash in an argument would spoil the JSON.
  std::string doc = R"({"BackendState":")" + state + R"(")";
  if (!tailnet.empty()) doc += R"(,"CurrentTailnet":{"Name":")" + tailnet + R"("})";
  // The 7 in "Self" and the key "7" in "User" have to stay the same: the login name hangs on that
  // user ID, not on "Self" itself.
  if (!login.empty())
    doc += R"(,"Self":{"UserID":7},"User":{"7":{"LoginName":")" + login + R"("}})";
  return doc + "}";
}

// `read` is set even for an empty list, which keeps "no account at all" (read, nothing in it)
// apart from a list that failed.
Accounts listed(std::vector<Account> list) {
  Accounts a;
  a.read = true;
  a.list = std::move(list);
  return a;
}
// `read` stays false and the list empty, as readAccounts leaves them after a failure.
Accounts unread() {
  Accounts a;
  a.why = "no answer";
  return a;
}

// The kOurs accounts share the ID 8f2a and differ only in which is in use, so a case picks
// "beside" or "in use" by the constant it lists.
const Account kAnn = {"3c1d", "ann@gmail.test", "ann@gmail.test", true};
const Account kOursBeside = {"8f2a", "login.radod.test", "employee@radod.test", false};
const Account kOursInUse = {"8f2a", "login.radod.test", "employee@radod.test", true};
const Account kEmpty = {"5d0e", "", "", true};

// Fills the members in their order: kind, server, why. Only kUnknown gets a reason.
SessionServer server(Kind kind, const std::string& url = "") { return {kind, url, kind == Kind::kUnknown ? "no answer" : ""}; }

// The settings' server outweighs the tailnet's name: login.radod.test as a tailnet counts as ours
// while the settings cannot be read, but not when they name a server on port 8443.
TEST(AccountPlanTest, NeverTakesOverAnAccountNotShownToBeOursOrEmpty) {
  struct Case {
    const char* name;
    AccountFacts facts;
    Step step;
    bool other;
    std::string otherSwitch;  // and otherListed when it is an ID
    // Cases that leave this out expect the built-in server. "ours, running" expects the address
    // with its final slash, just as the client wrote it.
    std::string loginServer = loginServerURL;
  } cases[] = {
      // Nobody signed in.
      {"empty account in use", {status("NeedsLogin"), listed({kEmpty}), {}}, Step::kUp, false, ""},
      {"no account at all", {status("NoState"), listed({}), {}}, Step::kUp, false, ""},
      // This organisation's account in use.
      {"ours, running", {status("Running", "employee@radod.test"), listed({kOursInUse}), server(Kind::kThis, "https://login.radod.test/")},
       Step::kKeep, false, "", "https://login.radod.test/"},
      {"ours, stopped", {status("Stopped"), listed({kOursInUse}), server(Kind::kThis, loginServerURL)}, Step::kKeep, false, ""},
      {"ours, sign-in ended", {status("NeedsLogin"), listed({kOursInUse}), server(Kind::kThis, loginServerURL)},
       Step::kSignInAgain, false, ""},
      {"ours by its tailnet, settings failing", {status("Running"), listed({kOursInUse, kAnn}), server(Kind::kUnknown)},
       Step::kKeep, false, ""},
      {"ours by the status's tailnet, list and settings failing",
       {status("Running", "employee@radod.test", "login.radod.test"), unread(), server(Kind::kUnknown)}, Step::kKeep,
       false, ""},
      // Another account in use.
      {"the vendor's, ours beside", {status("Running"), listed({kAnn, kOursBeside}), server(Kind::kVendor)}, Step::kSwitch,
       true, "3c1d"},
      {"the vendor's, alone", {status("Running"), listed({kAnn}), server(Kind::kVendor)}, Step::kAdd, true, "3c1d"},
      {"the vendor's, expired", {status("NeedsLogin"), listed({kAnn}), server(Kind::kVendor)}, Step::kAdd, true, "3c1d"},
      {"another server's, settings failing", {status("Running"), listed({{"77aa", "login.acme.test", "ann@acme.test", true}}),
                                              server(Kind::kUnknown)},
       Step::kAdd, true, "77aa"},
      {"another server's named like ours", {status("Running"), listed({{"77aa", "login.radod.test", "a@b", true}}),
                                            server(Kind::kOther, "https://login.radod.test:8443")},
       Step::kAdd, true, "77aa"},
      // The list cannot tell: the status names the account to switch back to.
      {"list failing, a session", {status("Running", "ann@gmail.test", "ann@gmail.test"), unread(), server(Kind::kVendor)},
       Step::kAdd, true, "ann@gmail.test"},
      {"list failing, nothing named", {status("Running"), unread(), server(Kind::kVendor)}, Step::kAdd, true, ""},
      {"an ambiguous marker left unresolved", {status("Running"), [] {
                                                 // Neither account is marked in use and both names
                                                 // keep their "*". With a status that names no login
                                                 // either, the plan must still tell of another
                                                 // account, but with nothing to switch back to.
                                                 Accounts a = listed({{"1a1a", "o.test", "bob*", false}, {"3c1d", "g", "ann*", false}});
                                                 a.ambiguous = true;
                                                 return a;
                                               }(),
                                               server(Kind::kVendor)},
       Step::kAdd, true, ""},
      // Nothing readable: no session, and no other account spoken of.
      {"list failing, no session", {status("NeedsLogin"), unread(), server(Kind::kVendor)}, Step::kAdd, false, ""},
      {"a state that cannot be read", {"", unread(), server(Kind::kUnknown)}, Step::kAdd, false, ""},
      {"a state that is no document", {"failed to connect", listed({kAnn}), server(Kind::kVendor)}, Step::kAdd, true, "3c1d"},
  };
  for (const Case& c : cases) {
    AccountPlan plan = planAccounts(c.facts);
    EXPECT_EQ(plan.step, c.step) << c.name;
    EXPECT_EQ(plan.other, c.other) << c.name;
    EXPECT_EQ(plan.otherSwitch, c.otherSwitch) << c.name;
    EXPECT_EQ(plan.otherListed, !c.otherSwitch.empty() && c.otherSwitch.find('@') == std::string::npos) << c.name;
    EXPECT_EQ(plan.loginServer, c.loginServer) << c.name;
    EXPECT_FALSE(plan.recorded.empty()) << c.name;
    // The rule itself: "up" only on this organisation's account or an empty one.
    bool upAllowed = inUseIsOurs(c.facts) || nobodySignedIn(c.facts);
    // These three steps all run "up" or keep what it would act on, so each needs an account in use
    // that is ours or empty.
    if (plan.step == Step::kUp || plan.step == Step::kKeep || plan.step == Step::kSignInAgain) {
      EXPECT_TRUE(upAllowed) << c.name;
    }
    // The account to switch to must be the one beside, not the one in use.
    if (plan.step == Step::kSwitch) {
      EXPECT_EQ(plan.ours.id, "8f2a") << c.name;
    }
  }
}

}  // namespace
}  // namespace zevadaz
