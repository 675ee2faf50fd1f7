// The script argument: the lines the speaker read, as the tools receive them.
#include "agent/tools/tools.hpp"

namespace agent::tools {

// Arguments that aren't an object, or have no "script", give the empty list and no error. Entries
// that aren't strings are skipped, so an index into the result can differ from the position in the
// argument.
support::Result<std::vector<ScriptLine>> script_lines(const Value& args) {
  std::vector<ScriptLine> lines;
  if (!args.is_object()) return lines;
  auto it = args.find("script");
  if (it == args.end()) return lines;
  const Value& script = *it;
  if (script.is_array()) {
    for (const Value& line : script)
      if (line.is_string()) lines.push_back({std::nullopt, line.get<std::string>()});
    return lines;
  }
  if (script.is_object()) {
    // Objects are maps sorted by key: sections come in byte order of their names.
    for (const auto& [section, entries] : script.items()) {
      // One section that isn't a list fails the whole call, and lines already gathered from
      // earlier sections are dropped.
      if (!entries.is_array()) return support::error("`script` sections must be lists of lines.");
      for (const Value& line : entries)
        if (line.is_string()) lines.push_back({section, line.get<std::string>()});
    }
    return lines;
  }
  return support::error("`script` must be a list of lines or {section: [lines]}.");
}

support::Result<void> apply_script_arg(media_map::MediaMap& map, const Value& args) {
  auto lines = MONTAVO_TRY(script_lines(args));
  if (!lines.empty()) media_map::apply_script(map.takes, lines);
  return {};
}

// Wraps the text in a single take so that it goes through the same matching as the takes of a
// recording.
std::optional<std::string> script_wording(const std::vector<ScriptLine>& lines,
                                          std::string_view text) {
  if (lines.empty()) return std::nullopt;
  std::vector<media_map::Take> takes(1);
  takes[0].text = std::string(text);
  takes[0].score = 1;
  media_map::apply_script(takes, lines);
  const auto& line = takes[0].script_line;
  // The match is an index into `lines`, so it is checked against the size before it is used.
  if (!line || *line >= lines.size()) return std::nullopt;
  return lines[*line].line;
}

}  // namespace agent::tools
