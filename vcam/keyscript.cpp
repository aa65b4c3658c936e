// Parsing key scripts and feeding them to the simulated camera.
#include "vcam/keyscript.h"

#include <fstream>
#include <system_error>

#include "update/platform/sim.h"

namespace vcam {
namespace {

// LoadKeyScript's reader checks this limit after each 4096-byte chunk it appends, so a stream
// longer than 1 MiB is refused before any parsing, even if it would have parsed.
constexpr std::size_t kMaxScriptBytes = 1 << 20;
// Longest wait: what the camera's input queue can hold in milliseconds.
constexpr uint64_t kMaxWaitMs = 0xffffffffu;

struct Role {
  const char* name;
  uint16_t code;
};
// The first word of a line is looked up here by exact, case-sensitive match. A word that is not
// listed here and is not "wait", "system" or "key" is reported as an unknown key.
constexpr Role kRoles[] = {
    {"left", vsim::kKeySoftLeft}, {"middle", vsim::kKeySoftMiddle},
    {"right", vsim::kKeySoftRight}, {"off", vsim::kKeyOff}, {"debug", vsim::kKeyDebug},
};

// Only spaces and tabs separate words, and a run of them counts as one separator. Leading and
// trailing runs give no empty words, so "  left\t state 3 " gives three words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

// A decimal integer without sign, at most max.
bool ParseUnsigned(std::string_view word, uint64_t max, uint64_t* value) {
  // At most 10 digits are accepted, so v * 10 cannot overflow 64 bits. Leading zeros count toward
  // the 10, which means "00000000001" is refused.
  if (word.empty() || word.size() > 10) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  // The range is checked only once every digit has been read: with max 0xffff, "65536" reads in
  // full and is then refused.
  if (v > max) return false;
  *value = v;
  return true;
}

// Seconds with up to three decimals, as milliseconds.
bool ParseSeconds(std::string_view word, uint64_t* ms) {
  std::size_t dot = word.find('.');
  std::string_view whole = word.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : word.substr(dot + 1);
  // A trailing dot ("2.") is refused here. A leading dot (".5") fails just below, because its
  // whole part is empty.
  if (dot != std::string_view::npos && fraction.empty()) return false;
  if (fraction.size() > 3) return false;
  uint64_t seconds = 0, part = 0;
  // The whole part is capped at 4294967 seconds, so seconds * 1000 stays within 64 bits before the
  // final check.
  if (!ParseUnsigned(whole, kMaxWaitMs / 1000, &seconds)) return false;
  if (!fraction.empty() && !ParseUnsigned(fraction, 999, &part)) return false;
  // Pads the fraction out to milliseconds: "1.5" reads part 5, which becomes 500 (total 1500), and
  // "1.05" reads 5, which becomes 50 (total 1050).
  for (std::size_t i = fraction.size(); i < 3; ++i) part *= 10;
  uint64_t total = seconds * 1000 + part;
  // 4294967.295 is the largest wait accepted; 4294967.296 gives 4294967296 and fails.
  if (total > kMaxWaitMs) return false;
  *ms = total;
  return true;
}

}  // namespace

// Commands are collected in a local vector and moved into out only after every line has passed.
// lineNo counts the lines consumed so far, starting at 1, and fail prefixes it to each message.
bool ParseKeyScript(std::string_view text, const std::string& name,
                    std::vector<KeyCommand>* out, std::string* error) {
  std::vector<KeyCommand> commands;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    *error = name + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNo;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the rest of the text. A final "\n" leaves the text
    // empty, so it adds no extra line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Strips one trailing carriage return, so CRLF scripts parse.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      // Any other control byte rejects the whole script, including a carriage return that is not
      // at the line's end. Bytes of 0x80 and above pass.
      if ((u < 0x20 && c != '\t') || u == 0x7f) return fail("not a line of text");
    }
    std::size_t hash = line.find('#');
    // A '#' starts a comment anywhere on a line. The comment's bytes were already checked above.
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;

    const std::string command(words[0]);
    // The kind defaults to a key press. Only wait and system overwrite it.
    KeyCommand cmd{KeyCommand::kKey};
    cmd.line = lineNo;
    std::size_t next = 1;  // first word after the command and its argument
    if (command == "wait") {
      uint64_t ms = 0;
      if (words.size() < 2) return fail("'wait' needs a number of seconds");
      if (!ParseSeconds(words[1], &ms))
        return fail("bad wait '" + std::string(words[1]) +
                    "' (seconds from 0 to 4294967, up to three decimals)");
      cmd.kind = KeyCommand::kWait;
      // The value fits in 32 bits because ParseSeconds caps it at kMaxWaitMs.
      cmd.ms = static_cast<uint32_t>(ms);
      next = 2;
    } else if (command == "system") {
      uint64_t code = 0;
      if (words.size() < 2) return fail("'system' needs an event code");
      if (!ParseUnsigned(words[1], 0xffffffffu, &code))
        return fail("bad system code '" + std::string(words[1]) + "' (0 to 4294967295)");
      cmd.kind = KeyCommand::kSystem;
      cmd.code = static_cast<uint32_t>(code);
      next = 2;
    } else if (command == "key") {
      uint64_t code = 0;
      if (words.size() < 2) return fail("'key' needs a key code");
      if (!ParseUnsigned(words[1], 0xffff, &code))
        return fail("bad key code '" + std::string(words[1]) + "' (0 to 65535)");
      cmd.code = static_cast<uint32_t>(code);
      next = 2;
    } else {
      const Role* role = nullptr;
      for (const Role& r : kRoles)
        if (command == r.name) role = &r;
      if (!role) return fail("unknown key '" + command + "'");
      cmd.code = role->code;
    }

    // "state N" is read only after key commands, named or "key N". After wait or system, the word
    // "state" falls through to the unexpected-word error. For example, "left state 1" gives
    // kKeySoftLeft with state 1.
    if (cmd.kind == KeyCommand::kKey && next < words.size() && words[next] == "state") {
      uint64_t state = 0;
      if (next + 1 >= words.size()) return fail("'state' needs a number");
      if (!ParseUnsigned(words[next + 1], 0xffff, &state))
        return fail("bad key state '" + std::string(words[next + 1]) + "' (0 to 65535)");
      cmd.state = static_cast<uint16_t>(state);
      next += 2;
    }
    // Any word left over fails the line: "wait 1 2" gives "unexpected '2' after 'wait'".
    if (next < words.size())
      return fail("unexpected '" + std::string(words[next]) + "' after '" + command + "'");
    commands.push_back(cmd);
  }
  *out = std::move(commands);
  return true;
}

bool LoadKeyScript(const std::filesystem::path& file, std::istream& in,
                   std::vector<KeyCommand>* out, std::string* error) {
  // Streams are read as they come, so that pipes and devices (/dev/null) serve as scripts too.
  auto readAll = [&](std::istream& from, const std::string& name, std::string* text) {
    std::string bytes;
    char chunk[4096];
    // A short final read sets eof and fail, but the loop still appends its gcount bytes before
    // stopping.
    while (from.read(chunk, sizeof chunk) || from.gcount() > 0) {
      bytes.append(chunk, std::size_t(from.gcount()));
      if (bytes.size() > kMaxScriptBytes) {
        *error = name + ": too large for a key script (over 1 MiB)";
        return false;
      }
    }
    // Eof and fail are the normal end of a stream; only badbit counts as a read error.
    if (from.bad()) {
      *error = name + ": cannot be read";
      return false;
    }
    *text = std::move(bytes);
    return true;
  };

  std::string text;
  if (file == "-") {
    if (!readAll(in, "<stdin>", &text)) return false;
    return ParseKeyScript(text, "<stdin>", out, error);
  }
  const std::string name = file.string();
  std::error_code ec;
  // With an error code given, exists returns false when the status cannot be read, so such a file
  // is also reported as missing.
  if (!std::filesystem::exists(file, ec)) {
    *error = name + ": missing";
    return false;
  }
  if (std::filesystem::is_directory(file, ec)) {
    *error = name + ": is a folder, not a key script";
    return false;
  }
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    *error = name + ": cannot be read";
    return false;
  }
  if (!readAll(f, name, &text)) return false;
  return ParseKeyScript(text, name, out, error);
}

// Commands are queued in script order, each passed on as it stands; nothing is checked here.
void PushKeyScript(const std::vector<KeyCommand>& commands) {
  for (const KeyCommand& c : commands) {
    switch (c.kind) {
      case KeyCommand::kKey: vsim::PushKey(static_cast<uint16_t>(c.code), c.state); break;
      case KeyCommand::kSystem: vsim::PushSystemEvent(c.code); break;
      case KeyCommand::kWait: vsim::PushWait(c.ms); break;
    }
  }
}

}  // namespace vcam
