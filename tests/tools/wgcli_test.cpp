// wgcli against the real WGServer and its simulated sensor: every subcommand as a user types
// it, with its output and exit status.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_test.h"

namespace {

// WgcliTest adds nothing to ToolTest. Each test gets its own server, already paced by
// ToolTest::SetUp, so the tests share no users or settings.
class WgcliTest : public ToolTest {};

// Exit statuses: 0 means matched or done, 1 means not matched, 2 means an error or a timeout.
// Scripts can branch on these three values.
TEST_F(WgcliTest, EnrollsAndMatchesWithExitStatusesThatScriptsCanUse) {
  std::string saved = file("alice.rec");
  // The finger number and the display name given here reappear in the success line and in
  // identify's "identified alice (Alice A)".
  Ran enrolled = cli({"enroll", "alice", "--finger", "3", "--name", "Alice A", "--save", saved});
  ASSERT_EQ(enrolled.status, 0) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "> Please Place a finger on the Whorlgate Sensor")) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "View 1 of 5 taken [views 1 of 5]")) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "All views taken [views 5 of 5]")) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "enrolled finger 3 of alice (Alice A)")) << enrolled.output;
  // The saved record is checked only by its size, 2384 bytes, not by its contents.
  EXPECT_EQ(std::filesystem::file_size(saved), 2384u);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // Every match command is first run while the simulated sensor still presents the enrolled
  // finger.
  const Case matching[] = {
      {{"validate", "alice"}, 0, "alice validated"},
      {{"identify"}, 0, "identified alice (Alice A)"},
      {{"verify", saved}, 0, "matches " + saved},
      {{"match-local", saved}, 0, "matches "},
  };
  for (const Case& c : matching) {
    Ran ran = cli(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args[0] << ": " << ran.output;
    EXPECT_TRUE(Has(ran, c.says)) << ran.output;
  }
  // From here on the sensor presents finger "zed/2", so each command must report no match with
  // status 1.
  ASSERT_EQ(sensor({"finger", "zed/2"}).status, 0);
  // The last case fails before any capture: an unenrolled user ID gives status 2 and the server's
  // message.
  const Case other[] = {
      {{"validate", "alice"}, 1, "alice not validated"},
      {{"identify"}, 1, "nobody identified"},
      {{"verify", saved}, 1, "matches none of the templates"},
      {{"match-local", saved}, 1, "does not match " + saved},
      {{"validate", "nobody"}, 2, "wgcli: the validation did not start: No user with this user ID is enrolled."},
  };
  for (const Case& c : other) {
    Ran ran = cli(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args[0] << ": " << ran.output;
    EXPECT_TRUE(Has(ran, c.says)) << ran.output;
  }
  // "nothing" leaves the sensor empty. The 1000 ms timeout makes identify give up with status 2
  // quickly instead of waiting the 15 s set in SetUp.
  ASSERT_EQ(sensor({"nothing"}).status, 0);
  ASSERT_EQ(sensor({"pace", "--timeout-ms", "1000"}).status, 0);
  Ran waited = cli({"identify"});
  EXPECT_EQ(waited.status, 2);
  EXPECT_TRUE(Has(waited, "wgcli: timed out: no finger was put on the sensor")) << waited.output;
}

TEST_F(WgcliTest, ManagesUsersAndSettings) {
  // Two fingers of one user still make a single list entry, hence "1 users".
  ASSERT_EQ(cli({"enroll", "bob", "--finger", "2"}).status, 0);
  ASSERT_EQ(cli({"enroll", "bob", "--finger", "4"}).status, 0);
  // Each line is ID, a tab, then display name. The name defaults to the ID until rename changes
  // it.
  EXPECT_EQ(cli({"list"}).output, "bob\tbob\n1 users\n");
  EXPECT_EQ(cli({"rename", "bob", "Robert"}).status, 0);
  Ran info = cli({"info", "bob"});
  EXPECT_TRUE(Has(info, "name Robert\nfingers 2 4\n")) << info.output;
  EXPECT_EQ(cli({"delete", "bob", "--finger", "4"}).output, "deleted finger 4 of bob\n");
  // Deleting a finger that is already gone is an error, status 2, not a silent success.
  Ran again = cli({"delete", "bob", "--finger", "4"});
  EXPECT_EQ(again.status, 2);
  EXPECT_TRUE(Has(again, "The user has no finger with this number enrolled.")) << again.output;
  ASSERT_EQ(cli({"enroll", "carol", "--finger", "1"}).status, 0);
  EXPECT_EQ(cli({"delete", "carol"}).output, "deleted carol\n");
  EXPECT_EQ(cli({"list"}).output, "bob\tRobert\n1 users\n");
  EXPECT_EQ(cli({"delete-all"}).status, 0);
  EXPECT_EQ(cli({"list"}).output, "0 users\n");

  // Setting names match regardless of case: "cormtchna" is reported as CorMtchNA. Text values
  // print quoted, numbers bare.
  EXPECT_EQ(cli({"settings", "get", "cormtchna"}).output, "CorMtchNA = 70\n");
  EXPECT_EQ(cli({"settings", "set", "StableMatch", "4"}).output, "StableMatch = 4\n");
  EXPECT_EQ(cli({"settings", "set", "Comm port name", "COM2"}).output, "Comm port name = \"COM2\"\n");
  // A switch setting accepts only 0 or 1.
  Ran wrong = cli({"settings", "set", "AutoCalEnable", "2"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(Has(wrong, "a switch is 0 or 1")) << wrong.output;
  Ran unknown = cli({"settings", "get", "NoSuchThing"});
  EXPECT_EQ(unknown.status, 2);
  Ran all = cli({"settings", "list"});
  EXPECT_EQ(all.status, 0);
  // The full listing must come to exactly 178 lines.
  EXPECT_EQ(std::count(all.output.begin(), all.output.end(), '\n'), 178);
  EXPECT_TRUE(Has(all, "StableMatch = 4\n")) << all.output;

  // The simulation follows its settings: an enrollment takes as many views as the limit says.
  EXPECT_EQ(cli({"settings", "set", "EnrollPhaseLimit", "3"}).status, 0);
  Ran three = cli({"enroll", "dave"});
  EXPECT_EQ(three.status, 0) << three.output;
  EXPECT_TRUE(Has(three, "All views taken [views 3 of 3]")) << three.output;
}

TEST_F(WgcliTest, CapturesStreamsTracesAndTellsItsVersion) {
  std::string bitmap = file("finger.bmp");
  // At 1000 dpi the bitmap is 512 x 512 pixels after the same 1078 bytes of header and palette
  // that ReadCapture expects. 300 dpi is refused.
  Ran captured = cli({"capture", bitmap, "--dpi", "1000"});
  ASSERT_EQ(captured.status, 0) << captured.output;
  EXPECT_EQ(std::filesystem::file_size(bitmap), 512u * 512u + 1078u);
  EXPECT_EQ(cli({"capture", bitmap, "--dpi", "300"}).status, 2);

  Ran streamed = cli({"stream", "--seconds", "2"});
  EXPECT_TRUE(Has(streamed, " 2 s: ")) << streamed.output;
  EXPECT_TRUE(Has(streamed, "finger present")) << streamed.output;

  // trace keeps running in its own process. The 300 ms sleep lets it start before list makes the
  // server write a trace line. SIGINT must end it with status 0.
  PeerProcess follower;
  ASSERT_TRUE(follower.startProgram(WG_CLI, {"trace", "--where", "0x01000000"}));
  platform::SleepMs(300);
  ASSERT_EQ(cli({"list"}).status, 0);
  std::string line = follower.readLine(5000);
  EXPECT_NE(line.find(" -WGServer: "), std::string::npos) << line;
  follower.kill(SIGINT);
  EXPECT_EQ(follower.wait(), 0);

  Ran version = cli({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Has(version, "wgcli 4, 1, 0, 1\nlibrary 4, 1, 0, 1\nserver 4.1.0.1\n")) << version.output;
  Ran help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help, "usage: wgcli COMMAND")) << help.output;
  // An unknown command and enroll without a user ID both exit with status 2.
  EXPECT_EQ(cli({"bogus"}).status, 2);
  EXPECT_EQ(cli({"enroll"}).status, 2);
}

}  // namespace
