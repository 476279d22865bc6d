/*
 * Looks up an embedded asset by its absolute path and unpacks its brotli data. The decoding is
 * streamed, so output of any size is gathered in 16 KiB steps.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace shell {
namespace {

base::Result<std::string> unpack(std::string_view packed) {
  // The unique_ptr destroys the decoder on every return from the loop.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return base::error("out of memory");

  std::string out;
  char chunk[16384];
  auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::size_t available_in = packed.size();
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(chunk);
    std::size_t available_out = sizeof chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is appended before the result is checked, because even the call that reports success
    // may have written bytes.
    out.append(chunk, sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The asset must be exactly one brotli stream; bytes left after its end are an error.
        if (available_in != 0) return base::error("trailing bytes after the brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All the input was handed over at once, so asking for more means the data ends too early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return base::error("the brotli stream is cut off");
      case BROTLI_DECODER_RESULT_ERROR:
        return base::error(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace

base::Result<std::string> load_asset(const Assets& assets, std::string_view path) {
  // "index.html" becomes "/index.html", and "/a" stays as it is; the first entry with that path is
  // used.
  std::string key = path.starts_with('/') ? "" : "/";
  key += path;
  for (const Asset& asset : assets.entries) {
    if (asset.path != key) continue;
    base::Result<std::string> text = unpack(asset.brotli);
    if (!text) return base::error("asset " + key + " cannot be unpacked: " + text.error());
    return text;
  }
  return base::error("asset " + key + " not found");
}

}  // namespace shell
