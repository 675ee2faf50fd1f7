#include "ffmpeg/local.hpp"

#include <filesystem>

#include "support/text.hpp"

namespace ffmpeg {

namespace {

// Whether ffmpeg's picture reader would take the name as a numbered sequence
// ("%d") or a wildcard pattern.
bool patterned(std::string_view path) { return path.find_first_of("%*?[{") != path.npos; }

// A picture of a kind the single-picture readers take, by its name.
bool picture_name(std::string_view path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  for (std::string_view known : {".png", ".jpg", ".jpeg", ".webp", ".bmp"})
    if (support::ascii_iequals(ext, known)) return true;
  return false;
}

}  // namespace

std::string file_formats(std::string_view path) {
  std::string formats(kFileFormats);
  if (!patterned(path)) formats += ",image2";
  return formats;
}

support::Result<support::process::Command> local_only(support::process::Command command) {
  std::vector<std::string> args;
  args.reserve(command.args.size() + 8);
  std::string_view format;  // the "-f" of the input being described
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const std::string& a = command.args[i];
    if (a == "-f" && i + 1 < command.args.size()) format = command.args[i + 1];
    if (a != "-i" || i + 1 == command.args.size()) {
      args.push_back(a);
      continue;
    }
    const std::string& input = command.args[++i];
    const bool graph = format == "lavfi";
    std::string_view named = format;
    format = {};
    if (graph) {
      args.insert(args.end(), {"-i", input});
      continue;
    }
    if (named.empty() && patterned(input) && picture_name(input)) {
      // The picture reader takes such a name as the one file it is, never as
      // a sequence or a wildcard; the whitelist alone would refuse it.
      args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
      named = "image2";
    }
    std::string formats = file_formats(input);
    // A format the command names itself (the concat lists the renderer writes)
    // is added; the files such a list names still open only as these formats.
    if (!named.empty()) formats = std::string(named) + "," + formats;
    args.insert(args.end(),
                {"-protocol_whitelist", "file,pipe", "-format_whitelist", formats, "-i"});
    if (input == "-" || input.starts_with("pipe:")) {
      args.push_back(input);
      continue;
    }
    if (!std::filesystem::path(input).is_absolute())
      return support::error(support::fmt("Use an absolute path: {}", input));
    args.push_back("file:" + input);
  }
  command.args = std::move(args);
  return command;
}

support::Result<support::process::Output> run_local(const support::process::Command& command,
                                                    const support::process::WaitOptions& options) {
  auto local = MONTAVO_TRY(local_only(command));
  return support::process::run(local, options);
}

support::Result<support::process::Child> spawn_local(const support::process::Command& command) {
  auto local = MONTAVO_TRY(local_only(command));
  return support::process::spawn(local);
}

}  // namespace ffmpeg
