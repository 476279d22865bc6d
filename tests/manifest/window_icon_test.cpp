/*
 * Checks each stage of building the window icon and then the whole path. icon_size falls back to
 * 32 for any side that is not positive. bgra_to_rgba swaps the channel order, and
 * icon_pixels_to_rgba uses the mask for opacity only when the colour carries no alpha.
 * read_icon_bitmaps picks a group image and scales its colour and mask to the asked size.
 * load_window_icon runs these over the embedded group. The fixtures build small BGRA images whose
 * bytes show which image was picked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "manifest/window_icon.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t B = 0;    // black mask pixel: part of the icon
constexpr std::uint8_t W = 255;  // white mask pixel

// Expands each shade into a four-byte pixel with the shade in the first three bytes and 0 last;
// for example {W, B} gives {255,255,255,0, 0,0,0,0}.
Bytes mask_pixels(std::initializer_list<std::uint8_t> shades) {
  Bytes out;
  for (std::uint8_t s : shades) out.insert(out.end(), {s, s, s, 0});
  return out;
}

// Each side falls back to 32 on its own when it is zero or negative, so {48, 0} gives {48, 32} and
// {32, -7} gives {32, 32}.
TEST(IconPixels, IconSize) {
  struct Case {
    int w, h;
    fh::IconSize size;
  };
  const Case cases[] = {
      {0, 0, {32, 32}},   {-4, -1, {32, 32}}, {0, 48, {32, 48}}, {48, 0, {48, 32}},
      {1, 1, {1, 1}},     {64, 40, {64, 40}}, {32, -7, {32, 32}},
  };
  for (const Case& c : cases) EXPECT_EQ(fh::icon_size(c.w, c.h), c.size) << c.w << "x" << c.h;
}

TEST(IconPixels, BgraToRgbaSwapsFirstAndThirdByte) {
  EXPECT_EQ(fh::bgra_to_rgba({1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(fh::bgra_to_rgba({}), Bytes{});
}

// Colour as read (BGRA) and the mask, to RGBA.
TEST(IconPixels, AlphaAsReadOrFromTheMask) {
  struct Case {
    const char* name;
    Bytes colour;
    Bytes mask;
    Bytes rgba;
  };
  // In the first case one pixel has alpha 200, so the image counts as having alpha and the second
  // pixel stays at 0 despite its black mask. In the third case every alpha is 0, so the mask
  // decides: W gives 0 and B gives 255.
  const std::vector<Case> cases = {
      {"real alpha is kept, the mask is not looked at",
       {10, 20, 30, 200, 40, 50, 60, 0}, mask_pixels({W, B}),
       {30, 20, 10, 200, 60, 50, 40, 0}},
      {"no alpha: black mask pixels opaque, white ones transparent, colour as read",
       {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0}, mask_pixels({B, W, B}),
       {30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 255}},
      {"fully transparent 32-bit image takes its opacity from the mask",
       {0, 0, 0, 0, 255, 255, 255, 0}, mask_pixels({W, B}),
       {0, 0, 0, 0, 255, 255, 255, 255}},
      {"only the first byte of a mask pixel counts",
       {1, 2, 3, 0, 4, 5, 6, 0}, {0, 255, 255, 0, 255, 0, 0, 0},
       {3, 2, 1, 255, 6, 5, 4, 0}},
      {"pixels past a shorter mask keep alpha 0",
       {1, 2, 3, 0, 4, 5, 6, 0}, mask_pixels({B}),
       {3, 2, 1, 255, 6, 5, 4, 0}},
      {"no pixels", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fh::icon_pixels_to_rgba(c.colour, c.mask), c.rgba) << c.name;
}

// A group of two flat images: 2x2 blue-ish opaque, 4x4 red-ish opaque.
struct TinyGroup {
  // The small image sets byte 0 (blue in BGRA) to 200 and the large one sets byte 2 to 200. Both
  // are fully opaque with all-black masks, so byte 0 of the result tells which image was chosen.
  Bytes small_bgra = Bytes(2 * 2 * 4, 0), small_mask = Bytes(2 * 2, B);
  Bytes large_bgra = Bytes(4 * 4 * 4, 0), large_mask = Bytes(4 * 4, B);
  TinyGroup() {
    for (std::size_t k = 0; k < 4; ++k) small_bgra[k * 4] = 200, small_bgra[k * 4 + 3] = 255;
    for (std::size_t k = 0; k < 16; ++k) large_bgra[k * 4 + 2] = 200, large_bgra[k * 4 + 3] = 255;
  }
  std::vector<fh::GroupImage> images() const {
    return {{2, small_bgra, small_mask}, {4, large_bgra, large_mask}};
  }
};

TEST(IconBitmaps, PicksTheImageThatFitsAndScalesToTheSizeAskedFor) {
  const TinyGroup tiny;
  struct Case {
    fh::IconSize size;
    std::uint8_t blue;  // 200: the 2x2 image, 0: the 4x4 image
  };
  // {2, 1} fits within the 2x2 image, so it gives 200. {3, 1} is too wide for it and falls to the
  // 4x4 image, giving 0. {9, 5} exceeds both images and still takes the 4x4.
  const Case cases[] = {{{1, 1}, 200}, {{2, 2}, 200}, {{2, 1}, 200}, {{3, 3}, 0}, {{3, 1}, 0}, {{9, 5}, 0}};
  for (const Case& c : cases) {
    const auto bitmaps = fh::read_icon_bitmaps(tiny.images(), c.size);
    ASSERT_TRUE(bitmaps.has_value());
    const std::size_t bytes = std::size_t{c.size.width} * c.size.height * 4;
    ASSERT_EQ(bitmaps->colour.size(), bytes);
    // The group masks hold one byte per pixel, yet the scaled mask comes back at four bytes per
    // pixel, the same length as the colour.
    ASSERT_EQ(bitmaps->mask.size(), bytes);
    for (std::size_t k = 0; k < bytes; k += 4) {
      EXPECT_EQ(bitmaps->colour[k], c.blue) << c.size.width << "x" << c.size.height;
      EXPECT_EQ(bitmaps->colour[k + 3], 255);
      EXPECT_EQ(bitmaps->mask[k], B);
    }
  }
}

TEST(IconBitmaps, ScalesTheMaskAndRefusesBrokenImages) {
  // 4x4 without alpha: left half of the mask black, right half white.
  Bytes bgra(16 * 4, 90), mask(16, W);
  // k % 4 is the column in a 4-wide row, so columns 0 and 1 are black and 2 and 3 white. Scaled to
  // 2x2, each row becomes one opaque and one transparent pixel. The grey value 90 in all three
  // colour bytes is unchanged by the channel swap.
  for (std::size_t k = 0; k < 16; ++k) bgra[k * 4 + 3] = 0, mask[k] = (k % 4) < 2 ? B : W;
  const std::vector<fh::GroupImage> group = {{4, bgra, mask}};
  const auto bitmaps = fh::read_icon_bitmaps(group, {2, 2});
  ASSERT_TRUE(bitmaps.has_value());
  EXPECT_EQ(fh::icon_pixels_to_rgba(bitmaps->colour, bitmaps->mask),
            (Bytes{90, 90, 90, 255, 90, 90, 90, 0, 90, 90, 90, 255, 90, 90, 90, 0}));

  // The mask is one byte short of the 16 pixels, which is enough for the whole read to give no
  // value.
  const std::vector<fh::GroupImage> short_mask = {{4, bgra, {mask.data(), 15}}};
  EXPECT_FALSE(fh::read_icon_bitmaps(short_mask, {2, 2}).has_value());
  EXPECT_FALSE(fh::read_icon_bitmaps({}, {2, 2}).has_value());
  EXPECT_FALSE(fh::read_icon_bitmaps(group, {0, 2}).has_value());
}

TEST(WindowIcon, TheEmbeddedGroupHasSixImagesWithRealAlpha) {
  const std::vector<fh::GroupImage> group = fh::icon_group_images();
  ASSERT_EQ(group.size(), 6u);
  const std::uint32_t sizes[] = {16, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < group.size(); ++i) {
    const fh::GroupImage& image = group[i];
    EXPECT_EQ(image.size, sizes[i]);
    EXPECT_TRUE(fh::has_alpha(image.bgra));
    EXPECT_EQ(image.bgra[3], 0) << "a transparent corner";
    // The index of the middle pixel is (row s/2 * s + column s/2) * 4; for s = 16 that is (8*16 +
    // 8) * 4 = 544, and centre / 4 = 136 indexes the one-byte-per-pixel mask.
    const std::size_t centre = (image.size / 2 * image.size + image.size / 2) * 4;
    EXPECT_EQ(image.bgra[centre + 3], 255) << "an opaque centre";
    EXPECT_EQ(image.mask[0], W);
    EXPECT_EQ(image.mask[centre / 4], B);
  }
}

TEST(WindowIcon, LoadsAtTheSizeAskedFor) {
  struct Case {
    int w, h;
    std::uint32_t width, height;
  };
  // {16, -1} falls back to a height of 32. {300, 300} is larger than the biggest group image but
  // still comes out at 300x300.
  const Case cases[] = {{0, 0, 32, 32}, {0, 48, 32, 48}, {16, -1, 16, 32}, {20, 20, 20, 20}, {300, 300, 300, 300}};
  for (const Case& c : cases) {
    const auto icon = fh::load_window_icon(c.w, c.h);
    ASSERT_TRUE(icon.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(icon->width, c.width);
    EXPECT_EQ(icon->height, c.height);
    EXPECT_EQ(icon->rgba.size(), std::size_t{c.width} * c.height * 4);
    EXPECT_EQ(icon->rgba[3], 0) << "top-left corner stays transparent";
  }
  // With no arguments the icon is 32x32, so 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(fh::load_window_icon()->rgba.size(), 4096u);
}

// At a size of the group the icon is that image, top row first, as RGBA.
TEST(WindowIcon, AnExactSizeIsTheGroupImageInRgba) {
  const std::vector<fh::GroupImage> group = fh::icon_group_images();
  ASSERT_EQ(group.size(), 6u);
  for (const fh::GroupImage& image : group) {
    const int s = static_cast<int>(image.size);
    const auto icon = fh::load_window_icon(s, s);
    ASSERT_TRUE(icon.has_value());
    // The group bytes are copied into a Bytes vector for bgra_to_rgba. At a matching size there is
    // no scaling, so the result must equal the swapped image exactly.
    EXPECT_EQ(icon->rgba, fh::bgra_to_rgba(Bytes(image.bgra.begin(), image.bgra.end()))) << s;
  }
}

}  // namespace
