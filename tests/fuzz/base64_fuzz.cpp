// Feeds arbitrary bytes to the base64 decoder: it must never crash, an input
// it accepts must be canonical (whole groups of four, three bytes per group
// less the padding), and every refusal must be one of its four texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = fh::decode_base64(text);
  if (decoded.ok()) {
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (text.size() % 4 != 0 || padding > 2 || decoded->size() != text.size() / 4 * 3 - padding) std::abort();
  } else {
    const std::string& e = decoded.error();
    if (e.rfind("Invalid symbol ", 0) != 0 && e.rfind("Invalid input length: ", 0) != 0 &&
        e.rfind("Invalid last symbol ", 0) != 0 && e != "Invalid padding") {
      std::abort();
    }
  }
  return 0;
}
