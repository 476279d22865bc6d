// UTF-8 checks: whether bytes are well-formed UTF-8, and a lossy conversion
// that keeps well-formed text unchanged and replaces each maximal ill-formed
// subpart with one U+FFFD (the Unicode Standard's substitution of maximal
// subparts), so "\xED\xA0\x80" (an encoded surrogate) gives three U+FFFD and
// a sequence cut short at the end gives one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

namespace utf8_detail {

// The length of the well-formed sequence that starts at `pos`, or 0 when
// the bytes there are ill-formed; `*bad` then gets the length of the maximal
// subpart to replace (at least 1).
inline std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t* bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;

  std::size_t need = 0;                   // continuation bytes after the lead
  unsigned char lo = 0x80, hi = 0xBF;     // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2;
    lo = 0xA0;  // no overlong forms
  } else if (lead >= 0xE1 && lead <= 0xEC) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2;
    hi = 0x9F;  // no surrogates
  } else if (lead >= 0xEE && lead <= 0xEF) {
    need = 2;
  } else if (lead == 0xF0) {
    need = 3;
    lo = 0x90;  // no overlong forms
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;  // 80..C1 and F5..FF never start a sequence
    return 0;
  }

  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (i >= s.size() || byte(i) < min || byte(i) > max) {
      *bad = i - pos;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace utf8_detail

inline bool is_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_detail::sequence_at(bytes, pos, &bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

inline std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_detail::sequence_at(bytes, pos, &bad);
    if (n == 0) {
      out += kReplacement;
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace base
