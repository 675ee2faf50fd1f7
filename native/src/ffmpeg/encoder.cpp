/*
 * Maps each encoder choice to its label, hardware flag and ffmpeg codec arguments, and finds out
 * by trial whether an encoder works on this machine. The trial takes its codec options from
 * args(), so what is tested is what args() hands out. detect() tries VideoToolbox alone and falls
 * back to libx264. Its answer is process-wide state, written once.
 */
#include "ffmpeg/encoder.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "ffmpeg/local.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace ffmpeg::encoder {

namespace {

struct Row {
  std::string_view label;
  bool hardware;
};

// Indexed by the enum's numeric value, so the rows must stay in the order of VideoEncoder. An
// enumerator added without a row here would make row() read past the end.
constexpr Row rows[] = {
    {"CPU (x264)", false}, {"Apple VideoToolbox", true}, {"NVIDIA NVENC", true},
    {"AMD AMF", true},     {"Intel Quick Sync", true},
};

const Row& row(VideoEncoder e) { return rows[static_cast<std::size_t>(e)]; }

}  // namespace

std::string_view id(VideoEncoder e) { return support::json::name_of(e); }
std::string_view label(VideoEncoder e) { return row(e).label; }
bool hardware(VideoEncoder e) { return row(e).hardware; }

std::vector<std::string> args(VideoEncoder e, std::uint32_t width, std::uint32_t height) {
  switch (e) {
    case VideoEncoder::libx264:
      return {"-c:v", "libx264", "-crf", "23", "-preset", "fast"};
    case VideoEncoder::video_toolbox: {
      // 3.6 bits per pixel: 1920x1080 gives 7,464,960 bit/s, while 640x360 would give 829,440 and
      // is raised to the floor of 1,000,000. Widening to 64 bits first keeps the product from
      // wrapping for very large pictures.
      std::uint64_t bitrate =
          std::max<std::uint64_t>(std::uint64_t(width) * height * 360 / 100, 1'000'000);
      return {"-c:v", "h264_videotoolbox", "-b:v", support::fmt("{}", bitrate)};
    }
    // The zero bit rate removes the rate target, so the constant quality value decides the size.
    case VideoEncoder::nvenc:
      return {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "23", "-b:v", "0"};
    case VideoEncoder::amf:
      return {"-c:v", "h264_amf", "-usage", "transcoding", "-quality", "balanced",
              "-rc",  "cqp",      "-qp_i",  "22",          "-qp_p",    "24"};
    case VideoEncoder::qsv:
      return {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "23", "-pix_fmt", "nv12"};
  }
  return {};
}

EncoderInfo info(VideoEncoder e) { return EncoderInfo{e, std::string(label(e)), hardware(e)}; }

bool probe_within(const std::filesystem::path& ffmpeg, VideoEncoder e, std::chrono::seconds limit) {
  support::process::Command cmd;
  cmd.program = ffmpeg;
  cmd.args = {
      "-hide_banner", "-v", "error",    "-f",     "lavfi", "-i", "color=black:s=1280x720:r=30:d=1",
      "-frames:v",    "10", "-pix_fmt", "yuv420p"};
  // Codec options come after the input so that ffmpeg applies them to the output. For qsv the
  // later nv12 replaces the yuv420p given above.
  for (auto& a : args(e, 1280, 720)) cmd.args.push_back(std::move(a));
  for (const char* a : {"-f", "null", "-"}) cmd.args.emplace_back(a);
  cmd.capture_stdout = false;
  cmd.capture_stderr = false;

  auto child = spawn_local(cmd);
  if (!child) return false;
  // Polled every 50 ms; killed and reaped at the first check once the limit has passed.
  auto out = child->wait({.interval = std::chrono::milliseconds(50), .time_limit = limit});
  // A run that ended by itself is judged by its exit status, without a warning.
  if (out && out->ending == support::process::Ending::exited) return out->status.success();
  support::log::warn("ffmpeg::encoder", support::fmt("{} test encode timed out", label(e)));
  return false;
}

bool probe(const std::filesystem::path& ffmpeg, VideoEncoder e) {
  return probe_within(ffmpeg, e, std::chrono::seconds(10));
}

VideoEncoder detect(const std::filesystem::path& ffmpeg) {
  static std::once_flag once;
  static VideoEncoder detected = VideoEncoder::libx264;
  // call_once also publishes the result: a caller that returns from it sees the finished write, so
  // reading `detected` below needs no lock.
  std::call_once(once, [&] {
    detected = probe(ffmpeg, VideoEncoder::video_toolbox) ? VideoEncoder::video_toolbox
                                                          : VideoEncoder::libx264;
    support::log::info("ffmpeg::encoder", support::fmt("Video encoder: {}", label(detected)));
  });
  return detected;
}

}  // namespace ffmpeg::encoder
