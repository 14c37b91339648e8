// Whether this Mac can use the network once the client is signed in: online
// by the client's own status, the internet still answering, and the
// internal address IT named answering through the network.
#ifndef ZEVADAZ_USABLE_H
#define ZEVADAZ_USABLE_H

#include <string>

#include "client_setup.h"
#include "error.h"

namespace zevadaz {

// How long a client that says it is offline is waited for, in seconds.
inline constexpr int kOnlineWaitSeconds = 30;

// Reads the client's status once signed in (kept in run->connectedStatus)
// and waits, a second apart, while it says this Mac is offline; then asks
// the internet and the internal address. False, said on screen with what
// to do, when any of them fails. A status that says nothing of being
// online is not judged.
bool confirmUsable(Run* run);

// Asks IT's internal address (internalURL, set) as the probe asks, any
// answer counting, the wait shown once it lasts; records how it went and
// says it on screen ("[OK] URL answers through ..." or its error line).
// `limitMs` (> 0): its answer is waited for no longer.
Error askInternalAddress(long limitMs = 0);

// The client's warnings, as one line ("Tailscale gives no reason" for none).
std::string healthWords(const std::string& status);

// The closing line on when the sign-in ends, by the status's KeyExpiry and
// the Mac's own time zone, as of `now` (seconds since the epoch): "" when
// the key does not expire, the time cannot be read, or it is past.
std::string signInEndsLine(const std::string& status, long long now);

}  // namespace zevadaz

#endif  // ZEVADAZ_USABLE_H
