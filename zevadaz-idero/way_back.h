// The account that was in use before the run, another server's, while the
// run has another in use: on every way out that does not end connected (a
// failure, or a stop by a signal) it is switched back to, the switch is
// confirmed, and the screen says truly whether it is in use again.
#ifndef ZEVADAZ_WAY_BACK_H
#define ZEVADAZ_WAY_BACK_H

#include <string>

#include "account_plan.h"

namespace zevadaz {

// Where this program's own file is, from argv[0] as main was given it, so
// that a stop can start it again to give the account back.
void rememberProgramPath(const char* argv0);
// That path, or "" when it could not be found.
const std::string& rememberedProgramPath();

// From now on the account `plan` names as the other one is given back on
// the way out: the client `clientPath` of version `version` is about to
// use another. Nothing when the plan has no other account, or nothing to
// switch back to.
void armWayBack(const std::string& clientPath, const std::string& version, const AccountPlan& plan);

// The run connected: the other account stays as it is.
void disarmWayBack();

// A failure: the other account, if armed, is switched back to now, bounded,
// confirmed and said ("  Your other Tailscale account, NAME, is in use
// again."); or the screen says it could not be, and gives the menu.
void giveBackAccount();

// The words for the way back by hand: the menu first, then, when `id` is
// given and the client's command line is on PATH, `tailscale switch ID`.
std::string wayBackByHand(const std::string& name, const std::string& id);

// The program started again by a stop (argv: its own, after the switch
// "--after-stop"): gives the account back as giveBackAccount does within a
// stop's short bound, ends the record as the stop does, and returns the
// stop's exit status.
int giveBackAfterStop(int argc, char** argv);

// The switch that starts the program for giveBackAfterStop.
inline constexpr char kAfterStopSwitch[] = "--after-stop";

}  // namespace zevadaz

#endif  // ZEVADAZ_WAY_BACK_H
