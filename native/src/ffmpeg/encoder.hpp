#pragma once
// The H.264 encoders a render can use, their ffmpeg arguments, and the
// once-per-process detection of the hardware encoder (a short test encode).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace ffmpeg::encoder {

enum class VideoEncoder { libx264, video_toolbox, nvenc, amf, qsv };
MONTAVO_ENUM(VideoEncoder, "libx264", "video_toolbox", "nvenc", "amf", "qsv")

std::string_view id(VideoEncoder e);
std::string_view label(VideoEncoder e);  // "CPU (x264)", "Apple VideoToolbox", ...
bool hardware(VideoEncoder e);

// The codec arguments for an output of width x height; only video_toolbox uses
// the size (its bit rate).
std::vector<std::string> args(VideoEncoder e, std::uint32_t width, std::uint32_t height);

// What get_video_encoder answers.
struct EncoderInfo {
  VideoEncoder id = VideoEncoder::libx264;
  std::string label;
  bool hardware = false;
};
MONTAVO_RECORD(EncoderInfo, (id, required), (label, required), (hardware, required))

EncoderInfo info(VideoEncoder e);

// True when a 10-frame test encode of a black 1280x720 picture with `e`
// succeeds; a run still going after 10 s is killed and counts as failure.
bool probe(const std::filesystem::path& ffmpeg, VideoEncoder e);
// The same with another limit (tests); probe() uses 10 s.
bool probe_within(const std::filesystem::path& ffmpeg, VideoEncoder e, std::chrono::seconds limit);

// The encoder for hardware-accelerated renders: the test encode runs on the
// first call of the process only (concurrent first callers wait for it); every
// later call answers the stored choice whatever path it passes. Blocks for up
// to about 10 s: call it on the blocking pool.
VideoEncoder detect(const std::filesystem::path& ffmpeg);

}  // namespace ffmpeg::encoder
