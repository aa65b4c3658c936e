// Key scripts: the input a run feeds to the camera, one command a line (docs/key-script.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace vcam {

struct KeyCommand {
  enum Kind { kKey, kSystem, kWait } kind;
  uint32_t code = 0;   // key code (kKey) or system code (kSystem)
  uint16_t state = 0;  // key state (kKey); 0 is a press
  uint32_t ms = 0;     // virtual milliseconds (kWait)
  int line = 0;        // line of the script it came from

  bool operator==(const KeyCommand&) const = default;
};

// Parses a script's text. name is how errors call the script ("keys.txt:3: unknown key
// 'lefty'"). On failure out is left unchanged.
bool ParseKeyScript(std::string_view text, const std::string& name,
                    std::vector<KeyCommand>* out, std::string* error);

// Reads a script from a file, or from in when file is "-" (errors then call it "<stdin>").
bool LoadKeyScript(const std::filesystem::path& file, std::istream& in,
                   std::vector<KeyCommand>* out, std::string* error);

// Queues the commands as the camera's input (call after the camera was powered on).
void PushKeyScript(const std::vector<KeyCommand>& commands);

}  // namespace vcam
