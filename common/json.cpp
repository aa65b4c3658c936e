#include "common/json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qv {

namespace {

void AppendEscape(std::string& out, uint32_t unit) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(unit));
  out += escaped;
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length; 0 when the byte
// there does not begin one (overlong forms, surrogates and values above U+10FFFF included).
int DecodeUtf8(std::string_view text, size_t i, uint32_t* codePoint) {
  const auto byte = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t lead = byte(i);
  int length;
  uint32_t cp, least;
  // C0 and C1 are refused because they can only start overlong two-byte forms; F5 and above would
  // lead past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < size_t(length)) return 0;
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // The least bound rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so the result is
  // 0; ED A0 80 decodes to U+D800, a surrogate, which is also refused.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    uint32_t cp = 0;
    int length = 0;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else if (c >= 0x80 && (length = DecodeUtf8(text, i, &cp)) > 0) {
      if (cp > 0xFFFF) {
        AppendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
        AppendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        AppendEscape(out, cp);
      }
      i += size_t(length);
      continue;
    } else {
      AppendEscape(out, c);
    }
    ++i;
  }
  return out + "\"";
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const uint8_t c = uint8_t(ch);
    if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) AppendEscape(out, c);
    else out += ch;
  }
  return out;
}

JsonWriter& JsonWriter::Raw(std::string_view text) {
  // No separator goes after a key or before the first item of a container: BeginObject, Key("a"),
  // Value(1), Key("b") gives {"a": 1, "b": ...
  if (!afterKey_ && !first_) out_ += ", ";
  out_ += text;
  first_ = false;
  afterKey_ = false;
  return *this;
}

JsonWriter& JsonWriter::Open(char bracket) {
  // The bracket goes through Raw so that a container nested in an array gets its ", "; first_ is
  // then reset because the new container is empty.
  Raw(std::string_view(&bracket, 1));
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  // No separator goes before a closing bracket; setting first_ false gives the next sibling one.
  out_ += bracket;
  first_ = false;
  afterKey_ = false;
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(std::string_view key) {
  Raw(JsonString(key) + ": ");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::Value(std::string_view text) { return Raw(JsonString(text)); }
JsonWriter& JsonWriter::Value(bool value) { return Raw(value ? "true" : "false"); }
JsonWriter& JsonWriter::Null() { return Raw("null"); }

JsonWriter& JsonWriter::Fixed(double number, int decimals) {
  if (!std::isfinite(number)) return Null();
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, number);
  return Raw(text);
}

}  // namespace qv
