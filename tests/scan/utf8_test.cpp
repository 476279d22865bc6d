#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  std::string bytes;
  std::string lossy;
};

std::string r(int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += kR;
  return s;
}

TEST(Utf8, ValidTextIsKeptAndAccepted) {
  const std::string valid[] = {"", "plain ASCII", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                              "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", std::string("a\0b", 3)};
  for (const std::string& s : valid) {
    EXPECT_TRUE(base::is_utf8(s)) << s;
    EXPECT_EQ(base::utf8_lossy(s), s);
  }
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const Case cases[] = {
      {"\x80", r(1)},                            // lone continuation byte
      {"a\xBF\x80z", "a" + r(2) + "z"},          // two lone continuations
      {"\xC0\xAF", r(2)},                        // overlong "/": C0 never starts a sequence
      {"\xC1\xBF", r(2)},
      {"\xE0\x80\xAF", r(3)},                    // overlong three-byte form
      {"\xF0\x80\x80\xAF", r(4)},                // overlong four-byte form
      {"\xED\xA0\x80", r(3)},                    // encoded surrogate U+D800
      {"\xED\xBF\xBF", r(3)},                    // encoded surrogate U+DFFF
      {"\xF4\x90\x80\x80", r(4)},                // above U+10FFFF
      {"\xF5\x80\x80\x80", r(4)},
      {"\xFE\xFF", r(2)},
      {"\xE2\x82", r(1)},                        // cut short at the end
      {"\xF0\x9F\x98", r(1)},
      {"\xE2\x82" "a", r(1) + "a"},              // cut short before ASCII
      {"\xF0\x9F" "\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},  // cut short before a valid sequence
      {"\xC3" "\xC3\xA9", r(1) + "\xC3\xA9"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r(4) + "A"},  // the Unicode Standard's example
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(base::is_utf8(c.bytes)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(base::utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
