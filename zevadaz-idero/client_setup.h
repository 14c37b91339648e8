// The client on this Mac: found or installed, its service started, and
// updated when it is older than the organisation's server accepts.
#ifndef ZEVADAZ_CLIENT_SETUP_H
#define ZEVADAZ_CLIENT_SETUP_H

#include <string>

#include "account_plan.h"
#include "settings.h"
#include "status_document.h"

namespace zevadaz {

// What the run has learnt of the client, step by step.
struct Run {
  std::string foundPath;        // where the client was found, as shown
  std::string clientPath;       // the file run for it
  bool justInstalled = false;   // installed by this run: no session to sign out
  bool updated = false;         // updated by this run
  bool policiesAsked = false;   // the client was asked for the policies in force (checkManagedServer)
  bool policiesTried = false;   // ... or found too old to say
  std::string serviceStatus;    // the document its service answered with
  std::string version = "unknown";  // its version, as read from that document
  bool kept = false;            // its session with this organisation's server is kept
  std::string loginServer = loginServerURL;  // what "up" is given
  bool addAccount = false;      // this organisation's account is added ("login"), not brought up
  bool otherKept = false;       // the account in use before, another server's, stays beside it
  std::string otherAccount;     // its login name ("" when not known)
  std::string otherAccountId;   // its ID, to switch back ("" when not known)
  AccountPlan plan;             // what is done with the client's accounts
  std::string connectedStatus;  // the client's status document once connected
};

// The client found, or, when it is missing, installed from the vendor's
// package. False, said on screen, when it could be neither.
bool findOrInstallClient(Run* run);

// The client's service answers, started with its app when it does not;
// after an update from version `stale`, the old service counts as not
// answering yet. False, said on screen, when it did not start.
bool startClientService(Run* run, const std::string& stale = "");

// A client older than the organisation's server accepts is updated (or the
// employee told how) before anything is signed out. False when the run
// cannot go on.
bool checkClientVersion(Run* run);

// The client's version by its service's status document (run.serviceStatus).
Version serviceVersion(const Run& run);

// A client installed with Homebrew, by where its file lives.
bool fromHomebrew(const std::string& path);

}  // namespace zevadaz

#endif  // ZEVADAZ_CLIENT_SETUP_H
