#pragma once
// Pictures the window draws and frames of the videos the render makes, decoded
// with ffmpeg and compared pixel by pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "editor_app.hpp"
#include "support/base64.hpp"

namespace editor_test {

// A decoded picture: `channels` bytes a pixel, rows top to bottom.
struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::string bytes;
  int at(int x, int y, int c) const {
    return static_cast<unsigned char>(
        bytes[(static_cast<std::size_t>(y) * width + x) * channels + c]);
  }
};

// Any picture or video frame ffmpeg reads, as raw RGBA or RGB at its own size;
// the raw file is written into `scratch`.
inline Pixels decode(const fs::path& input, const fs::path& scratch, int width, int height,
                     bool alpha, const std::string& at = {}) {
  static int decoded = 0;
  const fs::path raw =
      scratch / ("decoded_" + std::to_string(++decoded) + (alpha ? ".rgba" : ".rgb"));
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  if (!at.empty()) argv.insert(argv.end(), {"-ss", at});
  argv.insert(argv.end(), {"-i", input.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                           alpha ? "rgba" : "rgb24", raw.string()});
  gui::Child job(argv);
  EXPECT_EQ(job.wait(30s), 0) << input;
  Pixels p{width, height, alpha ? 4 : 3, test_common::read_file(raw)};
  EXPECT_EQ(p.bytes.size(), static_cast<std::size_t>(width) * height * p.channels) << input;
  return p;
}

inline fs::path write_png(const fs::path& folder, const std::string& name,
                          const std::string& base64) {
  auto bytes = support::base64::decode(base64);
  EXPECT_TRUE(bytes.ok()) << name;
  fs::create_directories(folder);
  const fs::path file = folder / (name + ".png");
  std::ofstream(file, std::ios::binary) << (bytes.ok() ? *bytes : std::string());
  return file;
}

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool empty() const { return x1 < x0; }
};

// The pixels the overlay covers, widened a little for soft edges.
inline Box covered(const Pixels& overlay, int pad = 4) {
  Box b{overlay.width, overlay.height, -1, -1};
  for (int y = 0; y < overlay.height; ++y)
    for (int x = 0; x < overlay.width; ++x)
      if (overlay.at(x, y, 3) > 16) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  if (b.empty()) return b;
  return {std::max(0, b.x0 - pad), std::max(0, b.y0 - pad), std::min(overlay.width - 1, b.x1 + pad),
          std::min(overlay.height - 1, b.y1 + pad)};
}

// Mean difference per channel (0-255) between the overlay laid over black and a
// frame, over the overlay's box, the overlay shifted by (dx, dy).
inline double frame_error(const Pixels& overlay, const Pixels& frame, const Box& box, int dx = 0,
                          int dy = 0) {
  double sum = 0;
  long n = 0;
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x) {
      const int ox = x - dx, oy = y - dy;
      const bool inside = ox >= 0 && oy >= 0 && ox < overlay.width && oy < overlay.height;
      for (int c = 0; c < 3; ++c) {
        const double want = inside ? overlay.at(ox, oy, c) * overlay.at(ox, oy, 3) / 255.0 : 0;
        sum += std::abs(want - frame.at(x, y, c));
        ++n;
      }
    }
  return n ? sum / n : 1e9;
}

// Mean difference per RGBA channel between two pictures over the box of either.
inline double picture_error(const Pixels& a, const Pixels& b) {
  const Box ba = covered(a, 0), bb = covered(b, 0);
  if (ba.empty() || bb.empty()) return 1e9;
  const Box box{std::min(ba.x0, bb.x0), std::min(ba.y0, bb.y0), std::max(ba.x1, bb.x1),
                std::max(ba.y1, bb.y1)};
  double sum = 0;
  long n = 0;
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x)
      for (int c = 0; c < 4; ++c) {
        // Premultiplied, so that colour under full transparency does not count.
        const double pa = a.at(x, y, c) * (c < 3 ? a.at(x, y, 3) / 255.0 : 1);
        const double pb = b.at(x, y, c) * (c < 3 ? b.at(x, y, 3) / 255.0 : 1);
        sum += std::abs(pa - pb);
        ++n;
      }
  return sum / n;
}

}  // namespace editor_test
