/*
 * Checks the key script parser and loader against hand-written scripts. Each command line becomes
 * a KeyCommand that carries its source line number, and each refused line gives an error that
 * names the file and the line. A refused parse must leave the caller's list untouched. The loader
 * takes a file path, "/dev/null", or "-" for the given stream, which errors call "<stdin>".
 */
#include "vcam/keyscript.h"

#include "helpers.h"

namespace {
using vcam::KeyCommand;

// The expected command for a key; the fourth field stays zero here because only wait commands put
// their milliseconds there, and the line number comes last.
KeyCommand Key(uint32_t code, uint16_t state, int line) {
  return {KeyCommand::kKey, code, state, 0, line};
}

TEST(KeyScript, ParsesRolesRawKeysSystemEventsAndWaits) {
  const std::string text =
      "# the whole update\n"
      "\n"
      "left\n"
      "  middle\tstate 1   # released\n"
      "right\r\n"
      "off state 0\n"
      "debug\n"
      "key 25 state 65535\n"
      "key 16\n"
      "system 106\n"
      "wait 130\n"
      "wait 0.5\n"
      "wait 4294967.295";  // no line end at the end
  std::vector<KeyCommand> cmds;
  std::string error;
  ASSERT_TRUE(vcam::ParseKeyScript(text, "keys.txt", &cmds, &error)) << error;
  // Waits are stored as milliseconds: 130 seconds gives 130000, 0.5 gives 500, and 4294967.295
  // gives 4294967295, the largest value a uint32 holds.
  const std::vector<KeyCommand> expected = {
      Key(14, 0, 3),
      Key(13, 1, 4),
      Key(12, 0, 5),
      Key(11, 0, 6),
      Key(106, 0, 7),
      Key(25, 65535, 8),
      Key(16, 0, 9),
      {KeyCommand::kSystem, 106, 0, 0, 10},
      {KeyCommand::kWait, 0, 0, 130000, 11},
      {KeyCommand::kWait, 0, 0, 500, 12},
      {KeyCommand::kWait, 0, 0, 4294967295u, 13},
  };
  EXPECT_EQ(cmds, expected);
}

TEST(KeyScript, BadLinesNameFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"left\nlefty\n", "keys.txt:2: unknown key 'lefty'"},
      {"Left\n", "keys.txt:1: unknown key 'Left'"},
      {"left state\n", "keys.txt:1: 'state' needs a number"},
      {"left state -1\n", "keys.txt:1: bad key state '-1' (0 to 65535)"},
      {"left state 65536\n", "keys.txt:1: bad key state '65536' (0 to 65535)"},
      {"left now\n", "keys.txt:1: unexpected 'now' after 'left'"},
      {"left state 1 2\n", "keys.txt:1: unexpected '2' after 'left'"},
      {"key\n", "keys.txt:1: 'key' needs a key code"},
      {"key 0x0e\n", "keys.txt:1: bad key code '0x0e' (0 to 65535)"},
      {"system 106 state 1\n", "keys.txt:1: unexpected 'state' after 'system'"},
      {"system 4294967296\n", "keys.txt:1: bad system code '4294967296' (0 to 4294967295)"},
      {"wait\n", "keys.txt:1: 'wait' needs a number of seconds"},
      {"wait -1\n", "keys.txt:1: bad wait '-1' (seconds from 0 to 4294967, up to three decimals)"},
      {"wait 1.2345\n",
       "keys.txt:1: bad wait '1.2345' (seconds from 0 to 4294967, up to three decimals)"},
      {"wait 1e3\n", "keys.txt:1: bad wait '1e3' (seconds from 0 to 4294967, up to three decimals)"},
      {"wait 4294967.296\n",
       "keys.txt:1: bad wait '4294967.296' (seconds from 0 to 4294967, up to three decimals)"},
      {"wait 5.\n", "keys.txt:1: bad wait '5.' (seconds from 0 to 4294967, up to three decimals)"},
      {"wait 2 s\n", "keys.txt:1: unexpected 's' after 'wait'"},
      {"left\n\x01\x02\n", "keys.txt:2: not a line of text"},
  };
  for (const Case& c : cases) {
    // One entry is placed here first, so the size check afterward can show that a refused script
    // leaves the list as it was.
    std::vector<KeyCommand> cmds = {Key(1, 1, 1)};
    std::string error;
    EXPECT_FALSE(vcam::ParseKeyScript(c.text, "keys.txt", &cmds, &error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(cmds.size(), 1u) << "a refused script leaves the list alone";
  }
  std::vector<KeyCommand> cmds;
  std::string error;
  // The explicit length of 5 keeps the NUL byte, which a plain literal would drop. A NUL on an
  // otherwise valid line still makes the line not text.
  EXPECT_FALSE(vcam::ParseKeyScript(std::string("left\0", 5), "k", &cmds, &error));
  EXPECT_EQ(error, "k:1: not a line of text");
}

TEST(KeyScript, LoadsFromFileOrStandardInput) {
  qvtest::ScratchDir dir;
  std::istringstream none;
  std::vector<KeyCommand> cmds;
  std::string error;
  // The stream is read only when the path is "-"; a path that does not exist is reported as
  // missing.
  EXPECT_FALSE(vcam::LoadKeyScript(dir / "keys.txt", none, &cmds, &error));
  EXPECT_EQ(error, (dir / "keys.txt").string() + ": missing");

  vcamtest::WriteFile(dir / "keys.txt", "wait 1\nright\n");
  ASSERT_TRUE(vcam::LoadKeyScript(dir / "keys.txt", none, &cmds, &error)) << error;
  EXPECT_EQ(cmds.size(), 2u);

  EXPECT_FALSE(vcam::LoadKeyScript(dir.path(), none, &cmds, &error));
  EXPECT_EQ(error, dir.path().string() + ": is a folder, not a key script");

  // An empty file gives success with an empty list, even though the list held two commands before,
  // so a successful load replaces the list rather than adding to it.
  ASSERT_TRUE(vcam::LoadKeyScript("/dev/null", none, &cmds, &error)) << error;
  EXPECT_TRUE(cmds.empty());

  std::istringstream in("left\nbogus\n");
  EXPECT_FALSE(vcam::LoadKeyScript("-", in, &cmds, &error));
  EXPECT_EQ(error, "<stdin>:2: unknown key 'bogus'");
}

}  // namespace
