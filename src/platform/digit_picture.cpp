/*
 * Draws a string of digits as slanted seven-segment glyphs on a white RGB canvas, sprinkles dots
 * over them and returns the picture as PNG bytes in memory. DrawDigitsPng checks its input, takes
 * every random choice from one generator, and turns each lit segment into a Canvas stroke; a dot
 * is a stroke of no length. EncodePng then hands the finished pixels to libpng, whose output
 * callback collects the bytes in a string. Failure gives an empty string and, where the caller
 * passed one, a filled error text.
 */
#include "platform/digit_picture.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <random>
#include <vector>

namespace morvane::platform {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Rows lie top to bottom without padding, three bytes per pixel in the order r, g, b. EncodePng
// relies on this layout, as it gives libpng pointers straight into the vector.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), pixels_(size_t(w) * size_t(h) * 3, 255) {}

  void Set(int x, int y, Rgb c) {
    // Points outside the picture are dropped, so shapes may reach over its edge.
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::uint8_t* p = &pixels_[(size_t(y) * size_t(w_) + size_t(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }

  // A line of the given thickness with round ends.
  void Stroke(double x0, double y0, double x1, double y1, double thickness, Rgb c) {
    double r = thickness / 2;
    int minx = int(std::floor(std::min(x0, x1) - r)), maxx = int(std::ceil(std::max(x0, x1) + r));
    int miny = int(std::floor(std::min(y0, y1) - r)), maxy = int(std::ceil(std::max(y0, y1) + r));
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = std::max(miny, 0); y <= std::min(maxy, h_ - 1); ++y) {
      for (int x = std::max(minx, 0); x <= std::min(maxx, w_ - 1); ++x) {
        // t is the place on the line nearest to the pixel, 0 at the start and 1 at the end. The
        // clamp makes the ends round, since pixels beyond them are measured from the end point. A
        // line of no length takes t = 0, which avoids a division by zero and paints a disc.
        double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
        double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
        if (ex * ex + ey * ey <= r * r) Set(x, y, c);
      }
    }
  }

  void Dot(double cx, double cy, double radius, Rgb c) { Stroke(cx, cy, cx, cy, radius * 2, c); }

  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  int w_, h_;
  std::vector<std::uint8_t> pixels_;
};

// Seven segments, in the unit box (x right, y down): a top, b upper right,
// c lower right, d bottom, e lower left, f upper left, g middle.
constexpr std::array<std::array<double, 4>, 7> kSegments = {{
    {0, 0, 1, 0},
    {1, 0, 1, 0.5},
    {1, 0.5, 1, 1},
    {0, 1, 1, 1},
    {0, 0.5, 0, 1},
    {0, 0, 0, 0.5},
    {0, 0.5, 1, 0.5},
}};
// Segments lit per digit, bit 0 = a.
constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct PngBuffer {
  std::string bytes;
};

void WriteToBuffer(png_structp png, png_bytep data, png_size_t length) {
  auto* buffer = static_cast<PngBuffer*>(png_get_io_ptr(png));
  buffer->bytes.append(reinterpret_cast<const char*>(data), length);
}

// Nothing needs flushing in memory, but without a function here libpng falls back on one that
// takes its io pointer for a FILE*.
void FlushNothing(png_structp) {}

std::string EncodePng(const Canvas& canvas, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    if (error) *error = "png_create_write_struct failed";
    return {};
  }
  png_infop info = png_create_info_struct(png);
  PngBuffer buffer;
  std::vector<png_bytep> rows(size_t(canvas.height()));
  // libpng reports an error by jumping back here, so this has to stand before the calls that may
  // fail.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (error) *error = "libpng failed to write the picture";
    return {};
  }
  png_set_write_fn(png, &buffer, WriteToBuffer, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(canvas.width()), png_uint_32(canvas.height()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (int y = 0; y < canvas.height(); ++y)
    rows[size_t(y)] = const_cast<png_bytep>(&canvas.pixels()[size_t(y) * size_t(canvas.width()) * 3]);
  // libpng gets pointers and no copy, so the canvas and the rows must outlive the write.
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(buffer.bytes);
}

}  // namespace

std::string DrawDigitsPng(std::string_view digits, const DigitPicture& o, std::string* error) {
  if (o.width <= 0 || o.height <= 0 || digits.empty()) {
    if (error) *error = "no picture size or no digits";
    return {};
  }
  for (char d : digits) {
    if (d < '0' || d > '9') {
      if (error) *error = "not a digit";
      return {};
    }
  }
  std::mt19937_64 rng(o.seed != 0 ? o.seed : std::random_device{}());
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Canvas canvas(o.width, o.height);

  // One dark colour for the digits; the dots in lighter random colours.
  Rgb ink{std::uint8_t(uniform(0, 110)), std::uint8_t(uniform(0, 110)), std::uint8_t(uniform(0, 110))};
  double cell = double(o.width) / double(digits.size());
  double glyph_h = o.height * 0.6;
  // With 240 by 80 and four digits a cell is 60 wide and a glyph 48 high and min(33, 28.8) = 28.8
  // wide. With six digits the cell of 40 is the limit, and the width is 22.
  double glyph_w = std::min(cell * 0.55, glyph_h * 0.6);
  double thickness = std::max(1.5, glyph_h / 9);
  for (size_t i = 0; i < digits.size(); ++i) {
    double skew = uniform(-o.max_skew, o.max_skew) * 0.35;
    double left = cell * double(i) + (cell - glyph_w) / 2 + uniform(-cell * 0.08, cell * 0.08);
    double top = (o.height - glyph_h) / 2 + uniform(-o.height * 0.1, o.height * 0.1);
    auto point = [&](double ux, double uy, double& x, double& y) {
      // The slant moves the top and the bottom of a glyph by equal amounts in opposite directions
      // and leaves its middle in place.
      x = left + ux * glyph_w + skew * (0.5 - uy) * glyph_h;
      y = top + uy * glyph_h;
    };
    std::uint8_t lit = kDigitSegments[size_t(digits[i] - '0')];
    for (size_t s = 0; s < kSegments.size(); ++s) {
      if (!(lit & (1u << s))) continue;
      double x0, y0, x1, y1;
      point(kSegments[s][0], kSegments[s][1], x0, y0);
      point(kSegments[s][2], kSegments[s][3], x1, y1);
      canvas.Stroke(x0, y0, x1, y1, thickness, ink);
    }
  }
  for (int i = 0; i < o.dots; ++i) {
    Rgb c{std::uint8_t(uniform(0, 255)), std::uint8_t(uniform(0, 255)), std::uint8_t(uniform(0, 255))};
    canvas.Dot(uniform(0, o.width), uniform(0, o.height), uniform(0.8, std::max(1.0, o.height / 40.0)), c);
  }
  return EncodePng(canvas, error);
}

}  // namespace morvane::platform
