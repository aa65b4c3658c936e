// libFuzzer target: key scripts. The input is the script's text.
//
// Checks beyond "no crash": a script that parses, written out again one command a line in its
// plainest form ("key 3 state 1", "system 7", "wait 1.250"), parses to the same commands; a
// refused script leaves the output as it was and names the script and a line in its error.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "vcam/keyscript.h"

namespace {
constexpr const char* kTarget = "keyscript_fuzz";

std::string Write(const std::vector<vcam::KeyCommand>& commands) {
  std::string text;
  char line[64];
  for (const vcam::KeyCommand& c : commands) {
    switch (c.kind) {
      case vcam::KeyCommand::kKey:
        std::snprintf(line, sizeof line, "key %u state %u\n", unsigned(c.code), unsigned(c.state));
        break;
      case vcam::KeyCommand::kSystem:
        std::snprintf(line, sizeof line, "system %u\n", unsigned(c.code));
        break;
      case vcam::KeyCommand::kWait:
        std::snprintf(line, sizeof line, "wait %u.%03u\n", unsigned(c.ms / 1000), unsigned(c.ms % 1000));
        break;
    }
    text += line;
  }
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vcam::KeyCommand> commands{{vcam::KeyCommand::kWait, 0, 0, 7, 0}};
  const std::vector<vcam::KeyCommand> before = commands;
  std::string error;
  if (!vcam::ParseKeyScript(text, "s", &commands, &error)) {
    QV_FUZZ_CHECK(kTarget, commands == before, "a refused script changed the output");
    QV_FUZZ_CHECK(kTarget, error.rfind("s:", 0) == 0, "error does not name the script: " + error);
    return 0;
  }
  int lastLine = 0;
  for (const vcam::KeyCommand& c : commands) {
    QV_FUZZ_CHECK(kTarget, c.line > lastLine, "commands out of line order");
    lastLine = c.line;
    if (c.kind == vcam::KeyCommand::kKey) QV_FUZZ_CHECK(kTarget, c.code <= 0xFFFF, "key code");
  }
  std::vector<vcam::KeyCommand> again;
  QV_FUZZ_CHECK(kTarget, vcam::ParseKeyScript(Write(commands), "again", &again, &error),
                "written script refused: " + error);
  QV_FUZZ_CHECK(kTarget, again.size() == commands.size(), "written script's command count");
  for (size_t i = 0; i < again.size(); ++i) {
    again[i].line = commands[i].line;
    QV_FUZZ_CHECK(kTarget, again[i] == commands[i], "written script reads another command");
  }
  return 0;
}
