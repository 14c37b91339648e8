/*
 * Checks against real links and real shell runs how the client's file is resolved, how a child
 * gets its environment and how an ended run is worded.
 */
#include "client.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_util.h"

namespace zevadaz {
namespace {

TEST(ClientExecutableTest, FollowsEveryLink) {
  TempDir dir;
  std::string app = dir.path() + "/Tailscale", first = dir.path() + "/first", second = dir.path() + "/tailscale",
              dangling = dir.path() + "/dangling";
  writeFile(app, "#!/bin/sh\n", 0755);
  ASSERT_EQ(symlink("Tailscale", first.c_str()), 0);  // relative to its own directory
  ASSERT_EQ(symlink(first.c_str(), second.c_str()), 0);
  ASSERT_EQ(symlink((dir.path() + "/none").c_str(), dangling.c_str()), 0);
  char real[4096];
  ASSERT_NE(realpath(app.c_str(), real), nullptr);  // /tmp may itself be a link
  EXPECT_EQ(clientExecutable(second), real);
  // The chain is second to first to Tailscale, so one relative and one absolute link must both be
  // followed.
  EXPECT_EQ(clientExecutable(first), real);
  // A plain file comes back exactly as given, even where its directory is reached through a link.
  EXPECT_EQ(clientExecutable(app), app);
  EXPECT_EQ(clientExecutable(dangling), dangling);
}

TEST(ClientTest, EveryRunIsTheCommandLine) {
  ScopedEnv unset("TAILSCALE_BE_CLI", "", true);
  Captured status = queryClient("sh", {"-c", "echo \"$TAILSCALE_BE_CLI\""}, 10);
  EXPECT_EQ(status.output, "1\n");
  // This run takes the other path, through startClient's pipe and the line relay.
  std::string shown = captureStdout([] { EXPECT_FALSE(runClient("sh", {"-c", "echo \"$TAILSCALE_BE_CLI\""}, 10).error); });
  EXPECT_EQ(shown, "1\n");
}

TEST(ClientTest, EndedTexts) {
  Ended timedOut;
  timedOut.timedOut = true;
  timedOut.error = Error::fail("signal: terminated");
  // The time limit wins over the signal's text.
  EXPECT_EQ(endedText(timedOut, 30), "no answer in 30 seconds");
  Ended failed;
  failed.error = Error::fail("exit status 1");
  EXPECT_EQ(endedText(failed, 30), "exit status 1");
}

}  // namespace
}  // namespace zevadaz
