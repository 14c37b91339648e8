// The client's session: one with this organisation's server kept, another
// server's account left as it is beside this organisation's, the client
// brought up against that server with the sign-in in the browser, and the
// end of a run that connected.
#ifndef ZEVADAZ_SESSION_H
#define ZEVADAZ_SESSION_H

#include <string>

#include "account_plan.h"
#include "client_setup.h"

namespace zevadaz {

// Which server the client's session is with, by its settings ("debug prefs").
SessionServer sessionServer(const std::string& clientPath);

// What the client says of its accounts before anything changes: its list,
// the account in use by `status` (its service's document) where the list
// cannot tell, and, where somebody is signed in, its settings' server.
AccountFacts readAccountFacts(const std::string& clientPath, const std::string& version, const std::string& status);

// Decides which account "connect" brings up: this organisation's account in
// use is kept (or signed in again); another server's is never signed out or
// taken over: this organisation's account beside it is switched to, or one
// is added ("login"). A client just installed has nothing to decide.
void chooseAccount(Run* run);

// Brings the client up against the organisation's server, opens the sign-in
// page when the client has a link, and waits for "up" to end. False, said on
// screen, when it did not come up.
bool connect(Run* run);

// After "up": a moment for the connection to settle, then the client's
// status table.
void showClientStatus(const Run& run);

// The end of a run that connected: which Mac and account this is (by
// run.connectedStatus), the client's warnings, until when the sign-in
// holds, and where to start. Returns the exit status, 0.
int showConnected(const Run& run);

}  // namespace zevadaz

#endif  // ZEVADAZ_SESSION_H
