// The default window icon: the program's icon group, embedded at build time
// as BGRA pixels with a black-and-white mask (as a Windows DIB reader hands
// them over), read at the size asked for and turned into RGBA. The pixel
// steps are pure functions of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shell/context.hpp"

namespace fh {

struct IconSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const IconSize&, const IconSize&) = default;
};

// The system's icon metrics, each one below 1 replaced by 32 on its own.
IconSize icon_size(int metric_w, int metric_h);

// Swaps bytes 0 and 2 of every 4-byte pixel: BGRA to RGBA.
std::vector<std::uint8_t> bgra_to_rgba(std::vector<std::uint8_t> pixels);

// Whether any pixel's fourth byte is not 0.
bool has_alpha(std::span<const std::uint8_t> pixels);

// Alpha from the mask: for each pixel k below the smaller of the two pixel
// counts, alpha 255 when the first byte of mask pixel k is 0 (black), else 0.
std::vector<std::uint8_t> alpha_from_mask(std::vector<std::uint8_t> colour, std::span<const std::uint8_t> mask);

// The colour bitmap as read (BGRA) and its mask: alpha kept when the colour
// has any, taken from the mask when it has none; then RGBA order.
std::vector<std::uint8_t> icon_pixels_to_rgba(std::vector<std::uint8_t> colour, std::span<const std::uint8_t> mask);

// One image of the embedded icon group: size × size pixels, rows top to
// bottom; BGRA colour with straight alpha, and one mask byte per pixel
// (0 = part of the icon).
struct GroupImage {
  std::uint32_t size = 0;
  std::span<const std::uint8_t> bgra;
  std::span<const std::uint8_t> mask;
};

// The six images of the icon group, smallest first; empty when the embedded
// data does not have the expected length.
std::vector<GroupImage> icon_group_images();

// The colour and mask bitmaps of the group image that fits w × h best,
// scaled to exactly w × h, both as 4-byte pixels (the mask black or white).
struct IconBitmaps {
  std::vector<std::uint8_t> colour;
  std::vector<std::uint8_t> mask;
};
std::optional<IconBitmaps> read_icon_bitmaps(std::span<const GroupImage> group, IconSize size);

// The default window icon at the system's icon size (see icon_size); absent
// when the icon cannot be read.
std::optional<shell::IconImage> load_window_icon(int metric_w = 0, int metric_h = 0);

}  // namespace fh
