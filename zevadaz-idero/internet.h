// The first step: whether the internet answers, and which way (the
// environment's proxy, this Mac's proxy settings, or direct).
#ifndef ZEVADAZ_INTERNET_H
#define ZEVADAZ_INTERNET_H

#include "error.h"
#include "http.h"
#include <string>

#include "system_proxy.h"

namespace zevadaz {

// Reads this Mac's proxy settings, records which proxy the requests use,
// and has every request from now on use them; returns them.
SystemProxy useMacProxy();

// The proxy a request went through, as HOST:PORT: the Mac's settings'
// (`viaSystem`), or the environment's.
std::string proxyUsed(const SystemProxy& proxy, bool viaSystem);

// After a failed probe: a guest network's sign-in page when a certificate
// was rejected, and what the Mac's proxy settings had to do with it.
void explainFailedProbe(const SystemProxy& proxy, const ProbeReport& report);

// The internet is reachable when the package server answers at all. Uses
// this Mac's proxy settings from now on.
bool checkInternet();

// Once the client is signed in: the same probe again, on a connection of
// its own. False, said on screen with what to do, when the internet no
// longer answers: joining the network broke it (most likely its DNS).
bool checkInternetAgain();

}  // namespace zevadaz

#endif  // ZEVADAZ_INTERNET_H
