// The check (--check): what stands between this Mac and the organisation's
// network, found by reading and asking only. Nothing is installed, started,
// signed out or opened, and nothing is asked of the person at the keyboard.
#ifndef ZEVADAZ_CHECK_H
#define ZEVADAZ_CHECK_H

#include <string>

namespace zevadaz {

// Runs the check once and returns the process's exit status: 0 when
// everything answers, 1 when a problem was found.
int runCheck();

// Whether an answer to GET <login server>/key?v=N is a coordination
// server's: 200 with a JSON object holding a text "publicKey", or 400
// saying "unsupported client version" (a server whose floor is above N).
bool answersAsCoordinationServer(long status, const std::string& body);

// The address a coordination server's key is asked at: `loginServer`
// without a final "/", then "/key?v=" and the capability version.
std::string keyAddress(const std::string& loginServer);

}  // namespace zevadaz

#endif  // ZEVADAZ_CHECK_H
