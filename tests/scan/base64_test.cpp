/*
 * Checks fh::decode_base64 against strict base64, where the input length and '=' padding must form
 * whole four-symbol groups. Canonical text decodes to raw bytes, which may include zero and high
 * bytes. Every other input fails, and the error text names the byte value and offset of the first
 * bad symbol, the bad length, the missing padding, or a last symbol carrying bits past the final
 * byte.
 */
#include "main/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each table reads only one meaning of expected: the first test uses it as decoded bytes, the
// second as error text.
struct Case {
  std::string text;
  std::string expected;  // the decoded bytes, or the error text
};

TEST(DecodeBase64, DecodesCanonicalText) {
  // "AP8=" expects a zero byte, so that string is built with an explicit length of 2. "+/+/"
  // covers the two symbols outside letters and digits.
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"eyJrIjoxfQ==", "{\"k\":1}"},
      {"AP8=", std::string("\0\xFF", 2)},
      {"+/+/", "\xFB\xFF\xBF"},
      // many groups
      {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==",
       "The quick brown fox jumps over the lazy dog"},
  };
  for (const Case& c : cases) {
    const auto r = fh::decode_base64(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(DecodeBase64, RejectsWithTheDecodersText) {
  // Offsets count bytes from 0: the blank in "Zm 9v" is at 2. A multi-byte character is reported
  // by its first byte, 195, at offset 4. Padding is reported where it first cannot stand, as at
  // offset 1 in "Z===". A single symbol left in the last group, as in "Zm9vZ" with five symbols,
  // cannot form a byte and is reported as a length error.
  const Case cases[] = {
      // bytes outside the alphabet, blanks and line breaks included
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v ", "Invalid symbol 32, offset 4."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm9v\xC3\xA9==", "Invalid symbol 195, offset 4."},
      {"Zm9vZm9v!m9vZm9v", "Invalid symbol 33, offset 8."},
      // a lone symbol in the last group
      {"Z", "Invalid input length: 1"},
      {"Zm9vZ", "Invalid input length: 5"},
      // misplaced padding
      {"=", "Invalid symbol 61, offset 0."},
      {"=Zg=", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      // missing or short padding
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // set bits after the last full byte
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZh==", "Invalid last symbol 104, offset 5."},
  };
  for (const Case& c : cases) {
    const auto r = fh::decode_base64(c.text);
    // PrintToString escapes control and non-ASCII bytes, so the failure output stays readable.
    ASSERT_FALSE(r.ok()) << testing::PrintToString(c.text) << " decoded";
    EXPECT_EQ(r.error(), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
