// A loss curve as a small PNG image, written without outside libraries: the
// image data goes into zlib "stored" blocks, which need no compressor.
#ifndef QUIVRA_LOSS_PLOT_H
#define QUIVRA_LOSS_PLOT_H

#include <string>
#include <vector>

namespace Zelkor::Plot {

// Draws every series as a polyline over the same axes (x = index, y = value;
// the y axis spans the values' range) and writes the image to path.
// Series colours in order: blue, red, green.
bool write_png(const std::string& path, const std::vector<std::vector<double>>& series,
               int width = 640, int height = 400);

} // namespace Zelkor::Plot

#endif // QUIVRA_LOSS_PLOT_H
