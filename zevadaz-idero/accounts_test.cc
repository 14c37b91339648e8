/*
 * Checks both list parsers on sample texts, then how the account in use and the organisation's own
 * are found. The parsers share one table-driven check, expectRead, which compares the accounts as
 * plain lines written by shown. The marker test goes on from the parsed table to resolveInUse,
 * since an unclear "*" is settled only there.
 */
#include "accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadaz {
namespace {

// An account as "ID TAILNET NAME" with "*" after the one in use.
std::string shown(const std::vector<Account>& accounts) {
  std::string out;
  // Empty parts still get their spaces: an empty account in use shows as "ab12  *", with two
  // spaces.
  for (const Account& a : accounts) out += a.id + " " + a.tailnet + " " + a.name + (a.inUse ? "*" : "") + "\n";
  return out;
}

// What a parser read of each case's text: whether it read it, and the accounts.
struct Case {
  const char* name;
  std::string text;
  bool read;
  // Compared only when `read` is true.
  std::string accounts;
};
// Takes a plain function with two parameters. parseAccountTable has a third, and its default is
// not part of its type, so the table test wraps it in a lambda that captures nothing.
void expectRead(const std::vector<Case>& cases, bool (*parse)(const std::string&, std::vector<Account>*)) {
  for (const Case& c : cases) {
    std::vector<Account> accounts;
    EXPECT_EQ(parse(c.text, &accounts), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(shown(accounts), c.accounts) << c.name;
    }
  }
}

// A header alone is a read list with no accounts, while no output at all is a failure. In
// "characters beyond ASCII" the name starts at character 18 but at byte 19, as "ü" takes two
// bytes. The row out of its columns fails because character 5, which should be padding before the
// tailnet, is already its "t".
TEST(AccountsTest, Table) {
  expectRead({
      {"two, the second in use",
       "ID    Tailnet           Account\n"
       "8f2a  ann@gmail.com     ann@gmail.com\n"
       "3c1d  login.radod.test  zoe@radod.test*\n",
       true, "8f2a ann@gmail.com ann@gmail.com\n3c1d login.radod.test zoe@radod.test*\n"},
      // Columns are padded by characters: a name in another script is not
      // cut in its middle.
      {"characters beyond ASCII",
       "ID    Tailnet     Account\n"
       "00ff  zürich.net  jörg@zürich.net*\n",
       true, "00ff zürich.net jörg@zürich.net*\n"},
      {"an account nobody signed in to", "ID    Tailnet  Account\nab12           *\n", true, "ab12  *\n"},
      {"only the header", "ID  Tailnet  Account\n", true, ""},
      {"an empty account not in use", "ID    Tailnet  Account\nab12           \ncd34  t.test   a@t.test*\n", true,
       "ab12  \ncd34 t.test a@t.test*\n"},
      {"line ends of another system, blank lines", "\r\nID    Tailnet  Account\r\n\r\nab12  t.test   a@t.test*\r\n", true,
       "ab12 t.test a@t.test*\n"},
      {"its words made plain", "ID    Tailnet  Account\nab12  t\033[2Jx   a@t.test\n", true, "ab12 t [2Jx a@t.test\n"},
      {"no output", "", false, ""},
      {"an error text", "unknown subcommand: switch\n", false, ""},
      {"another header", "ID    Network  Account\nab12  t.test   a\n", false, ""},
      {"an ID that is not one", "ID    Tailnet  Account\nzz12  t.test   a\n", false, ""},
      {"a row out of its columns", "ID    Tailnet  Account\nab12 t.test a@t.test\n", false, ""},
      {"a row short of its last column", "ID    Tailnet  Account\nab12  t\n", false, ""},
  }, [](const std::string& text, std::vector<Account>* accounts) { return parseAccountTable(text, accounts); });
}

TEST(AccountsTest, AMarkerThatMayBeANamesOwnIsNotBelieved) {
  // Two names end in "*", so either could be the marked one: "bob" in use, or an account really
  // named "bob*".
  const std::string table =
      "ID    Tailnet        Account\n"
      "1a1a  other.test     bob*\n"
      "8f2a  ann@gmail.com  ann@gmail.com*\n";
  Accounts accounts;
  accounts.read = parseAccountTable(table, &accounts.list, &accounts.ambiguous);
  ASSERT_TRUE(accounts.read);
  EXPECT_TRUE(accounts.ambiguous);
  EXPECT_EQ(accounts.inUse(), nullptr);
  EXPECT_EQ(shown(accounts.list), "1a1a other.test bob*\n8f2a ann@gmail.com ann@gmail.com*\n");
  // The client's status names the one in use; names that match nothing,
  // or match twice, leave it unknown.
  struct Case {
    const char* name;
    // The last two texts are the login name and the tailnet. "bob" with no tailnet is enough,
    // since one row fits; with "third.test" no row does.
    SignedInAs status;
    const char* inUse;
  } cases[] = {
      {"by its login and tailnet", {"", "", "ann@gmail.com", "ann@gmail.com"}, "8f2a"},
      {"by its login alone", {"", "", "bob", ""}, "1a1a"},
      {"another tailnet", {"", "", "bob", "third.test"}, ""},
      {"nothing named", {}, ""},
  };
  for (const Case& c : cases) {
    // Resolved on a copy: the change is made in place, and the next case must start from the
    // unclear list again.
    Accounts resolved = accounts;
    resolveInUse(&resolved, c.status);
    const Account* inUse = resolved.inUse();
    EXPECT_EQ(inUse ? inUse->id : "", c.inUse) << c.name;
    // Once found, the account loses the marker from its name.
    if (inUse) {
      EXPECT_NE(inUse->name.back(), '*') << c.name;
    }
  }
  // One name ending in "*" is the marker.
  bool ambiguous = true;
  std::vector<Account> one;
  // `ambiguous` starts as true, so this also shows that the parser clears it and does not just
  // leave it alone.
  ASSERT_TRUE(parseAccountTable("ID    Tailnet     Account\n1a1a  other.test  bob*\n", &one, &ambiguous));
  EXPECT_FALSE(ambiguous);
  // shown adds its own "*" for the account in use. Had the parser left the marker on the name,
  // this would read "bob**".
  EXPECT_EQ(shown(one), "1a1a other.test bob*\n");
  EXPECT_TRUE(one[0].inUse);
}

// Only "id" is required; "nickname" is passed over. One member of the wrong type refuses the list,
// even where the ID is good.
TEST(AccountsTest, JsonList) {
  expectRead({
      {"two", R"([{"id":"8f2a","nickname":"","tailnet":"ann@gmail.com","account":"ann@gmail.com","selected":true},
                  {"id":"3c1d","nickname":"radod","tailnet":"login.radod.test","account":"zoe@radod.test","selected":false}])",
       true, "8f2a ann@gmail.com ann@gmail.com*\n3c1d login.radod.test zoe@radod.test\n"},
      {"members missing", R"([{"id":"ab12"}])", true, "ab12  \n"},
      {"empty", "[]", true, ""},
      {"control characters", R"([{"id":"ab12","tailnet":"t\u001b[2J","account":"a\nb"}])", true, "ab12 t [2J a b\n"},
      {"not a list", R"({"id":"ab12"})", false, ""},
      {"no ID", R"([{"tailnet":"t"}])", false, ""},
      {"an ID that is no text", R"([{"id":12}])", false, ""},
      {"a tailnet that is no text", R"([{"id":"ab12","tailnet":1}])", false, ""},
      {"a selection that is no truth", R"([{"id":"ab12","selected":"yes"}])", false, ""},
      {"the table instead", "ID  Tailnet  Account\n", false, ""},
  }, parseAccountList);
}

TEST(AccountsTest, TheOrganisationsIsTheOneNamedAfterItsServer) {
  // This build's server is https://login.radod.test.
  Accounts accounts;
  // The organisation's account is the one in use at first, so there is none to switch to.
  accounts.list = {{"8f2a", "login.radod.test", "zoe@radod.test", true}, {"3c1d", "ann@gmail.com", "ann@gmail.com", false}};
  EXPECT_EQ(accounts.inUse()->id, "8f2a");
  // The one in use is not "beside" it.
  EXPECT_EQ(accounts.organisations(), nullptr);
  // Now the other account is in use, and the tailnet in capitals must still match the server's
  // host.
  accounts.list[0].inUse = false;
  accounts.list[1].inUse = true;
  accounts.list[0].tailnet = "LOGIN.Radod.Test";
  ASSERT_NE(accounts.organisations(), nullptr);
  EXPECT_EQ(accounts.organisations()->id, "8f2a");
  // The host has to match whole: a parent domain is not enough.
  accounts.list[0].tailnet = "radod.test";
  EXPECT_EQ(accounts.organisations(), nullptr);
}

}  // namespace
}  // namespace zevadaz
