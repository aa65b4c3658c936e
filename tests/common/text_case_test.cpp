// Letter case of names: the same bytes as the C library gives in the "C" locale, which is what
// the loops it replaced gave, and never more.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

#include "common/text_case.h"

namespace {

TEST(TextCaseTest, UpperCaseIsTheCLocalesByteForByte) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  std::string all;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(uint8_t(qv::UpperAscii(char(b))), uint8_t(std::toupper(b)));
    all.push_back(char(b));
  }
  const std::string upper = qv::UpperAscii(all);
  ASSERT_EQ(upper.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(uint8_t(upper[size_t(b)]), uint8_t(std::toupper(b))) << b;
}

TEST(TextCaseTest, EqualIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"cimg0001.jpg", "CIMG0001.JPG", true},
      {"", "", true},
      {"A", "AB", false},
      {"\xe4", "\xc4", false},  // bytes above ASCII keep their case
      {"[", "{", false},        // neighbours of the letters are no letters
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::EqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
