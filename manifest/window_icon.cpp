/*
 * Produces the default window icon from the embedded group. icon_group_images slices the raw bytes
 * into six images; read_icon_bitmaps checks their lengths and box-filters the best-fitting one to
 * the requested size. icon_pixels_to_rgba then takes alpha from the mask when the colour has none
 * and reorders the bytes. load_window_icon runs these steps in that order, and a failure in any of
 * them yields no icon. The group's spans point into the embedded bytes rather than holding copies.
 */
#include "manifest/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "manifest/embedded_bytes.hpp"

namespace fh {
namespace {

constexpr int kDefaultIconMetric = 32;
constexpr std::array<std::uint32_t, 6> kGroupSizes{16, 32, 48, 64, 128, 256};
constexpr std::uint8_t kMaskBlack = 0;  // a pixel of the icon

// The smallest image that covers w × h, else the largest.
const GroupImage& best_fit(std::span<const GroupImage> group, IconSize size) {
  // The group must be ordered smallest first: a 40 × 20 request wants 40 and gets the 48 image,
  // 300 × 300 gets the 256 one.
  const std::uint32_t want = std::max(size.width, size.height);
  for (const GroupImage& image : group) {
    if (image.size >= want) return image;
  }
  return group.back();
}

// The source pixels [first, last) that target pixel i of n covers, m source
// pixels in all; at least one.
std::pair<std::size_t, std::size_t> source_span(std::size_t i, std::size_t n, std::size_t m) {
  // Downscaling 48 to 32, pixel 1 covers [1, 3); upscaling 16 to 32, pixels 0 and 1 both get [0,
  // 1), because `last` is raised to first + 1.
  const std::size_t first = i * m / n;
  const std::size_t last = std::max(first + 1, (i + 1) * m / n);
  return {first, std::min(last, m)};
}

// Box filter: each target pixel is the average of the source pixels it
// covers, colour weighted by alpha; a mask pixel is black when at least half
// of the mask pixels it covers are.
IconBitmaps scale(const GroupImage& image, IconSize size) {
  const std::size_t w = size.width, h = size.height, m = image.size;
  IconBitmaps out;
  // Both outputs use 4 bytes per pixel; the mask's fourth byte stays 0.
  out.colour.assign(w * h * 4, 0);
  out.mask.assign(w * h * 4, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const auto [y0, y1] = source_span(y, h, m);
    for (std::size_t x = 0; x < w; ++x) {
      const auto [x0, x1] = source_span(x, w, m);
      std::array<std::uint64_t, 3> weighted{}, plain{};
      std::uint64_t alpha = 0, count = 0, black = 0;
      for (std::size_t sy = y0; sy < y1; ++sy) {
        for (std::size_t sx = x0; sx < x1; ++sx) {
          const std::size_t k = sy * m + sx;
          const std::uint8_t* p = &image.bgra[k * 4];
          for (std::size_t c = 0; c < 3; ++c) {
            weighted[c] += std::uint64_t{p[c]} * p[3];
            plain[c] += p[c];
          }
          alpha += p[3];
          ++count;
          if (image.mask[k] == kMaskBlack) ++black;
        }
      }
      std::uint8_t* q = &out.colour[(y * w + x) * 4];
      for (std::size_t c = 0; c < 3; ++c) {
        // Where all covered pixels are transparent, weighting would divide by zero, so the colour
        // is the plain average; adding half the divisor rounds to nearest.
        q[c] = static_cast<std::uint8_t>(alpha ? (weighted[c] + alpha / 2) / alpha : (plain[c] + count / 2) / count);
      }
      q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
      // A tie counts as black: 3 black pixels of 6 covered give 0.
      const std::uint8_t shade = black * 2 >= count ? 0 : 255;
      std::uint8_t* mq = &out.mask[(y * w + x) * 4];
      mq[0] = mq[1] = mq[2] = shade;
    }
  }
  return out;
}

}  // namespace

IconSize icon_size(int metric_w, int metric_h) {
  // Each metric is replaced on its own: (0, 48) gives 32 × 48.
  const auto pick = [](int metric) { return static_cast<std::uint32_t>(metric < 1 ? kDefaultIconMetric : metric); };
  return IconSize{pick(metric_w), pick(metric_h)};
}

std::vector<std::uint8_t> bgra_to_rgba(std::vector<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

bool has_alpha(std::span<const std::uint8_t> pixels) {
  // Starts at byte 3, the first pixel's alpha, and steps one pixel at a time.
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 0) return true;
  }
  return false;
}

std::vector<std::uint8_t> alpha_from_mask(std::vector<std::uint8_t> colour, std::span<const std::uint8_t> mask) {
  const std::size_t pixels = std::min(colour.size() / 4, mask.size() / 4);
  for (std::size_t k = 0; k < pixels; ++k) colour[k * 4 + 3] = mask[k * 4] == 0 ? 255 : 0;
  return colour;
}

std::vector<std::uint8_t> icon_pixels_to_rgba(std::vector<std::uint8_t> colour, std::span<const std::uint8_t> mask) {
  // An alpha channel that is all zero counts as no alpha, so the mask decides: black mask pixels
  // become opaque, all others transparent.
  if (!has_alpha(colour)) colour = alpha_from_mask(std::move(colour), mask);
  return bgra_to_rgba(std::move(colour));
}

std::vector<GroupImage> icon_group_images() {
  const std::string_view data = icon_pixels();
  std::size_t expected = 0;
  // Each image is s × s BGRA bytes followed by s × s mask bytes, 5 bytes per pixel; the six sizes
  // sum to 448000 bytes.
  for (std::uint32_t s : kGroupSizes) expected += std::size_t{s} * s * 5;
  if (data.size() != expected) return {};

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::vector<GroupImage> group;
  std::size_t at = 0;
  for (std::uint32_t s : kGroupSizes) {
    const std::size_t pixels = std::size_t{s} * s;
    // The mask follows its colour bytes directly, and the next image starts right after that mask.
    group.push_back(GroupImage{s, {bytes + at, pixels * 4}, {bytes + at + pixels * 4, pixels}});
    at += pixels * 5;
  }
  return group;
}

std::optional<IconBitmaps> read_icon_bitmaps(std::span<const GroupImage> group, IconSize size) {
  if (group.empty() || size.width == 0 || size.height == 0) return std::nullopt;
  for (const GroupImage& image : group) {
    const std::size_t pixels = std::size_t{image.size} * image.size;
    // Any image of the wrong length rejects the whole group, so scale indexes the spans without
    // further checks.
    if (pixels == 0 || image.bgra.size() != pixels * 4 || image.mask.size() != pixels) return std::nullopt;
  }
  return scale(best_fit(group, size), size);
}

std::optional<shell::IconImage> load_window_icon(int metric_w, int metric_h) {
  const IconSize size = icon_size(metric_w, metric_h);
  const std::vector<GroupImage> group = icon_group_images();
  std::optional<IconBitmaps> bitmaps = read_icon_bitmaps(group, size);
  if (!bitmaps) return std::nullopt;
  // The pixels are RGBA at exactly the requested size, not at the size of the source image.
  return shell::IconImage{icon_pixels_to_rgba(std::move(bitmaps->colour), bitmaps->mask), size.width, size.height};
}

}  // namespace fh
