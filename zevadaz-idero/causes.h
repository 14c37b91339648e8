// Why a Mac whose client is installed cannot use the network, named from
// what the client (its warnings, its policies) and macOS (its network
// extension, the VPN configurations) say: each cause in plain words with
// its next step, and who can take it.
#ifndef ZEVADAZ_CAUSES_H
#define ZEVADAZ_CAUSES_H

#include <string>
#include <vector>

#include "mac_state.h"
#include "policy.h"

namespace zevadaz {

// What the causes are decided from, read once.
struct CauseFacts {
  std::vector<std::string> health;  // the client's warnings (Connection::health)
  MacState mac;
  bool policiesRead = false;
  std::vector<Policy> policies;
  int macosMajor = 0;  // 0: not known
};

struct Cause {
  std::string what;      // what stands in the way, one sentence
  std::string todo;      // the next step, one sentence
  std::string recorded;  // for the record: the client's or macOS's own words
};

// When the causes are looked for: the client did not start; signed in, it
// is not online (or no relay answers); the internal address is silent; the
// check, which names every cause there is.
enum class Moment { kNotStarted, kNotOnline, kInternalSilent, kCheck };

// The causes that bear on `moment`, in one fixed order.
std::vector<Cause> causesOf(const CauseFacts& facts, Moment moment);

// The facts: the client's warnings in `status`, the policies as `managed`
// read them, and macOS's answers, asked now, each for at most `limitMs`.
CauseFacts readCauseFacts(const std::string& status, const ManagedServer& managed, long limitMs);

// The same for the run: the policies are asked of the client at
// `clientPath` (of `version`; "": not asked), and the wait is shown once it
// lasts.
CauseFacts askCauseFacts(const std::string& clientPath, const std::string& version, const std::string& status,
                         long limitMs);

// The first of the client's warnings (`health`) that says no relay server
// answers, or "".
std::string noRelayWarning(const std::vector<std::string>& health);

// Records each cause, and shows it as the run's next steps ("  WHAT TODO").
// False when there is none.
bool sayCauses(const std::vector<Cause>& causes);

}  // namespace zevadaz

#endif  // ZEVADAZ_CAUSES_H
