#include "record.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_util.h"

namespace zevadaz {
namespace {

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RedactedUrlTest, NoNameNoPasswordNoQuery) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://pkgs.tailscale.com/stable/x.pkg", "https://pkgs.tailscale.com/stable/x.pkg"},
      {"http://alice:s3cret@proxy.example:3128", "http://***:***@proxy.example:3128/"},
      {"http://alice@proxy.example:3128/", "http://***:***@proxy.example:3128/"},
      {"alice:s3cret@proxy.example:3128", "***:***@proxy.example:3128/"},
      // No scheme: a "://" in the password starts none.
      {"alice:Pa55://word@proxy.example:3128", "(an address that cannot be read)"},
      {"socks5h://alice:s3cret@proxy.example:1080", "socks5h://***:***@proxy.example:1080/"},
      {"https://cdn.example/pkg?sig=abc&exp=1#frag", "https://cdn.example/pkg"},
      {"https://cdn.example?sig=a", "https://cdn.example/"},
      {"http://alice:s3c%2Fr%40et@proxy.example:3128", "http://***:***@proxy.example:3128/"},
      // Only an "@" in the authority ends a name and password: the host is
      // kept, and the query (a signed link's secret) is not.
      {"https://cdn.example/dl/tailscale.pkg?for=ann@radod.test&sig=SECRETSIG123", "https://cdn.example/dl/tailscale.pkg"},
      {"https://cdn.example/a@b", "https://cdn.example/a@b"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      // Which part of these is a password cannot be told: none of it is kept.
      {"http://alice:s3c/ret@proxy.example:3128", "(an address that cannot be read)"},
      {"http://alice:p@ss w@rd @proxy.example", "(an address that cannot be read)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redactedUrl(c.url), c.shown) << c.url;
}

TEST(MaskedCredentialsTest, AddressesInMessages) {
  struct Case {
    std::string text, masked;
  } cases[] = {
      {"Unsupported proxy syntax in 'http://alice:p@ss@127.0.0.1:53999'",
       "Unsupported proxy syntax in 'http://***:***@127.0.0.1:53999'"},
      {"Unsupported proxy syntax in 'http://alice:pa ss@127.0.0.1:53999 '",
       "Unsupported proxy syntax in 'http://***:***@127.0.0.1:53999 '"},
      {"proxy \"socks9://bob:x%2Fy@proxy:1\" refused", "proxy \"socks9://***:***@proxy:1\" refused"},
      // An "@" after the authority is no name's end.
      {"redirected to https://cdn.example/dl?for=ann@radod.test&sig=S",
       "redirected to https://cdn.example/dl?for=ann@radod.test&sig=S"},
      {"at http://a:b@host/x and https://c:d@other/y", "at http://***:***@host/x and https://***:***@other/y"},
      {"no address, mail help@radod.org", "no address, mail help@radod.org"},
      {"https://pkgs.example/x.pkg; help@radod.org", "https://pkgs.example/x.pkg; help@radod.org"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskedCredentials(c.text), c.masked) << c.text;
}

TEST(MaskedCredentialsTest, TakesTimeInProportionToTheLine) {
  // A client's line of a mebibyte made of what starts an address, in
  // several shapes: what every record line goes through ends in a moment.
  for (const char* piece : {"://", "a://", "'a://@", "a://b@"}) {
    std::string line = "backend error: ";
    while (line.size() < (1u << 20)) line += piece;
    Stopwatch watch;
    std::string masked = maskedCredentials(maskedSecrets(line));
    std::string hosts = addressesAsHosts(line);
    std::string flat = flattened(line);
    EXPECT_LT(watch.seconds(), 5.0) << piece;
    EXPECT_GE(masked.size(), line.size() / 2) << piece;
  }
}

class RecordTest : public testing::Test {
 protected:
  void TearDown() override { closeRecord(); }
  std::string dir() { return home_.path() + "/Library/Logs/zevadaz-idero"; }
  TempDir home_;
};

TEST_F(RecordTest, PrivateFileOfOneLinePerEvent) {
  std::string path = openRecordAt(home_.path(), "2026-12-15-165203");
  EXPECT_EQ(path, dir() + "/zevadaz-idero_2026-12-15-165203.log");
  recordf("first %d", 1);
  recordf("two\nlines\r\x1b[31m");
  // C1 controls and bidirectional overrides and isolates, in UTF-8.
  recordf("c1\xc2\x9b" "[31m rlo\xe2\x80\xae" "evil pdi\xe2\x81\xa9 kept \xc3\xa9\xe2\x80\x94");
  recordf("proxy http://alice:s3c%%2Fret@proxy:3128");
  closeRecord();
  recordf("not written");
  std::string text = readFile(path);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_EQ(text.substr(8, 9), "  first 1");
  EXPECT_EQ(text.substr(0, 8).find_first_not_of(" 0123456789."), std::string::npos);  // "   0.000"
  EXPECT_NE(text.find("  two lines  [31m\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  c1 [31m rlo evil pdi  kept \xc3\xa9\xe2\x80\x94\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  proxy http://***:***@proxy:3128\n"), std::string::npos) << text;
  struct stat st;
  ASSERT_EQ(stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0600u);
}

TEST_F(RecordTest, ProxySecretsAreMaskedWhereverTheyStand) {
  struct Env {
    const char* name;
    const char* value;
  } env[] = {
      {"ALL_PROXY", "socks5h://alice:sp ace'q\"@127.0.0.1:1"},
      {"https_proxy", "bob:pw@127.0.0.1:2"},             // no scheme, a short password
      {"http_proxy", "http://carol:s%65cr%40t@127.0.0.1:3"},  // escaped
  };
  for (const Env& e : env) setenv(e.name, e.value, 1);
  takeProxySecrets();
  std::string path = openRecordAt(home_.path(), "2026-12-15-165203");
  recordf("Unsupported proxy syntax in 'socks5h://alice:sp ace'q\"@127.0.0.1:1'");
  recordf("alice alone; sp ace'q\" alone; socks5://alice:x@h; svn+ssh://dave:y@h");
  recordf("proxy bob:pw@127.0.0.1:2; a pwd and a bob stay");
  recordf("carol s%%65cr%%40t secr@t");
  // Past the line's length: masked before it is cut.
  recordf("%s http://eve:longpassword@h", std::string(1010, 'x').c_str());
  recordf("%s alice", std::string(1019, 'x').c_str());
  for (const Env& e : env) unsetenv(e.name);
  takeProxySecrets();
  closeRecord();
  std::string text = readFile(path);
  for (const char* secret : {"alice", "sp ace", "carol", "s%65cr%40t", "secr@t", "dave", "eve", "longpass"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  EXPECT_NE(text.find("Unsupported proxy syntax in 'socks5h://***:***@127.0.0.1:1'"), std::string::npos) << text;
  EXPECT_NE(text.find("socks5://***:***@h; svn+ssh://***:***@h"), std::string::npos) << text;
  EXPECT_NE(text.find("proxy ***@127.0.0.1:2; a pwd and a bob stay"), std::string::npos) << text;
  EXPECT_NE(text.find("  *** *** ***\n"), std::string::npos) << text;
}

TEST(FlattenedTest, WhatBreaksOrTurnsALineIsASpace) {
  struct Case {
    const char* name;
    std::string text, flat;
  } cases[] = {
      {"plain and UTF-8 kept", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x94\x92 \xe2\x96\x88", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x94\x92 \xe2\x96\x88"},
      {"C0, DEL and C1", std::string("a\0b\tc\x7f" "d\xc2\x85" "e", 10), "a b c d e"},
      {"marks and separators", "a\xe2\x80\x8e" "b\xe2\x80\x8f" "c\xd8\x9c" "d\xe2\x80\xa8" "e\xe2\x80\xa9" "f", "a b c d e f"},
      {"embeddings, overrides, isolates", "a\xe2\x80\xaa" "b\xe2\x80\xae" "c\xe2\x81\xa6" "d\xe2\x81\xa9" "e", "a b c d e"},
      {"stray and cut-off bytes", "a\xff" "b\x80" "c\xc3", "a b c "},
      {"overlong and surrogate forms", "a\xc0\xaf" "b\xe0\x80\xaf" "c\xed\xa0\x80" "d", "a  b   c   d"},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80" "b", "a    b"},
  };
  for (const Case& c : cases) EXPECT_EQ(flattened(c.text), c.flat) << c.name;
}

TEST_F(RecordTest, TakenNamesAndLinksAreNotUsed) {
  std::string stamp = "2026-12-15-165203";
  ASSERT_NE(openRecordAt(home_.path(), stamp), "");
  // A link at the next name, to a file of someone else's.
  std::string target = home_.path() + "/target";
  writeFile(target, "theirs\n");
  ASSERT_EQ(symlink(target.c_str(), (dir() + "/zevadaz-idero_" + stamp + "_2.log").c_str()), 0);
  std::string path = openRecordAt(home_.path(), stamp);
  EXPECT_EQ(path, dir() + "/zevadaz-idero_" + stamp + "_3.log");
  recordf("event");
  EXPECT_EQ(readFile(target), "theirs\n");
}

TEST_F(RecordTest, KeepsTheNewestTenAndOnlyRemovesRecords) {
  std::string path;
  for (int i = 1; i <= 12; ++i) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "2026-12-%02d-120000", i);
    path = openRecordAt(home_.path(), stamp);
    if (i == 1) {
      writeFile(dir() + "/notes.txt", "mine\n");
      writeFile(dir() + "/zevadaz-idero_latest.log", "mine\n");
    }
  }
  // Two more in the last second: their numbers order them, 10 after 9.
  for (int i = 2; i <= 10; ++i) path = openRecordAt(home_.path(), "2026-12-12-120000");
  EXPECT_EQ(path, dir() + "/zevadaz-idero_2026-12-12-120000_10.log");
  std::vector<std::string> names = namesIn(dir());
  EXPECT_EQ(names.size(), 12u);
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "zevadaz-idero_latest.log"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "zevadaz-idero_2026-12-12-120000_10.log"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "zevadaz-idero_2026-12-12-120000.log"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "zevadaz-idero_2026-12-11-120000.log"), names.end());
  // The next in that second takes the next number, though the first name is free again.
  EXPECT_EQ(openRecordAt(home_.path(), "2026-12-12-120000"), dir() + "/zevadaz-idero_2026-12-12-120000_11.log");
  names = namesIn(dir());
  EXPECT_EQ(std::find(names.begin(), names.end(), "zevadaz-idero_2026-12-12-120000.log"), names.end());
}

TEST_F(RecordTest, RecordsFromAWrongClockGoFirst) {
  // Nine written while the clock said 2099, and one of today's.
  for (int i = 1; i <= 9; ++i) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "2099-01-%02d-120000", i);
    ASSERT_NE(openRecordAt(home_.path(), stamp), "");
  }
  ASSERT_NE(openRecordAt(home_.path(), "2026-12-14-120000"), "");
  // Each run keeps its own record and the ones before it, not those from the future.
  for (const char* stamp : {"2026-12-15-120000", "2026-12-15-130000"}) ASSERT_NE(openRecordAt(home_.path(), stamp), "");
  std::vector<std::string> names = namesIn(dir());
  EXPECT_EQ(names.size(), 10u);
  for (const char* kept : {"zevadaz-idero_2026-12-14-120000.log", "zevadaz-idero_2026-12-15-120000.log",
                           "zevadaz-idero_2026-12-15-130000.log"})
    EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
}

TEST_F(RecordTest, DirectoryOpenToOthersIsMadePrivate) {
  makeParentDirectories(dir() + "/x");
  ASSERT_EQ(chmod(dir().c_str(), 0777), 0);
  ASSERT_NE(openRecordAt(home_.path(), "2026-12-15-165203"), "");
  struct stat st;
  ASSERT_EQ(stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0700u);
}

TEST_F(RecordTest, NoPlaceForItIsNoRecord) {
  writeFile(home_.path() + "/file", "");
  EXPECT_EQ(openRecordAt(home_.path() + "/file", "2026-12-15-165203"), "");
  EXPECT_EQ(openRecordAt("", "2026-12-15-165203"), "");
  EXPECT_EQ(openRecordAt("relative", "2026-12-15-165203"), "");
  makeParentDirectories(dir());
  writeFile(dir(), "");  // the directory's name is a file
  EXPECT_EQ(openRecordAt(home_.path(), "2026-12-15-165203"), "");
  recordf("nowhere");  // does nothing
}

}  // namespace
}  // namespace zevadaz
