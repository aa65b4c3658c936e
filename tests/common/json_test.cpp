// The JSON writer every tool prints through: texts escaped to ASCII without changing what they
// say, values separated and nested the one way the documents show.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace {

TEST(JsonString, EscapesToAsciiKeepingTheText) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {std::string("a\0b\n\x1f\x7f", 6), R"("a\u0000b\u000a\u001f\u007f")"},
      {"caf\xC3\xA9", R"("caf\u00e9")"},                  // two-byte sequence: one character
      {"\xE2\x82\xAC", R"("\u20ac")"},                    // three bytes
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},          // above U+FFFF: a surrogate pair
      {"\xFF\xC3", R"("\u00ff\u00c3")"},                  // stray byte, sequence cut short
      {"\xC0\x80", R"("\u00c0\u0080")"},                  // overlong zero
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},        // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(qv::JsonString(c.text), c.json) << c.json;
}

TEST(JsonWriter, NestsInTheOrderWritten) {
  qv::JsonWriter j;
  j.BeginObject().Field("name", "x").Field("size", uint32_t(4294967295u)).Field("delta", -5);
  j.Key("empty").BeginArray().EndArray();
  j.Key("items").BeginArray();
  j.BeginObject().Field("ok", true).EndObject();
  j.BeginObject().Field("ok", false).Key("none").BeginObject().EndObject().EndObject();
  j.EndArray();
  j.Field("list", std::vector<std::string>{"a", "b"});
  j.Field("missing", std::optional<uint32_t>()).Field("present", std::optional<uint32_t>(7));
  j.Key("seconds").Fixed(0.55, 3).Key("nan").Fixed(std::nan(""), 3);
  j.EndObject();
  EXPECT_EQ(j.Text(),
            R"({"name": "x", "size": 4294967295, "delta": -5, "empty": [], )"
            R"("items": [{"ok": true}, {"ok": false, "none": {}}], "list": ["a", "b"], )"
            R"("missing": null, "present": 7, "seconds": 0.550, "nan": null})");
}

}  // namespace
