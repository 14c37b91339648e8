#include "account_plan.h"

#include <string>

#include "record.h"
#include "settings.h"
#include "status_document.h"
#include "text.h"
#include "url.h"

namespace zevadaz {

std::string serverWords(const SessionServer& s) {
  switch (s.kind) {
    case SessionServer::Kind::kUnknown:
      return "its server is not known (" + s.why + ")";
    case SessionServer::Kind::kVendor:
      return "with the vendor's own server";
    case SessionServer::Kind::kThis:
      return "with " + hostOf(s.server) + ", this organisation's server";
    case SessionServer::Kind::kOther:
      return "with " + hostOf(s.server) + ", not this organisation's server";
  }
  return "";
}

bool nobodySignedIn(const AccountFacts& facts) {
  const Accounts& accounts = facts.accounts;
  const Account* inUse = accounts.inUse();
  return !hasSession(facts.status) && accounts.read && !accounts.ambiguous && (inUse == nullptr || inUse->name.empty());
}

bool inUseIsOurs(const AccountFacts& facts) {
  if (facts.server.kind == SessionServer::Kind::kThis) return true;
  if (facts.server.kind != SessionServer::Kind::kUnknown) return false;
  std::string host = lowered(hostOf(loginServerURL));
  const Account* inUse = facts.accounts.inUse();
  std::string tailnet = inUse != nullptr ? inUse->tailnet : signedInAs(facts.status).tailnet;
  return !host.empty() && lowered(flattened(tailnet)) == host;
}

AccountPlan planAccounts(const AccountFacts& facts) {
  AccountPlan plan;
  plan.loginServer = loginServerURL;
  const Accounts& accounts = facts.accounts;
  const Account* inUse = accounts.inUse();
  bool session = hasSession(facts.status);
  // Nobody signed in to the account in use, as after an installation.
  if (nobodySignedIn(facts)) {
    plan.step = AccountPlan::Step::kUp;
    plan.recorded = "session: none";
    return plan;
  }
  if (inUseIsOurs(facts)) {
    // "up" is given the server as the client writes it: it compares the two as text.
    if (!facts.server.server.empty()) plan.loginServer = facts.server.server;
    plan.step = session ? AccountPlan::Step::kKeep : AccountPlan::Step::kSignInAgain;
    std::string how = facts.server.kind == SessionServer::Kind::kThis
                          ? serverWords(facts.server)
                          : "its server is not known (" + facts.server.why + "), its tailnet this organisation's";
    plan.recorded = "session: " + how + (session ? ", kept" : ", signed in again");
    return plan;
  }
  // From here on, the account in use may be another server's, which "up"
  // would take over and "logout" delete: it is left as it is.
  if (!session && (!accounts.read || inUse == nullptr)) {
    // An empty account, another server's whose sign-in has ended, or a
    // client whose state cannot be read: nothing shows which.
    plan.step = AccountPlan::Step::kAdd;
    plan.recorded = "session: none shown, " + serverWords(facts.server) +
                    ", the account in use not known: this organisation's is added";
    return plan;
  }
  plan.other = true;
  SignedInAs as = signedInAs(facts.status);
  plan.otherName = inUse != nullptr ? inUse->name : flattened(as.login);
  if (inUse != nullptr) {
    plan.otherSwitch = inUse->id;
    plan.otherListed = true;
  } else {
    // "switch" takes an account's name, or its tailnet's.
    plan.otherSwitch = !flattened(as.login).empty() ? flattened(as.login) : flattened(as.tailnet);
  }
  const Account* ours = accounts.organisations();
  if (inUse != nullptr && ours != nullptr) {
    plan.step = AccountPlan::Step::kSwitch;
    plan.ours = *ours;
  } else {
    plan.step = AccountPlan::Step::kAdd;
  }
  plan.recorded = "session: " + serverWords(facts.server) + ", left as it is";
  return plan;
}

}  // namespace zevadaz
