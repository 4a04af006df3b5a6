/*
 * Draws series of numbers as a line chart and stores it as a PNG without any image or compression
 * library. write_png drives the whole path: render fills an RGB image through Canvas, encode_png
 * wraps the pixels into PNG chunks, and the bytes go to disk under a temporary name first. Values
 * that are not finite leave gaps in the curves and do not affect the scale.
 */
#include "loss_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Zelkor::Plot {

namespace {

// The bitwise, reflected CRC-32 that PNG prescribes. In the inner loop 0u - (crc & 1) is all ones
// when the low bit is set and zero otherwise, so the polynomial is applied without a branch.
// Passing an earlier result as crc continues that sum, since the inversion at the start undoes the
// one at the end.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put32be(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i)
    v.push_back(uint8_t(x >> (8 * i)));
}

// The length counts the data alone, while the checksum covers the four type letters as well; hence
// the joined body.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  put32be(png, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32be(png, crc32(body.data(), body.size()));
}

// The characters of numbers and of the few words the plots use; rows from
// the top, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph Font[] = {
  { '0', { 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E } },
  { '1', { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E } },
  { '2', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F } },
  { '3', { 0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E } },
  { '4', { 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02 } },
  { '5', { 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E } },
  { '6', { 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E } },
  { '7', { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08 } },
  { '8', { 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E } },
  { '9', { 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C } },
  { '.', { 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C } },
  { '-', { 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00 } },
  { '+', { 0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00 } },
  { 'a', { 0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F } },
  { 'c', { 0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E } },
  { 'd', { 0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F } },
  { 'e', { 0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E } },
  { 'h', { 0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11 } },
  { 'i', { 0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E } },
  { 'l', { 0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E } },
  { 'n', { 0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11 } },
  { 'o', { 0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E } },
  { 'p', { 0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10 } },
  { 'r', { 0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10 } },
  { 's', { 0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E } },
  { 't', { 0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06 } },
  { 'v', { 0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04 } },
};

struct Canvas {
  Image& img;
  // Clips to the image, so the drawing code may run over the edges without checks of its own.
  void set(int x, int y, const uint8_t c[3]) {
    if (x < 0 || y < 0 || x >= img.w || y >= img.h)
      return;
    std::copy(c, c + 3, &img.rgb[(size_t(y) * size_t(img.w) + size_t(x)) * 3]);
  }
  // Bresenham's line with both ends included, two pixels thick downwards. Both tests use the e2
  // saved before either step, so one round can move diagonally: (0,0) to (3,1) visits (1,0) and
  // (2,1) on the way.
  void line(int x0, int y0, int x1, int y1, const uint8_t c[3]) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
      set(x0, y0, c), set(x0, y0 + 1, c);
      if (x0 == x1 && y0 == y1)
        break;
      int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }
  // Text with its top left corner at (x, y), 6 pixels a character.
  void text(int x, int y, const std::string& s, const uint8_t c[3]) {
    // A character without a glyph draws nothing but still takes its 6 pixels, which keeps
    // text_width right.
    for (char ch : s) {
      for (const Glyph& g : Font)
        if (g.c == ch)
          for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
              if (g.rows[r] & (0x10 >> col))
                set(x + col, y + r, c);
      x += 6;
    }
  }
};

int text_width(const std::string& s) { return 6 * int(s.size()); }

// Four significant digits: 12345.6 becomes "1.235e+04". Font has to hold the sign, point and
// exponent characters this can give.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

} // namespace

const uint8_t Colours[3][3] = { { 30, 60, 200 }, { 200, 40, 40 }, { 30, 150, 60 } };

Image render(const std::vector<Series>& series, const std::string& xLabel, const std::string& yLabel,
             int width, int height) {
  static const uint8_t Grey[3] = { 200, 200, 200 }, Black[3] = { 0, 0, 0 };
  Image img(width, height);
  Canvas cv{img};
  const int left = 70, right = width - 20, top = 30, bottom = height - 45;

  double lo = INFINITY, hi = -INFINITY;
  size_t n = 0;
  for (const Series& s : series) {
    n = std::max(n, s.second.size());
    for (double v : s.second)
      if (std::isfinite(v))
        lo = std::min(lo, v), hi = std::max(hi, v);
  }
  // Without a single finite value lo is still above hi, and the scale falls back to 0 to 1.
  if (!(lo <= hi))
    lo = 0, hi = 1;
  // A flat curve would make py divide by zero, so the range is widened: for 0.5 throughout it
  // becomes 0.474 to 0.526.
  if (!(hi > lo))
    lo -= 1e-3 + std::abs(lo) * 0.05, hi += 1e-3 + std::abs(hi) * 0.05;
  double pad = (hi - lo) * 0.05;
  lo -= pad, hi += pad;

  // The longest series sets the horizontal scale, and shorter ones end early. Counting at least
  // two points avoids a division by zero for a single one. With width 400 and five points, index 2
  // lands at 70 + 310 * 2 / 4 = 225.
  auto px = [&](size_t i) { return left + int(double(right - left) * double(i) / double(std::max<size_t>(n, 2) - 1)); };
  // Rows count downwards, so larger values are subtracted from bottom.
  auto py = [&](double v) { return bottom - int(double(bottom - top) * (v - lo) / (hi - lo)); };

  // Grid lines with their values, epoch ticks, the axes and their labels.
  for (int k = 0; k <= 4; ++k) {
    const double v = lo + (hi - lo) * k / 4;
    const int y = py(v);
    cv.line(left, y, right, y, Grey);
    const std::string label = number(v);
    cv.text(left - 6 - text_width(label), y - 3, label, Black);
  }
  // Rounds n / 10 up so that at most ten ticks are labelled: 25 points give step 3 and the labels
  // 1, 4, up to 25.
  const size_t step = std::max<size_t>(1, (n + 9) / 10);
  for (size_t i = 0; i < n; i += step) {
    const int x = px(i);
    cv.line(x, bottom, x, bottom + 4, Black);
    const std::string label = std::to_string(i + 1);
    cv.text(x - text_width(label) / 2, bottom + 8, label, Black);
  }
  cv.line(left, top, left, bottom, Black);
  cv.line(left, bottom, right, bottom, Black);
  cv.text((left + right - text_width(xLabel)) / 2, height - 16, xLabel, Black);
  cv.text(8, top - 20, yLabel, Black);

  // Drawn after the grid and axes so that the curves lie on top of them.
  for (size_t s = 0; s < series.size(); ++s) {
    const uint8_t* c = Colours[s % 3];
    const std::vector<double>& v = series[s].second;
    for (size_t i = 0; i < v.size(); ++i) {
      if (!std::isfinite(v[i]))
        continue;
      // Joined only to a finite neighbour; a point after a gap gets just its cross.
      if (i > 0 && std::isfinite(v[i - 1]))
        cv.line(px(i - 1), py(v[i - 1]), px(i), py(v[i]), c);
      for (int d = -2; d <= 2; ++d) // a small cross on every point
        cv.set(px(i) + d, py(v[i]), c), cv.set(px(i), py(v[i]) + d, c);
    }
    // The legend, top right: a stroke of the colour and the name.
    const int ly = top - 20 + 10 * int(s) / 2, lx = right - 130 + 70 * int(s % 2);
    cv.line(lx, ly + 3, lx + 14, ly + 3, c);
    cv.text(lx + 18, ly, series[s].first, Black);
  }
  return img;
}

std::vector<uint8_t> encode_png(const Image& img) {
  const int width = img.w, height = img.h;
  // Image rows, each behind filter byte 0, in zlib stored blocks.
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), &img.rgb[size_t(y) * width * 3], &img.rgb[size_t(y + 1) * width * 3]);
  }
  std::vector<uint8_t> z = { 0x78, 0x01 };
  // The test for pos == 0 lets empty input still produce one final block, which the stream needs
  // to end.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    // A stored block has a 16-bit length, so 100000 bytes split into 65535 and 34465.
    size_t len = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + len == raw.size();
    z.push_back(last ? 1 : 0);
    // The length and its complement go low byte first, unlike the big-endian numbers of PNG and
    // the zlib checksum.
    z.push_back(uint8_t(len)), z.push_back(uint8_t(len >> 8));
    z.push_back(uint8_t(~len)), z.push_back(uint8_t(~len >> 8));
    z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + len));
    pos += len;
    if (last)
      break;
  }
  // Adler-32 over the raw rows, without the block headers. b must add the a already updated by the
  // same byte.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw)
    a = (a + c) % 65521, b = (b + a) % 65521;
  put32be(z, b << 16 | a);

  std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
  std::vector<uint8_t> ihdr;
  put32be(ihdr, uint32_t(width));
  put32be(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), { 8, 2, 0, 0, 0 }); // 8-bit RGB, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

bool write_png(const std::string& path, const std::vector<Series>& series, const std::string& xLabel,
               const std::string& yLabel, int width, int height) {
  const std::vector<uint8_t> png = encode_png(render(series, xLabel, yLabel, width, height));
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose comes first in the expression so that the file is closed even after a short write; its
  // result counts because buffered bytes may fail only then.
  ok = std::fclose(f) == 0 && ok;
  // Renaming only a completely written file keeps a failed write from damaging an earlier plot at
  // path.
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace Zelkor::Plot
