// Strict standard base64 (RFC 4648 alphabet A-Z a-z 0-9 + /): "=" padding
// required in its canonical form, no set bits after the last full byte, and
// no blanks or line breaks. The error texts:
//   "Invalid symbol 32, offset 4."       a byte outside the alphabet or a
//                                        misplaced "=" (byte value, offset)
//   "Invalid input length: 5"            a lone symbol in the last group
//   "Invalid last symbol 104, offset 1." the last symbol has bits set that
//                                        no decoded byte holds
//   "Invalid padding"                    missing or excess "="
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace fh {

base::Result<std::string> decode_base64(std::string_view text);

}  // namespace fh
