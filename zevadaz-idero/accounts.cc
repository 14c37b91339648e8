/*
 * Asks the client for its accounts, turns the answer into a list and can make another account the
 * one in use. The answer comes as a padded table or as JSON, depending on the client's version,
 * and both parsers refuse the whole text when one row does not fit, so a half-read list does not
 * get out. The table marks the account in use with a "*" that a name may also end in; when that is
 * unclear, resolveInUse settles it afterwards from the client's status. Results and failures go to
 * the record.
 */
#include "accounts.h"

#include <ctype.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "record.h"
#include "settings.h"
#include "status_document.h"
#include "text.h"
#include "url.h"

namespace zevadaz {

namespace {

// A cell of the table without the spaces that pad it.
std::string unpadded(const std::string& text) { return trimmed(text, " "); }

// `line` cut into its characters: the client pads its columns by
// characters, not bytes.
std::vector<std::string> characters(const std::string& line) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so "ü" (C3 BC) becomes one entry of two
  // bytes. Each entry takes at least one byte, so broken UTF-8 still moves the loop on and no byte
  // is lost.
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    size_t n = 1;
    while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

// The characters from `from` up to, not including, `to`; a range past the end is cut short, or
// gives "".
std::string joined(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
  return out;
}

// One to 16 hexadecimal digits, upper or lower case. It also catches rows that are a message and
// not an account.
bool isId(const std::string& id) {
  if (id.empty() || id.size() > 16) return false;
  for (char c : id)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Where `word` starts in `header` as a word of its own, in characters.
size_t columnOf(const std::vector<std::string>& header, const std::string& word) {
  // word.size() counts bytes while `at` counts characters; the two agree because the words looked
  // for are plain ASCII. The sum on the left keeps a header shorter than the word from wrapping
  // below zero.
  for (size_t at = 0; at + word.size() <= header.size(); ++at)
    if (joined(header, at, at + word.size()) == word && (at == 0 || header[at - 1] == " ") &&
        (at + word.size() == header.size() || header[at + word.size()] == " "))
      return at;
  return std::string::npos;
}

bool endsInMarker(const Account& a) { return !a.name.empty() && a.name.back() == '*'; }

}  // namespace

// The pointer leads into `list`, so it holds only while the list is not changed.
const Account* Accounts::inUse() const {
  for (const Account& a : list)
    if (a.inUse) return &a;
  return nullptr;
}

const Account* Accounts::organisations() const {
  std::string host = lowered(hostOf(loginServerURL));
  // Without this, an empty host would match an account whose tailnet is empty.
  if (host.empty()) return nullptr;
  for (const Account& a : list)
    if (!a.inUse && lowered(a.tailnet) == host) return &a;
  return nullptr;
}

// *accounts is written only on success; after false it holds what it held before.
bool parseAccountTable(const std::string& text, std::vector<Account>* accounts, bool* ambiguous) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  // Blank lines before the header are skipped. If the text has no other lines, the header stays
  // empty and the check of its words fails.
  while (header.empty() && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!unpadded(line).empty()) header = characters(line);
  }
  std::istringstream words(joined(header, 0, header.size()));
  std::string a, b, c, more;
  // Exactly these three words in this order; a fourth means a table whose columns are not known
  // here.
  if (!(words >> a >> b >> c) || (words >> more) || a != "ID" || b != "Tailnet" || c != "Account") return false;
  size_t tailnetAt = columnOf(header, "Tailnet"), accountAt = columnOf(header, "Account");
  // With "ID" at column 0 the other two start further right, so the `- 1` in the rows' check below
  // cannot go below zero.
  if (columnOf(header, "ID") != 0 || tailnetAt == std::string::npos || accountAt == std::string::npos) return false;
  std::vector<Account> found;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (unpadded(line).empty()) continue;
    // Under "ID    Tailnet  Account" the columns start at 0, 6 and 15. A row of 15 characters is
    // long enough and gives an empty name; "ab12  t" has 7 and is refused.
    std::vector<std::string> row = characters(line);
    // Each cell ends in padding before the next column.
    // (An account nobody signed in to ends in the padding.)
    if (row.size() < accountAt || row[tailnetAt - 1] != " " || row[accountAt - 1] != " ") return false;
    Account account;
    account.id = unpadded(joined(row, 0, tailnetAt));
    account.tailnet = flattened(unpadded(joined(row, tailnetAt, accountAt)));
    // The marker stays on the name until it is known to be one.
    account.name = flattened(unpadded(joined(row, accountAt, row.size())));
    if (!isId(account.id)) return false;
    found.push_back(account);
  }
  // "*" after the account in use; a name may end in "*" too, and then the
  // marker cannot be told from it: none is taken for it.
  size_t marked = std::count_if(found.begin(), found.end(), endsInMarker);
  // Counted over all rows before any "*" is removed: one is the marker, two or more leave every
  // name as it was, none means no account is marked.
  if (ambiguous) *ambiguous = marked > 1;
  for (Account& a : found)
    if (marked == 1 && endsInMarker(a)) {
      a.name.pop_back();
      a.inUse = true;
    }
  *accounts = found;
  return true;
}

bool parseAccountList(const std::string& text, std::vector<Account>* accounts) {
  // Parsing without exceptions gives a discarded value for bad JSON, which is no array and so is
  // refused here too.
  nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return false;
  std::vector<Account> found;
  for (const nlohmann::json& item : list) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) return false;
    Account account;
    account.id = item["id"].get<std::string>();
    // Each key is paired with the member it fills. A missing key leaves that text empty; a key
    // with another type refuses the whole list.
    for (auto [key, into] : {std::pair{"tailnet", &account.tailnet}, std::pair{"account", &account.name}}) {
      if (!item.contains(key)) continue;
      if (!item[key].is_string()) return false;
      *into = flattened(item[key].get<std::string>());
    }
    if (item.contains("selected")) {
      if (!item["selected"].is_boolean()) return false;
      account.inUse = item["selected"].get<bool>();
    }
    if (!isId(account.id)) return false;
    found.push_back(account);
  }
  *accounts = found;
  return true;
}

Accounts readAccounts(const std::string& clientPath, const std::string& version, int limitSeconds) {
  Version v = parseVersion(version);
  // A version that cannot be read counts as old and gets the table.
  bool json = v.known && !olderThan(v, parseVersion("1.96"));
  std::vector<std::string> args = {"switch", "--list"};
  if (json) args.push_back("--json");
  Captured listed = queryClient(clientPath, args, limitSeconds);
  Accounts accounts;
  // A timeout or a failed start is told before the output is looked at, so the reason in `why` is
  // the first thing that went wrong.
  if (listed.timedOut || listed.error) {
    accounts.why = listed.timedOut ? "no answer" : listed.error.message;
  } else if (!(json ? parseAccountList(listed.output, &accounts.list)
                     : parseAccountTable(listed.output, &accounts.list, &accounts.ambiguous))) {
    accounts.why = "a list of another shape";
  } else {
    accounts.read = true;
  }
  if (!accounts.read) {
    // Not read always means an empty list, so nobody acts on leftovers.
    accounts.list.clear();
    recordf("accounts: not read (%s)", accounts.why.c_str());
    return accounts;
  }
  recordf("accounts: %zu%s", accounts.list.size(),
          accounts.ambiguous ? ", more than one name ending in \"*\": the one in use not marked" : "");
  for (const Account& a : accounts.list)
    recordf("account: %s, tailnet %s, %s%s", a.id.c_str(), a.tailnet.empty() ? "none" : a.tailnet.c_str(),
            a.name.empty() ? "nobody signed in" : a.name.c_str(), a.inUse ? ", in use" : "");
  return accounts;
}

void resolveInUse(Accounts* accounts, const SignedInAs& status) {
  if (!accounts->ambiguous || accounts->inUse() != nullptr) return;
  std::string login = flattened(status.login), tailnet = flattened(status.tailnet);
  if (login.empty()) return;
  // The match is kept and applied only after the whole list is seen, so that a second one can
  // still leave the accounts untouched.
  Account* found = nullptr;
  for (Account& a : accounts->list) {
    if (a.name != login + "*" || (!tailnet.empty() && a.tailnet != tailnet)) continue;
    if (found != nullptr) return;  // two of them: still not known
    found = &a;
  }
  if (found == nullptr) return;
  // `ambiguous` stays true, but a later call ends at its first check because an account is now in
  // use.
  found->name.pop_back();
  found->inUse = true;
  recordf("accounts: %s in use, by the client's status", found->id.c_str());
}

void switchAccount(const std::string& clientPath, const std::string& id, int limitSeconds) {
  Captured switched = queryClient(clientPath, {"switch", id}, limitSeconds);
  // Its last words say where it landed: "Success.", "Logged out.", a state.
  std::string words = unpadded(flattened(switched.output + " " + switched.errors));
  if (!words.empty()) recordf("client switch %s: it said: %s", id.c_str(), addressesAsHosts(words).c_str());
}

}  // namespace zevadaz
