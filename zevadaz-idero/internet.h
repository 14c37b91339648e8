// The first step: whether the internet answers, and which way (the
// environment's proxy, this Mac's proxy settings, or direct).
#ifndef ZEVADAZ_INTERNET_H
#define ZEVADAZ_INTERNET_H

#include "error.h"
#include "http.h"
#include "system_proxy.h"

namespace zevadaz {

// Which proxy the requests use, in the record.
void recordProxy(const SystemProxy& proxy);

// One probe, in the record: its answer, where it ended, how long it took.
void recordProbe(const Error& probed, const ProbeReport& report, double seconds);

// After a failed request: what the Mac's proxy settings had to do with it.
void explainProxy(const SystemProxy& proxy, const ProbeReport& report);

// The internet is reachable when the package server answers at all. Uses
// this Mac's proxy settings from now on.
bool checkInternet();

}  // namespace zevadaz

#endif  // ZEVADAZ_INTERNET_H
