// The client's system policies in force, which a Mac's management profile
// (MDM) sets: the coordination server they name wins over what "up" is
// given, so a profile naming another server stops the run.
#ifndef ZEVADAZ_POLICY_H
#define ZEVADAZ_POLICY_H

#include <string>
#include <vector>

#include "client_setup.h"

namespace zevadaz {

// A row of "tailscale syspolicy list": its name, value and error, trimmed.
struct Policy {
  std::string name, value, error;
};

// Reads the table "Name  Origin  Value  Error" (the columns where its
// header puts them, lines of dashes passed over). False when there is no
// such header: a shape not known.
bool parsePolicyTable(const std::string& text, std::vector<Policy>* policies);

// The coordination server the policies set: LoginURL, or else the older
// ControlURL.
struct ManagedServer {
  bool asked = false;   // the client was asked (not: too old to say)
  bool read = false;    // the policies could be read
  std::string why;      // why not (read false)
  std::string setting;  // "LoginURL", "ControlURL", or "" when none sets a server
  std::string server;   // its value, as the policy gives it
  std::vector<Policy> policies;  // all of them, when read
};

// Whether the policies send the client to another server than this
// organisation's (compared as sameServer does); when they do, says so on
// screen, naming that server's host.
bool sendsElsewhere(const ManagedServer& managed);

// Asks the client ("syspolicy list", from 1.78; not asked of an older
// `version`), bounded; records what it found.
ManagedServer readManagedServer(const std::string& clientPath, const std::string& version);

// The run's step, before anything changes: a profile that sends the client
// to another server than this organisation's is said, with what IT must
// change; false then. A list that cannot be read is passed over. Asked
// once; of a client too old to say, again once the run has updated it.
bool checkManagedServer(Run* run);

}  // namespace zevadaz

#endif  // ZEVADAZ_POLICY_H
