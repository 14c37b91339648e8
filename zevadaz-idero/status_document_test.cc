/*
 * Checks what the status readers make of a client's JSON output, whole or broken. Each table row
 * pairs an input text with the answer expected, and a loop hands it to one reader and compares.
 * The readers take the raw text themselves, so the tests share no state and can run in any order.
 * Two rules recur in the document tables: a member name in another letter case counts unless the
 * exact name is present too, and a text that is not one complete JSON object gives an empty or
 * default answer instead of a crash.
 */
#include "status_document.h"

#include <gtest/gtest.h>

namespace zevadaz {
namespace {

// Only SignInLink uses this one. Later tests declare a local Case that hides it, so a field added
// here does not reach their tables.
struct Case {
  const char* name;
  std::string document;
  std::string link;  // "" when the document carries none
};

// A link comes back only from a text AuthURL with an http or https scheme and something after the
// "//". The scheme may be in capitals and is returned as written. AuthURLs, with its extra s, must
// not match, and "-a Calculator" is refused because a command could take it for an option.
TEST(StatusDocumentTest, SignInLink) {
  // Most rows use raw literals to avoid escaping quotes. The row with white space around the value
  // needs an ordinary literal, since in a raw one \n and \t would be a backslash and a letter,
  // which JSON does not allow there.
  const Case cases[] = {
      {"exact name", R"({"BackendState":"NeedsLogin","AuthURL":"https://login.test/a/1"})", "https://login.test/a/1"},
      {"other letter case", R"({"authurl":"https://login.test/a/2"})", "https://login.test/a/2"},
      {"exact name wins over other case", R"({"AUTHURL":"https://x.test/no","AuthURL":"https://x.test/yes"})",
       "https://x.test/yes"},
      {"http is a web address too", R"({"AuthURL":"http://login.test/a"})", "http://login.test/a"},
      {"scheme in capitals", R"({"AuthURL":"HTTPS://login.test/a"})", "HTTPS://login.test/a"},
      {"white space around the value", " \n\t{\"AuthURL\":\"https://l.test/a\"}\r\n ", "https://l.test/a"},
      {"other members of any type ignored", R"({"Peer":{"x":[1,2,{}]},"Self":null,"AuthURL":"https://l.test/z"})",
       "https://l.test/z"},
      {"empty value", R"({"AuthURL":""})", ""},
      {"null value", R"({"AuthURL":null})", ""},
      {"missing member", R"({"BackendState":"Running"})", ""},
      {"number", R"({"AuthURL":42})", ""},
      {"object", R"({"AuthURL":{"url":"https://l.test/a"}})", ""},
      {"array", R"({"AuthURL":["https://l.test/a"]})", ""},
      {"not text in other case", R"({"authURL":true})", ""},
      {"empty output", "", ""},
      {"only white space", " \n", ""},
      {"trailing data", R"({"AuthURL":"https://l.test/a"} x)", ""},
      {"two documents", R"({"AuthURL":"https://l.test/a"}{})", ""},
      {"top level array", R"([{"AuthURL":"https://l.test/a"}])", ""},
      {"top level string", R"("https://l.test/a")", ""},
      {"truncated", R"({"AuthURL":"https://l.test/a")", ""},
      {"member name merely contains the name", R"({"AuthURLs":"https://l.test/a"})", ""},
      {"option-like value", R"({"AuthURL":"-a Calculator"})", ""},
      {"local file", R"({"AuthURL":"file:///etc/passwd"})", ""},
      {"scheme only", R"({"AuthURL":"https://"})", ""},
      {"relative", R"({"AuthURL":"/a/1"})", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the name says which row failed.
  for (const Case& c : cases) EXPECT_EQ(signInLink(c.document), c.link) << c.name;
}

// signInLink answers "" both for a broken document and for a value it refuses. decodeStatus keeps
// the two apart: false means the document could not be used, while a null member is fine and reads
// as empty.
TEST(StatusDocumentTest, DecodeFailsOnlyForBadDocuments) {
  statusReply reply;
  EXPECT_TRUE(decodeStatus(R"({"AuthURL":null})", &reply));
  EXPECT_EQ(reply.AuthURL, "");
  // Decoding does not judge the value: "-x" is stored as it stands, and turning down such a text
  // is left to signInLink.
  EXPECT_TRUE(decodeStatus(R"({"AuthURL":"-x"})", &reply));
  EXPECT_EQ(reply.AuthURL, "-x");
  // The failing calls get a reply of their own, and only their result is checked: what a failed
  // decode leaves in it is not fixed here.
  statusReply other;
  EXPECT_FALSE(decodeStatus(R"({"AuthURL":1})", &other));
  // This is valid JSON, but the top level has to be an object; null is accepted only as a member's
  // value.
  EXPECT_FALSE(decodeStatus("null", &other));
}

// Only the exact text "NoState" means starting. Another state, a missing member, null or a number
// still shows that the service answered, and kNoStatus is kept for output that is not one whole
// JSON object, such as an error line.
TEST(StatusDocumentTest, ServiceState) {
  struct StateCase {
    const char* name;
    std::string document;
    ServiceState state;
  } cases[] = {
      {"running", R"({"BackendState":"Running","AuthURL":""})", ServiceState::kAnswers},
      {"needs login", R"({"BackendState":"NeedsLogin"})", ServiceState::kAnswers},
      {"no member", R"({"AuthURL":""})", ServiceState::kAnswers},
      {"null", R"({"BackendState":null})", ServiceState::kAnswers},
      {"not text", R"({"BackendState":0})", ServiceState::kAnswers},
      {"NoState in other letter case is another state", R"({"BackendState":"nostate"})", ServiceState::kAnswers},
      {"starting", R"({"BackendState":"NoState","AuthURL":""})", ServiceState::kStarting},
      {"member name in other case", R"({"backendstate":"NoState"})", ServiceState::kStarting},
      {"exact name wins over other case", R"({"BACKENDSTATE":"NoState","BackendState":"Running"})",
       ServiceState::kAnswers},
      {"empty output", "", ServiceState::kNoStatus},
      {"an error line", "failed to connect to local Tailscale service; is Tailscale running?\n",
       ServiceState::kNoStatus},
      {"top level array", R"([{"BackendState":"Running"}])", ServiceState::kNoStatus},
      {"trailing data", R"({"BackendState":"Running"} x)", ServiceState::kNoStatus},
      {"truncated", R"({"BackendState":"Running")", ServiceState::kNoStatus},
  };
  for (const StateCase& c : cases) EXPECT_EQ(serviceState(c.document), c.state) << c.name;
}

// Unlike serviceState, this hands back the state's own text, so a missing or non-text member and
// an unreadable document all end as "".
TEST(StatusDocumentTest, BackendState) {
  struct Case {
    const char* document;
    const char* state;
  } cases[] = {
      {R"({"BackendState":"Running","AuthURL":""})", "Running"},
      {R"({"backendstate":"NeedsLogin"})", "NeedsLogin"},
      {R"({"BackendState":null})", ""},
      {R"({"BackendState":3})", ""},
      {R"({"AuthURL":""})", ""},
      {R"({"BackendState":"Running"} x)", ""},
      {"", ""},
  };
  // The rows have no name, so the document itself labels a failure.
  for (const Case& c : cases) EXPECT_EQ(backendState(c.document), c.state) << c.document;
}

TEST(StatusDocumentTest, HostileDocumentsGetADefinedAnswer) {
  const std::string link = "https://login.radod.test/a/1";
  // AuthURL comes after the peers, so the reader has to get through the whole array to find it.
  // Each peer ends in a comma, and the {} added after the loop keeps the array valid.
  std::string big = R"({"Peers":[)";
  for (int i = 0; i < 60000; ++i) big += R"({"HostName":"peer-)" + std::to_string(i) + R"(","Online":true},)";
  big += R"({}],"AuthURL":")" + link + "\"}";
  // Guards the test itself: at 2 MiB or less the "several megabytes" row would not show what its
  // name says, so the test stops here.
  ASSERT_GT(big.size(), 2u << 20);
  // The 200000 arrays are properly closed and the link follows them, so it must still be found. A
  // reader that used a stack frame for each level could run out of stack.
  std::string deepArray = "{\"Nested\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"AuthURL\":\"" + link + "\"}";
  // Here the link comes first but the document never ends. The answer must be "", which rules out
  // returning a link before the rest has been parsed.
  std::string unclosed = "{\"AuthURL\":\"" + link + "\",\"x\":" + std::string(1000000, '[');
  struct Case {
    const char* name;
    std::string document;
    std::string link;
  } cases[] = {
      {"several megabytes", big, link},
      {"deep nesting", deepArray, link},
      {"deep nesting left open", unclosed, ""},
      {"invalid UTF-8 in the value", "{\"AuthURL\":\"https://l.test/\xff\xfe\"}", ""},
      {"invalid UTF-8 elsewhere", "{\"AuthURL\":\"" + link + "\",\"Name\":\"\xc3\x28\"}", ""},
      {"escaped text", R"({"AuthURL":"https:\/\/l.test\/a\u0041"})", "https://l.test/aA"},
      {"NUL inside the text", std::string(R"({"AuthURL":"https://l.test/a\u0000b"})"), std::string("https://l.test/a\0b", 18)},
      {"duplicate member: the last one counts", R"({"AuthURL":"https://l.test/1","AuthURL":"https://l.test/2"})",
       "https://l.test/2"},
      {"duplicate member ending in null", R"({"AuthURL":"https://l.test/1","AuthURL":null})", ""},
      {"NUL byte after the document", std::string("{}\0", 3), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(signInLink(c.document), c.link) << c.name;
}

// Both wordings, "last login error was:" and "last login error=", are cut off in any letter case
// and the rest is trimmed. If neither is followed by text, the whole trimmed entry is the answer.
// Entries that are not text are skipped and the first match wins, so the row with a and b gives
// "a".
TEST(StatusDocumentTest, LoginError) {
  struct Case {
    const char* name;
    std::string document;
    std::string error;
  } cases[] = {
      {"a recent client", R"({"Health":["You are logged out. The last login error was: fetch control key: EOF"]})",
       "fetch control key: EOF"},
      {"an older client", R"({"Health":["not logged in, last login error=fetch control key: 404 Not Found"]})",
       "fetch control key: 404 Not Found"},
      {"other letter case, trimmed", R"({"health":["THE LAST LOGIN ERROR WAS:   EOF \n"]})", "EOF"},
      {"mentioned only: the whole entry", R"({"Health":[" a last login error, somehow "]})",
       "a last login error, somehow"},
      {"nothing after the words: the whole entry", R"({"Health":["last login error="]})", "last login error="},
      {"the first such entry", R"({"Health":["Tailscale is starting.",1,"last login error=a","last login error=b"]})", "a"},
      {"other trouble only", R"({"Health":["Tailscale cannot connect because the network is down."]})", ""},
      {"empty", R"({"Health":[]})", ""},
      {"null", R"({"Health":null})", ""},
      {"not a list", R"({"Health":"last login error=x"})", ""},
      {"not a document", R"(last login error=x)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(loginError(c.document), c.error) << c.name;
}

TEST(StatusDocumentTest, SignedInAs) {
  // A fragment without its outer braces, so that each row can add its own User member. The host
  // name differs from the DNS name to show which is preferred: the DNS name's first label,
  // "anns-macbook".
  const std::string self =
      R"("Self":{"HostName":"Ann's MacBook","DNSName":"anns-macbook.tail1.ts.net.","TailscaleIPs":["100.64.0.7","fd7a::7"],"UserID":42})";
  struct Case {
    const char* name;
    std::string document;
    // The expected values; name_ has its underscore because name already labels the row. The login
    // is found by writing the numeric UserID as decimal text and looking that up in User, so 42
    // finds "42", while a UserID given as text finds nothing.
    std::string name_, address, login;
  } cases[] = {
      {"all of it", "{" + self + R"(,"User":{"42":{"LoginName":"ann@example.com"}}})", "anns-macbook", "100.64.0.7",
       "ann@example.com"},
      {"no DNS name: the host name", R"({"Self":{"HostName":"mac","DNSName":"","TailscaleIPs":["100.64.0.1"]}})", "mac",
       "100.64.0.1", ""},
      {"a user ID larger than 32 bits", R"({"Self":{"UserID":7293846501234567},"User":{"7293846501234567":{"LoginName":"a@b"}}})",
       "", "", "a@b"},
      {"another user's entry only", "{" + self + R"(,"User":{"43":{"LoginName":"bob@example.com"}}})", "anns-macbook",
       "100.64.0.7", ""},
      {"a user ID as text", R"({"Self":{"UserID":"42"},"User":{"42":{"LoginName":"a@b"}}})", "", "", ""},
      {"addresses of the wrong type", R"({"Self":{"HostName":"mac","TailscaleIPs":[7]}})", "mac", "", ""},
      {"no Self", R"({"User":{"42":{"LoginName":"a@b"}}})", "", "", ""},
      {"not a document", "Logged out.", "", "", ""},
  };
  for (const Case& c : cases) {
    SignedInAs as = signedInAs(c.document);
    EXPECT_EQ(as.name, c.name_) << c.name;
    EXPECT_EQ(as.address, c.address) << c.name;
    EXPECT_EQ(as.login, c.login) << c.name;
  }
  // The version comes back whole, build suffixes included; a number in its place gives "".
  EXPECT_EQ(clientVersion(R"({"Version":"1.82.5-t1234abcd-g5678"})"), "1.82.5-t1234abcd-g5678");
  EXPECT_EQ(clientVersion(R"({"Version":182})"), "");
}

// Online has three outcomes, so that a client that says nothing is not taken for an offline one.
// The text "false" is no boolean and also gives kUnsaid.
TEST(StatusDocumentTest, Connection) {
  using Online = Connection::Online;
  struct Case {
    const char* name;
    std::string document;
    Online online;
    std::string expiry;
    // Warnings are expected trimmed, without empty or non-text entries, sorted and free of
    // duplicates: b, a, b becomes a, b. Two answers that differ only in order thus compare equal.
    std::vector<std::string> health;
  } cases[] = {
      {"online, with an expiry and a warning",
       R"({"Self":{"Online":true,"KeyExpiry":"2027-06-30T09:15:00Z"},"Health":[" Some peers are advertising routes\n", ""]})",
       Online::kYes, "2027-06-30T09:15:00Z", {"Some peers are advertising routes"}},
      {"offline, in another letter case", R"({"self":{"online":false}})", Online::kNo, "", {}},
      {"an older client says nothing", R"({"Self":{"HostName":"mac"},"Health":[]})", Online::kUnsaid, "", {}},
      {"members of the wrong type", R"({"Self":{"Online":"false","KeyExpiry":7},"Health":[3,"x"]})", Online::kUnsaid,
       "", {"x"}},
      {"not a document", "Logged out.", Online::kUnsaid, "", {}},
      // In whatever order the client lists them, and however often.
      {"warnings in one order", R"({"Health":["b: DNS", "a: routes", "b: DNS"]})", Online::kUnsaid, "",
       {"a: routes", "b: DNS"}},
      {"warnings in another", R"({"Health":["a: routes", "b: DNS"]})", Online::kUnsaid, "", {"a: routes", "b: DNS"}},
  };
  for (const Case& c : cases) {
    Connection connection = connectionOf(c.document);
    EXPECT_EQ(connection.online, c.online) << c.name;
    EXPECT_EQ(connection.keyExpiry, c.expiry) << c.name;
    EXPECT_EQ(connection.health, c.health) << c.name;
  }
}

// Three rows name the same moment: 11:15 at +02:00 and 04:15 at -05:00 are both 09:15 UTC, and the
// fraction of a second is dropped. The T, the zone and a real calendar date are required, and
// nothing may follow.
TEST(StatusDocumentTest, Timestamps) {
  struct Case {
    const char* text;
    bool read;
    // Seconds since 1970 in UTC, negative before it; year 1 needs more than 32 bits. In rows that
    // must fail, the 0 is only a filler.
    long long when;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2027-06-30T09:15:00Z", true, 1814346900},
      {"2027-06-30T11:15:00.123456789+02:00", true, 1814346900},
      {"2027-06-30T04:15:00-05:00", true, 1814346900},
      {"2028-02-29T00:00:00Z", true, 1835395200},
      // Dates that are none: no 29 February outside a leap year (2000 is one, 2100 not).
      {"2027-02-29T09:15:00Z", false, 0},
      {"2100-02-29T00:00:00Z", false, 0},
      {"2000-02-29T00:00:00Z", true, 951782400},
      {"2027-04-31T00:00:00Z", false, 0},
      {"2027-06-30 09:15:00Z", false, 0},
      {"2027-13-01T00:00:00Z", false, 0},
      {"2027-06-30T09:15:00", false, 0},
      {"2027-06-30T09:15:00Z trailing", false, 0},
      {"0001-01-01T00:00:00Z", true, -62135596800},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    long long when = 0;
    EXPECT_EQ(parseTimestamp(c.text, &when), c.read) << c.text;
    // The output is compared only after a successful read, so what a failed one leaves in it is
    // not fixed here.
    if (c.read) {
      EXPECT_EQ(when, c.when) << c.text;
    }
  }
}

}  // namespace
}  // namespace zevadaz
