// Fuzz target for the settings reader: any bytes either fail to read or give
// a Config whose written text reads back as the same Config.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto config = fh::parse_config(bytes);
  if (!config) return 0;
  // Everything read from valid JSON is valid UTF-8, so it can be written.
  const auto text = fh::write_config(*config);
  if (!text) std::abort();
  auto again = fh::parse_config(*text);
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
