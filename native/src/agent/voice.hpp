#pragma once
// Spoken voiceovers: a text read by the system voice (espeak-ng) and stored as
// an ordinary recording (loudness-normalised ".m4a" in the recordings folder),
// so that the editor places it like one the user recorded.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/recording.hpp"
#include "support/result.hpp"

namespace commands {
class AppHandle;
}

namespace agent::voice {

// Longest text spoken at once, in characters after trimming.
inline constexpr std::size_t kMaxChars = 1500;

// The synthesizer program; tests put a scripted one in its place.
struct Synthesizer {
  std::filesystem::path program = "espeak-ng";  // looked up in PATH
  // Ids of 32 hexadecimal digits; none: random version-4 UUIDs.
  std::function<std::string()> new_id;
};

// The synthesizer's arguments: "--stdin", "-w", the WAV path, then "-v" and the
// voice when one is given.
std::vector<std::string> synth_args(const std::string& wav,
                                    const std::optional<std::string>& voice);

// The voices the synthesizer knows (its language names, voice names and voice
// files, as "--voices" lists them); empty when it cannot be asked.
std::vector<std::string> known_voices(const Synthesizer& synth);
// `voice` when the synthesizer knows it (case-insensitive), else none: an
// unknown name would make it fail, and its default voice speaks instead.
std::optional<std::string> checked_voice(const std::vector<std::string>& known,
                                         const std::optional<std::string>& voice);

// Speaks `text` into <recordings>/voiceover_<8 hex digits>.m4a and answers the
// stored recording. Errors: "Nothing to say: `text` is empty.", "Keep a
// voiceover under 1500 characters.", recordings_dir's text, "Couldn't create the
// recordings folder: {}", "Couldn't run the system voice: {}", "The system voice
// failed: {}", transcode's text. Blocks; callers run it on the blocking pool.
support::Result<commands::recording::SavedRecording> synthesize(
    const commands::AppHandle& app, const std::filesystem::path& ffmpeg,
    const std::filesystem::path& ffprobe, const std::optional<std::string>& project_id,
    std::string_view text, const std::optional<std::string>& voice, const Synthesizer& synth = {});

}  // namespace agent::voice
