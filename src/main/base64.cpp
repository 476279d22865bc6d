/*
 * Decodes strict base64 in two stages. Every full group before the last four symbols is decoded
 * directly; the final group is then checked for padding position, symbol count, padding count and
 * unused bits. kTable maps each byte to its 6-bit value, or to kInvalid for bytes outside the
 * alphabet. Errors report the byte value and its 0-based offset.
 */
#include "main/base64.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace fh {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Every byte starts as kInvalid; only the 64 alphabet bytes get their index.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

base::Error invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return base::error("Invalid symbol " + std::to_string(byte) + ", offset " +
                     std::to_string(offset) + ".");
}

}  // namespace

base::Result<std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;

  // A last byte that can never be part of the text (a blank or line break,
  // most often) is named before the length is.
  if (rem == 1 && text.back() != kPad && kTable[byte_at(text, n - 1)] == kInvalid) {
    return invalid_symbol(byte_at(text, n - 1), n - 1);
  }

  // Every group of four but the last one, which may hold padding.
  std::size_t body = n - rem;
  // When the length is a multiple of four, the last four bytes form the tail group. With n = 8,
  // body is 4 and the tail is bytes 4 to 7; with n = 6, body is 4 and the tail holds 2 symbols.
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kTable[byte_at(text, i + k)];
      if (v == kInvalid) return invalid_symbol(byte_at(text, i + k), i + k);
      // Four 6-bit values fill 24 bits, which become three bytes, high byte first.
      group = group << 6 | v;
    }
    out += static_cast<char>(group >> 16);
    out += static_cast<char>(group >> 8 & 0xFF);
    out += static_cast<char>(group & 0xFF);
  }

  // The last group: up to four symbols, then padding.
  std::uint8_t symbols[4] = {};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = body; i < n; ++i) {
    const std::uint8_t b = byte_at(text, i);
    if (b == kPad) {
      // "=" is allowed only in the third or fourth place of the last group.
      if (i - body < 2) return invalid_symbol(b, i);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    // A symbol after padding is reported at the first "=", not at the symbol.
    if (pads > 0) return invalid_symbol(kPad, first_pad);
    const std::uint8_t v = kTable[b];
    if (v == kInvalid) return invalid_symbol(b, i);
    symbols[count++] = v;
    last_symbol = b;
  }
  // A lone symbol, as in "A", carries fewer than 8 bits. Empty input passes every check and
  // decodes to an empty string.
  if (n > 0 && count < 2) {
    return base::error("Invalid input length: " + std::to_string(body + count));
  }
  // For example, "QQ" (2 symbols, no padding) and "QQ=" both fail here.
  if ((count + pads) % 4 != 0) return base::error("Invalid padding");

  const std::uint32_t group = std::uint32_t{symbols[0]} << 18 | std::uint32_t{symbols[1]} << 12 |
                              std::uint32_t{symbols[2]} << 6 | std::uint32_t{symbols[3]};
  // Bytes from the symbol count: 2 symbols give 1 byte, 3 give 2, and 4 give 3.
  const std::size_t bytes = count * 6 / 8;
  // With 1 byte, the low 16 bits must be zero; with 3 bytes, the mask shifts to zero and nothing
  // is checked.
  const std::uint32_t unused_bits = group & (0xFFFFFFu >> (bytes * 8));
  if (unused_bits != 0) {
    // Symbols come before any padding, so body + count - 1 is the offset of the last symbol.
    return base::error("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                       std::to_string(body + count - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k) {
    out += static_cast<char>(group >> (16 - 8 * k) & 0xFF);
  }
  return out;
}

}  // namespace fh
