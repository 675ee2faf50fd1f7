/*
 * Turns text into a stored voiceover by running the synthesizer as a child process and transcoding
 * the WAV it writes. synthesize drives the steps: it checks the text, prepares the folders,
 * settles the voice, claims a file name, then speaks and transcodes. The WAV lives in a private
 * scratch folder, and only the finished audio goes to the recordings folder. No state is kept
 * between calls; calls that run at once are kept apart by creating the output file exclusively.
 */
#include "agent/voice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commands/table.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace agent::voice {

namespace fs = std::filesystem;

namespace {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" with its two bytes
  // is one character.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Changes A to Z only, whatever the locale; the bytes of other characters stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The synthesizer's files live in a folder of the shared temp folder that only
// this user can enter: a fixed name there could have been prepared by another
// local user (a link to somewhere else, or a folder they own).
support::Result<fs::path> speech_folder() {
  const fs::path dir = support::paths::temp_dir() / "montavo_voiceovers";
  auto failed = [](std::string why) {
    return support::error(support::fmt("Couldn't prepare the voice's folder: {}", why));
  };
  const auto made = support::paths::make_private_dir(dir);
  if (!made) return failed(support::paths::private_dir_fault_text(made, dir));
  return dir;
}

struct Names {
  std::string id;   // 32 hexadecimal digits
  fs::path output;  // claimed (created empty) so that nothing else takes it
};

// A fresh id whose voiceover name is free in `folder`; an existing recording
// is never overwritten, its name just draws another id.
support::Result<Names> claim_output(const fs::path& folder, const Synthesizer& synth) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string id = synth.new_id ? synth.new_id() : support::uuid::new_v4();
    // A UUID's dashes go, which leaves 32 digits. The file name takes the first 8, while the
    // scratch WAV uses them all.
    std::erase(id, '-');
    fs::path output = folder / ("voiceover_" + id.substr(0, 8) + ".m4a");
    // O_EXCL makes the check and the creation one step, so two calls can't claim the same name,
    // and an existing file or link gives EEXIST.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return Names{std::move(id), std::move(output)};
    }
    // Only a taken name is worth another try; an error such as a missing permission would just
    // repeat.
    if (errno != EEXIST)
      return support::error(support::fmt("Couldn't create {}: {}", support::path_text(output),
                                         support::errno_text(errno)));
  }
  return support::error("Couldn't find a free name for the voiceover");
}

}  // namespace

std::vector<std::string> synth_args(const std::string& wav,
                                    const std::optional<std::string>& voice) {
  std::vector<std::string> args{"--stdin", "-w", wav};
  if (voice) args.insert(args.end(), {"-v", *voice});
  return args;
}

std::vector<std::string> known_voices(const Synthesizer& synth) {
  support::process::Command cmd;
  cmd.program = synth.program;
  cmd.args = {"--voices"};
  cmd.capture_stderr = false;
  auto r = support::process::run(cmd);
  // An empty list makes checked_voice answer none, so a failed listing leads to the default voice
  // and not to an error.
  if (!r || !r->status.success()) return {};
  // "Pty Language Age/Gender VoiceName File Other Languages", one voice a line.
  std::vector<std::string> names;
  auto lines = support::process::lines(r->out);
  // Starts at 1 to skip the heading line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> cols;
    std::string_view rest = lines[i];
    while (true) {
      auto start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      auto end = rest.find_first_of(" \t");
      cols.push_back(rest.substr(0, end));
      // The last column has no blank after it; substr has already taken the rest of the line.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (cols.size() < 5) continue;
    // Language, voice name and file; the priority and the age and gender are no names to ask for.
    for (std::size_t c : {1, 3, 4}) names.emplace_back(cols[c]);
    // Other languages as "(en 3)(en-gb 2)": a name and its priority each.
    for (std::size_t c = 5; c < cols.size(); ++c)
      for (std::size_t open = cols[c].find('('); open != std::string_view::npos;
           open = cols[c].find('(', open + 1)) {
        // Splitting at blanks has cut "(en 3)(en-gb 2)" into "(en", "3)(en-gb" and "2)". A name
        // always follows an opening parenthesis, so these pieces yield "en" and "en-gb" and the
        // priorities drop out.
        std::string_view name = cols[c].substr(open + 1);
        name = name.substr(0, name.find_first_of("()"));
        if (!name.empty()) names.emplace_back(name);
      }
  }
  return names;
}

std::optional<std::string> checked_voice(const std::vector<std::string>& known,
                                         const std::optional<std::string>& voice) {
  if (!voice) return std::nullopt;
  const std::string wanted = lower_ascii(*voice);
  // The answer keeps the caller's spelling, not the one in the list.
  for (const auto& name : known)
    if (lower_ascii(name) == wanted) return voice;
  return std::nullopt;
}

support::Result<commands::recording::SavedRecording> synthesize(
    const commands::AppHandle& app, const fs::path& ffmpeg, const fs::path& ffprobe,
    const std::optional<std::string>& project_id, std::string_view text,
    const std::optional<std::string>& voice, const Synthesizer& synth) {
  const std::string_view spoken = support::trim_white(text);
  // The text is checked before any folder or file is made, so a refused call leaves nothing
  // behind.
  if (spoken.empty()) return support::error("Nothing to say: `text` is empty.");
  if (char_count(spoken) > kMaxChars)
    return support::error(support::fmt("Keep a voiceover under {} characters.", kMaxChars));

  fs::path folder = MONTAVO_TRY(commands::recording::recordings_dir(app, project_id));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return support::error(
        support::fmt("Couldn't create the recordings folder: {}", support::error_text(ec)));

  fs::path scratch = MONTAVO_TRY(speech_folder());
  std::optional<std::string> known_voice;
  // The listing costs an extra process, so it runs only when a voice was asked for.
  if (voice) known_voice = checked_voice(known_voices(synth), voice);
  // Claimed after the folder and voice steps: an early return from those would otherwise leave an
  // empty recording. From here on, failures must reach the cleanup at the end.
  Names names = MONTAVO_TRY(claim_output(folder, synth));
  const fs::path wav = scratch / support::fmt("montavo_vo_{}.{}", names.id, "wav");

  // The lambda gathers its error returns into one result, so that the cleanup below runs whichever
  // step failed. Returning directly from synthesize here would skip it.
  auto result = [&]() -> support::Result<commands::recording::SavedRecording> {
    support::process::Command cmd;
    cmd.program = synth.program;
    cmd.args = synth_args(support::path_text(wav), known_voice);
    // The text goes through standard input, so one that begins with a dash is not taken for an
    // option.
    cmd.input = std::string(spoken);
    cmd.capture_stdout = false;
    auto child = support::process::spawn(cmd);
    if (!child)
      return support::error(support::fmt("Couldn't run the system voice: {}", child.error()));
    auto out = child->wait();
    if (!out) return support::error(out.error());
    if (!out->status.success())
      return support::error(support::fmt("The system voice failed: {}",
                                         support::trim_white(support::utf8_lossy(out->err))));
    // The output already exists as the empty claimed file, so transcode has to write over it.
    return commands::recording::transcode(ffmpeg, ffprobe, wav, names.output);
  }();
  // The WAV is only an intermediate and goes in either case; a failed removal doesn't change the
  // result.
  fs::remove(wav, ec);
  // On failure the claimed name is given back, or an empty file would stay among the recordings.
  if (!result) fs::remove(names.output, ec);
  return result;
}

}  // namespace agent::voice
