// JSON output of the tools and the virtual camera, written one way everywhere: keys in the order
// they are written, ": " after a key, ", " between values, all on one line; texts as ASCII with
// everything else escaped; numbers as plain decimals.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A text as a JSON string. Quotes, backslashes and control characters are escaped; a UTF-8
// sequence becomes its code point (\uXXXX, a surrogate pair above U+FFFF); a byte that is not
// part of a UTF-8 sequence is taken as the character of that number (\u00XX).
std::string JsonString(std::string_view text);

// A name for a line of plain text: control characters (0x00 to 0x1F, 0x7F) and backslashes
// escaped as JsonString escapes them ("\u000a", "\\"), every other byte as it is, so that a
// name cannot break a line or move the terminal's cursor.
std::string EscapeControls(std::string_view text);

// Writes one JSON value, built up in order:
//   JsonWriter j;
//   j.BeginObject().Field("file", name).Key("sizes").BeginArray().Value(1).Value(2).EndArray();
//   j.EndObject();
//   out << j.Text();
// Inside an object every value needs its Key first; misuse is not checked.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);

  JsonWriter& Value(std::string_view text);
  JsonWriter& Value(const char* text) { return Value(std::string_view(text)); }
  JsonWriter& Value(const std::string& text) { return Value(std::string_view(text)); }
  JsonWriter& Value(bool value);
  template <std::integral T>
  JsonWriter& Value(T number) {
    return Raw(std::to_string(number));
  }
  template <class T>
  JsonWriter& Value(const std::optional<T>& value) {
    return value ? Value(*value) : Null();
  }
  template <class T>
  JsonWriter& Value(const std::vector<T>& values) {
    BeginArray();
    for (const T& v : values) Value(v);
    return EndArray();
  }
  JsonWriter& Null();
  // A number with a fixed count of decimals ("0.550"); null when it is not finite.
  JsonWriter& Fixed(double number, int decimals);

  template <class T>
  JsonWriter& Field(std::string_view key, const T& value) {
    return Key(key).Value(value);
  }

  const std::string& Text() const { return out_; }

 private:
  JsonWriter& Raw(std::string_view text);
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);

  std::string out_;
  bool first_ = true;      // nothing written yet in the innermost object or array
  bool afterKey_ = false;  // a key was written; its value comes next
};

}  // namespace qv
