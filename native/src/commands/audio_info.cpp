/*
 * Serves four commands that report facts about media files, and measures loudness on several
 * threads at once. The two probe handlers run their probe inline and reply with its result. The
 * encoder and loudness handlers copy the ffmpeg path out of the app state, submit the work to the
 * blocking pool and wait for it, turning a std::exception into an error reply.
 */
#include "commands/audio_info.hpp"

#include <cmath>
#include <exception>
#include <thread>

#include "agent/media_map.hpp"
#include "commands/table.hpp"
#include "ffmpeg/encoder.hpp"
#include "ffmpeg/probe.hpp"
#include "state.hpp"
#include "support/thread_pool.hpp"

namespace commands::audio_info {

namespace {

constexpr std::size_t batch_size = 4;

const state::AppState& app_state(const Invocation& inv) {
  return inv.app().state().get<state::AppState>();
}

}  // namespace

std::vector<std::optional<double>> measure(const std::filesystem::path& ffmpeg,
                                           const std::vector<LoudnessRequest>& items) {
  std::vector<std::optional<double>> out(items.size());
  // Ten items give passes starting at 0, 4 and 8 with 4, 4 and 2 threads; an empty list runs no
  // pass and returns an empty vector.
  for (std::size_t first = 0; first < items.size(); first += batch_size) {
    std::size_t count = std::min(batch_size, items.size() - first);
    // Declared outside the thread block so that the slots outlive the threads writing to them.
    // Each thread has a slot of its own, so no lock is needed.
    std::optional<double> lufs[batch_size];
    {
      std::vector<std::jthread> batch;
      batch.reserve(count);
      for (std::size_t k = 0; k < count; ++k) {
        const LoudnessRequest& item = items[first + k];
        std::optional<double>& slot = lufs[k];
        batch.emplace_back([&ffmpeg, &item, &slot] {
          // An exception leaving a thread's function would end the whole process through
          // std::terminate.
          try {
            slot = agent::media_map::loudness_between(ffmpeg, item.path, item.start, item.end).lufs;
          } catch (...) {
            slot.reset();  // a measurement that broke down counts as unmeasured
          }
        });
      }
    }  // joins the whole batch before the next one starts
    // An empty slot leaves its entry in out null. A value of -14.26 becomes -142.6, rounds to -143
    // and is stored as -14.3.
    for (std::size_t k = 0; k < count; ++k)
      if (lufs[k]) out[first + k] = std::round(*lufs[k] * 10.0) / 10.0;
  }
  return out;
}

void bind(CommandTable& table) {
  table.add("get_clip_info", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    return reply(MONTAVO_TRY(ffmpeg::probe::probe_clip(app_state(inv).ffprobe_path, path)));
  });

  table.add("get_audio_info", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    return reply(MONTAVO_TRY(ffmpeg::probe::probe_audio(app_state(inv).ffprobe_path, path)));
  });

  table.add("get_video_encoder", Runs::task, [](const Invocation& inv) -> Reply {
    std::filesystem::path ffmpeg = app_state(inv).ffmpeg_path;
    try {
      auto info =
          support::blocking_pool()
              .submit([ffmpeg] { return ffmpeg::encoder::info(ffmpeg::encoder::detect(ffmpeg)); })
              .get();
      return reply(info);
    } catch (const std::exception& e) {
      return support::error(support::fmt("Encoder detection failed: {}", e.what()));
    }
  });

  table.add("measure_loudness", Runs::task, [](const Invocation& inv) -> Reply {
    auto items = inv.arg<std::vector<LoudnessRequest>>("items");
    std::filesystem::path ffmpeg = app_state(inv).ffmpeg_path;
    try {
      // The job owns its path and list, which the threads inside measure() use by reference until
      // they are joined.
      auto values =
          support::blocking_pool()
              .submit([ffmpeg, items = std::move(items)] { return measure(ffmpeg, items); })
              .get();
      return reply(values);
    } catch (const std::exception& e) {
      return support::error(support::fmt("Loudness measurement failed: {}", e.what()));
    }
  });
}

}  // namespace commands::audio_info
