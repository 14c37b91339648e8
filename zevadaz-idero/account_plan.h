// What a run does with the client's accounts, decided from what the client
// said, read once: never "logout", and never "up" over an account that is
// not shown to be this organisation's or empty. The run acts on the plan,
// and --check says it; neither asks the client anything here.
#ifndef ZEVADAZ_ACCOUNT_PLAN_H
#define ZEVADAZ_ACCOUNT_PLAN_H

#include <string>

#include "accounts.h"

namespace zevadaz {

// Which server the client's session is with, by its settings ("debug prefs").
struct SessionServer {
  enum class Kind { kUnknown, kVendor, kThis, kOther };
  Kind kind = Kind::kUnknown;
  std::string server;  // as the client writes it (kThis, kOther)
  std::string why;     // why it is not known (kUnknown)
};

// What the client said before anything changed.
struct AccountFacts {
  std::string status;      // its service's status document ("" or anything: not read)
  Accounts accounts;       // its accounts, as read (resolveInUse already applied)
  SessionServer server;    // the server of the account in use
};

struct AccountPlan {
  enum class Step {
    kUp,           // "up" on an account nobody signed in to
    kKeep,         // this organisation's account runs: kept ("up" changes nothing)
    kSignInAgain,  // this organisation's account, its sign-in ended: "up" signs in
    kSwitch,       // another account in use, this organisation's beside it: switched to
    kAdd,          // another account in use, or none shown: this organisation's added ("login")
  };
  Step step = Step::kAdd;
  std::string loginServer;  // what "up" or "login" is given
  Account ours;             // kSwitch: the account switched to
  // Another account was in use: named, and in use again on every way out
  // that does not end connected.
  bool other = false;
  std::string otherName;    // its login name, "" when nothing names it
  std::string otherSwitch;  // what "switch" is given to take it up again, "" when nothing can
  bool otherListed = false; // otherSwitch is an ID from the list, which confirms the switch
  std::string recorded;     // the record's line: what was found, and what is done
};

// Whose server `s` is, as the record says it: "with HOST, this
// organisation's server", "with the vendor's own server", ...
std::string serverWords(const SessionServer& s);

// The account in use is this organisation's by its settings' server or,
// when they cannot be read, by its tailnet (a self-hosted server names it
// after its own host).
bool inUseIsOurs(const AccountFacts& facts);

// Nobody is signed in to the account in use, by its list, as after an
// installation: "up" on it takes nothing over.
bool nobodySignedIn(const AccountFacts& facts);

// The plan for `facts`. A state that cannot be read is no session, and
// another account is spoken of only when something showed one.
AccountPlan planAccounts(const AccountFacts& facts);

}  // namespace zevadaz

#endif  // ZEVADAZ_ACCOUNT_PLAN_H
