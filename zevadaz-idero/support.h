// "zevadaz-idero --support": one plain-text file for the IT team, beside
// the records: what the check finds, the last run's record, and what the
// client and macOS say, each bounded and filtered as the record is. It
// changes nothing and ends within kSupportLimitSeconds.
#ifndef ZEVADAZ_SUPPORT_H
#define ZEVADAZ_SUPPORT_H

#include <string>

namespace zevadaz {

// How long the whole of --support may take, in seconds of the clock.
inline constexpr int kSupportLimitSeconds = 15;

// `text` (what a command wrote) as the file may hold it: each line cleaned
// as the record's are, its addresses as their hosts, the proxy's names and
// passwords masked, and every key (a node's, a machine's, a disco or
// network-lock key, an auth key) written as its kind only.
std::string supportText(const std::string& text);

// A status or preferences document without its peers and without any
// member whose name holds "Key" (KeyExpiry aside); `text` when it is not
// JSON. Then as supportText.
std::string supportDocument(const std::string& text);

// Writes the file, says where, and shows it in Finder. The exit status.
int runSupport();

}  // namespace zevadaz

#endif  // ZEVADAZ_SUPPORT_H
