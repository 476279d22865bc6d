// The reader's fast string path takes 64-byte windows while 80 bytes are
// left, 16-byte blocks after that, and single bytes at the end of the text.
// These cases put every kind of stop (an escape, a decimal escape, a UTF-8
// sequence of each length, an ill-formed byte, the closing quote, the end of
// the text) at every offset across those edges, and compare the value with
// the one the reader's plain rules give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/reader.hpp"

namespace lua {
namespace {

std::string read_string_value(const std::string& text) {
  LuaReader r{text};
  auto v = read_value(r);
  if (!v) return "error: " + v.error();
  const std::string* s = v->as_string();
  return s != nullptr ? *s : "not a string";
}

struct Stop {
  std::string lua;       // as it stands in the literal
  std::string expected;  // what it gives in the value
};

const std::vector<Stop>& stops() {
  static const std::vector<Stop> all = {
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\n", "\n"},
      {"\\x", "x"},
      {"\\\n", "\n"},
      {"\\065", "A"},
      {"\\0651", "A1"},
      {"\\300", ","},
      {"\\195\\169", "\xC3\xA9"},           // a two-byte sequence from decimal escapes
      {"\xC3\\169", "\xC3\xA9"},            // a raw lead byte, an escaped continuation
      {"\\255", "\xEF\xBF\xBD"},            // ill-formed: U+FFFD
      {"\xC3\xA9", "\xC3\xA9"},             // two bytes
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},     // three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
      {"\xC3", "\xEF\xBF\xBD"},             // a lead byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  return all;
}

TEST(ReaderWindow, EveryStopAtEveryOffset) {
  for (const Stop& stop : stops()) {
    for (std::size_t before = 0; before < 150; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{70}}) {
        const std::string a(before, 'a');
        const std::string b(after, 'b');
        const std::string text = "\"" + a + stop.lua + b + "\"";
        ASSERT_EQ(read_string_value(text), a + stop.expected + b) << "before " << before << " after " << after;
        // The same with text after the closing quote (the windows then run on).
        const std::string tail(100, 'z');
        ASSERT_EQ(read_string_value(text + tail), a + stop.expected + b) << "before " << before;
      }
    }
  }
}

TEST(ReaderWindow, DenseEscapesAndLongStrings) {
  std::string lua = "\"";
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string part = "{" + std::to_string(i) + ":\xC3\xB8}";
    lua += "\\\"" + part + "\\\\";
    expected += "\"" + part + "\\";
  }
  lua += "\"";
  EXPECT_EQ(read_string_value(lua), expected);
  // Longer than the scratch buffer keeps (64 KB), then a short string.
  const std::string big(200000, 'q');
  const std::string two = "{\"" + big + "\\\"\", \"short\\\"\"}";
  LuaReader r{two};
  auto v = read_value(r);
  ASSERT_TRUE(v.ok()) << v.error();
  const LuaTable& t = *v->as_table();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(*t[0].value.as_string(), big + "\"");
  EXPECT_EQ(*t[1].value.as_string(), "short\"");
}

TEST(ReaderWindow, CutOffAtEveryOffset) {
  for (std::size_t n = 0; n < 150; ++n) {
    const std::string a(n, 'a');
    EXPECT_EQ(read_string_value("\"" + a), "error: unterminated string at byte " + std::to_string(n + 1));
    EXPECT_EQ(read_string_value("\"" + a + "\\"), "error: unterminated escape at byte " + std::to_string(n + 2));
    EXPECT_EQ(read_string_value("\"" + a + "\\\""), "error: unterminated string at byte " + std::to_string(n + 3));
  }
}

}  // namespace
}  // namespace lua
