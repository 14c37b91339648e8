/*
 * Runs parsePolicyTable over small tables, checking its answer, the names and values it gives, and
 * the errors, for good headers, near misses and empty text.
 */
#include "policy.h"

#include <gtest/gtest.h>

namespace zevadaz {
namespace {

TEST(PolicyTest, TableIsReadByItsHeadersColumns) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
    std::vector<std::pair<std::string, std::string>> policies;
    // Left out by the cases that expect no error, which are then checked to give none.
    std::vector<std::string> errors = {};
  } cases[] = {
      {"two policies, a line of dashes",
       "Name                      Origin            Value                          Error\n"
       "----                      ------            -----                          -----\n"
       "LoginURL                  MDM (Device)      https://login.old.example      \n"
       "ManagedByOrganizationName MDM (Device)      Old Org Ltd                    \n",
       true,
       {{"LoginURL", "https://login.old.example"}, {"ManagedByOrganizationName", "Old Org Ltd"}}},
      {"an error in its column", "Name     Origin  Value  Error\r\nHostname MDM            not a string\r\n", true,
       {{"Hostname", ""}},
       {"not a string"}},
      {"a header only: none", "Name  Origin  Value  Error\n", true, {}},
      {"no header: unknown", "LoginURL https://login.old.example\n", false, {}},
      {"the words, not as columns", "Names Origins Values Errors\n", false, {}},
      {"nothing", "", false, {}},
  };
  // Each case gets a fresh vector, because the parser appends to the one it is given. Where no
  // header is expected, the empty list also checks that nothing was added.
  for (const Case& c : cases) {
    std::vector<Policy> policies;
    EXPECT_EQ(parsePolicyTable(c.text, &policies), c.read) << c.name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const Policy& p : policies) got.emplace_back(p.name, p.value);
    EXPECT_EQ(got, c.policies) << c.name;
    std::vector<std::string> errors;
    // Only errors that are not empty are gathered, so a case lists just those, in row order.
    for (const Policy& p : policies)
      if (!p.error.empty()) errors.push_back(p.error);
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

}  // namespace
}  // namespace zevadaz
