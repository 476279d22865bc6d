// Fuzz target for the autostart entry reader: any bytes give a verdict
// without a crash, and an entry the session would start stays enabled when
// another group follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xdg_autostart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!platform::autostart_entry_enabled(bytes)) return 0;
  std::string longer(bytes);
  if (!longer.empty() && longer.back() != '\n') longer += '\n';
  longer += "[X-Other Group]\nHidden=true\n";
  if (!platform::autostart_entry_enabled(longer)) std::abort();
  return 0;
}
