// Loss curves as a small PNG image with axes, tick numbers, axis labels and
// a legend, written without outside libraries: the image data goes into zlib
// "stored" blocks, which need no compressor, and the text is drawn from a
// small built-in 5 x 7 font.
#ifndef QUIVRA_LOSS_PLOT_H
#define QUIVRA_LOSS_PLOT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Zelkor::Plot {

using Series = std::pair<std::string, std::vector<double>>; // name, values

struct Image {
  int w, h;
  std::vector<uint8_t> rgb;  // row-major, 3 bytes a pixel
  Image(int width, int height) : w(width), h(height), rgb(size_t(width) * size_t(height) * 3, 255) {}
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// Series colours in order: blue, red, green.
extern const uint8_t Colours[3][3];

// Every series as a polyline over the same axes: x is the index + 1 (the
// epoch), y spans the values' range; the legend names the series.
Image render(const std::vector<Series>& series, const std::string& xLabel, const std::string& yLabel,
             int width = 640, int height = 400);

std::vector<uint8_t> encode_png(const Image& img);

// Renders and writes the image under a temporary name, then renames it.
bool write_png(const std::string& path, const std::vector<Series>& series, const std::string& xLabel,
               const std::string& yLabel, int width = 640, int height = 400);

} // namespace Zelkor::Plot

#endif // QUIVRA_LOSS_PLOT_H
