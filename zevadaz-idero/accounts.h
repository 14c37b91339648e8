// The client's accounts on this Mac ("switch --list"): it keeps several,
// one in use at a time, and signing out deletes the one in use. So another
// server's account is never signed out or taken over: this organisation's
// is switched to, or added beside it.
#ifndef ZEVADAZ_ACCOUNTS_H
#define ZEVADAZ_ACCOUNTS_H

#include <string>
#include <vector>

#include "status_document.h"

namespace zevadaz {

// How long the client may take to list or switch its accounts, in seconds.
inline constexpr int kAccountsSeconds = 10;

// One account, its words as plain text (they come from servers and users).
struct Account {
  std::string id;       // four hexadecimal digits, for "switch"
  std::string tailnet;  // a self-hosted server names it after its own host
  std::string name;     // the login name; "" for an account nobody signed in to
  bool inUse = false;
};

// What the client said of its accounts.
struct Accounts {
  bool read = false;  // false: `why` says why not
  std::string why;
  // The table's "*" could not be told from a name's own: none is in use
  // until resolveInUse finds it, and the names keep their "*".
  bool ambiguous = false;
  std::vector<Account> list;
  // The account in use, or null.
  const Account* inUse() const;
  // An account not in use whose tailnet is the host of this organisation's
  // coordination server (in any letter case), or null.
  const Account* organisations() const;
};

// Reads the table "switch --list" prints (a header "ID Tailnet Account",
// each column as wide as its widest cell and two spaces more, "*" after the
// account in use) into *accounts. Where more than one name ends in "*",
// the marker is not believed: *ambiguous is set, none is in use and every
// name keeps its "*". False for any other shape.
bool parseAccountTable(const std::string& text, std::vector<Account>* accounts, bool* ambiguous = nullptr);

// Reads the list "switch --list --json" prints: an array of objects with
// the texts "id", "tailnet" and "account" and the truth "selected". False
// for any other shape.
bool parseAccountList(const std::string& text, std::vector<Account>* accounts);

// Asks the client of version `version` for its accounts (the JSON list from
// 1.96 on, the table before), bounded, and records them: names and tailnets.
Accounts readAccounts(const std::string& clientPath, const std::string& version, int limitSeconds = kAccountsSeconds);

// Where the table's marker was ambiguous, the account in use is the one the
// client's status names: its login name (with the marker) on its tailnet.
void resolveInUse(Accounts* accounts, const SignedInAs& status);

// Makes the account `id` (or the one a tailnet or an account name names)
// the one in use, bounded; records how it went. Its
// exit status says little (a stopped account's switch exits 1): the caller
// confirms by the client's settings.
void switchAccount(const std::string& clientPath, const std::string& id, int limitSeconds = kAccountsSeconds);

}  // namespace zevadaz

#endif  // ZEVADAZ_ACCOUNTS_H
