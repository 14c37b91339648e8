#include "status_document.h"

#include <gtest/gtest.h>

namespace zevadaz {
namespace {

struct Case {
  const char* name;
  std::string document;
  std::string link;  // "" when the document carries none
};

TEST(StatusDocumentTest, SignInLink) {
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
  for (const Case& c : cases) EXPECT_EQ(signInLink(c.document), c.link) << c.name;
}

TEST(StatusDocumentTest, DecodeFailsOnlyForBadDocuments) {
  statusReply reply;
  EXPECT_TRUE(decodeStatus(R"({"AuthURL":null})", &reply));
  EXPECT_EQ(reply.AuthURL, "");
  EXPECT_TRUE(decodeStatus(R"({"AuthURL":"-x"})", &reply));
  EXPECT_EQ(reply.AuthURL, "-x");
  statusReply other;
  EXPECT_FALSE(decodeStatus(R"({"AuthURL":1})", &other));
  EXPECT_FALSE(decodeStatus("null", &other));
}

}  // namespace
}  // namespace zevadaz
