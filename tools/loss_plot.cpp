/*
 * Draws the series into an RGB pixel buffer, wraps that buffer as PNG bytes and writes them out at
 * once. The value range and the longest series come first, because the px and py mappings depend
 * on them. Grid and axes are drawn before the curves, so the curves stay on top. The pixels then
 * pass through zlib framing and chunk, which adds lengths and checksums.
 */
#include "loss_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Zelkor::Plot {

namespace {

// The mask 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so no branch or
// table is needed. Inverting on entry and exit lets an earlier result be passed as crc to
// continue.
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

// The length counts data alone, while the CRC covers type and data but not the length. type must
// have four characters.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  put32be(png, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32be(png, crc32(body.data(), body.size()));
}

struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  Image(int width, int height) : w(width), h(height), rgb(size_t(width) * height * 3, 255) {}
  void set(int x, int y, const uint8_t c[3]) {
    if (x < 0 || y < 0 || x >= w || y >= h)
      return;
    std::copy(c, c + 3, &rgb[(size_t(y) * w + x) * 3]);
  }
  // Bresenham's algorithm with dy kept negative. Painting the pixel below as well makes strokes
  // two pixels thick.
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
};

} // namespace

bool write_png(const std::string& path, const std::vector<std::vector<double>>& series, int width, int height) {
  static const uint8_t Colours[][3] = { { 30, 60, 200 }, { 200, 40, 40 }, { 30, 150, 60 } };
  static const uint8_t Grey[3] = { 190, 190, 190 }, Black[3] = { 0, 0, 0 };
  Image img(width, height);
  const int left = 40, right = width - 20, top = 20, bottom = height - 30;

  double lo = INFINITY, hi = -INFINITY;
  size_t n = 0;
  for (const auto& s : series)
    for (double v : s)
      if (std::isfinite(v))
        lo = std::min(lo, v), hi = std::max(hi, v), n = std::max(n, s.size());
  // A flat curve would make py divide by zero: if every value is 5, the range becomes 4 to 6, and
  // 3.9 to 6.1 after padding.
  if (!(hi > lo))
    lo -= 1, hi += 1;
  double pad = (hi - lo) * 0.05;
  lo -= pad, hi += pad;

  for (int k = 0; k <= 4; ++k) {
    int y = top + (bottom - top) * k / 4;
    img.line(left, y, right, y, Grey);
  }
  img.line(left, top, left, bottom, Black);
  img.line(left, bottom, right, bottom, Black);

  auto px = [&](size_t i) { return left + int(double(right - left) * double(i) / double(std::max<size_t>(n - 1, 1))); };
  auto py = [&](double v) { return bottom - int(double(bottom - top) * (v - lo) / (hi - lo)); };
  for (size_t s = 0; s < series.size(); ++s) {
    const uint8_t* c = Colours[s % 3];
    for (size_t i = 0; i < series[s].size(); ++i) {
      if (i > 0)
        img.line(px(i - 1), py(series[s][i - 1]), px(i), py(series[s][i]), c);
      for (int d = -2; d <= 2; ++d) // a small cross on every point
        img.set(px(i) + d, py(series[s][i]), c), img.set(px(i), py(series[s][i]) + d, c);
    }
  }

  // Image rows, each behind filter byte 0, in zlib stored blocks.
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), &img.rgb[size_t(y) * width * 3], &img.rgb[size_t(y + 1) * width * 3]);
  }
  std::vector<uint8_t> z = { 0x78, 0x01 };
  // A stored block holds at most 65535 bytes. At 640 by 400, raw has 400 * 1921 = 768400 bytes, so
  // 12 blocks. The test pos == 0 gives empty data its final block too.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    size_t len = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + len == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(uint8_t(len)), z.push_back(uint8_t(len >> 8));
    z.push_back(uint8_t(~len)), z.push_back(uint8_t(~len >> 8));
    z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + len));
    pos += len;
    if (last)
      break;
  }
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

  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose comes first so that the file is closed even after a short write; it also flushes, so
  // its failure counts.
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace Zelkor::Plot
