#pragma once
// The agent tools: the catalogue of the tools offered to assistant apps, the
// dispatcher that carries out one tool call, and the helpers the natively run
// tools share.
//
// The catalogue is one data file (tools.json beside this header), compiled into
// the executable and parsed on first use. Its rows keep the text of every
// description and schema exactly as assistants read it, number forms included
// (1 stays 1, 1.0 stays 1.0).
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/media_map.hpp"
#include "agent/server.hpp"
#include "agent/vision.hpp"
#include "commands/recording.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace commands {
class AppHandle;
}

namespace agent::tools {

using support::json::Value;

// ---------------------------------------------------------------- catalogue

// One row of the catalogue. `forwarded`: the window carries the tool out and
// the native side only checks paths and forwards the call.
struct Def {
  std::string_view name;
  std::string_view description;
  bool forwarded = false;
  const Value* input_schema = nullptr;  // the parsed row; use schema()

  // The row's input schema, a fresh value on every call.
  Value schema() const { return *input_schema; }
};

// The rows in catalogue order (the order of "tools/list"). A catalogue that
// fails its check stops the process: the check runs in the tests, so a shipped
// build always holds a sound one.
std::span<const Def> defs();
// The row with exactly this name (byte for byte), or null.
const Def* find(std::string_view name);
bool exists(std::string_view name);
// {"description", "inputSchema", "name"} per row, in row order.
std::vector<Value> definitions();

// The compiled-in data file, and the check every catalogue text must pass: the
// row count, unique names, each row's keys, and each input schema an object of
// exactly "type" "object", "properties", "required" and "additionalProperties"
// false. Answers the first fault.
std::string_view catalogue_text();
support::Result<void> check_catalogue(const Value& rows, std::size_t expected_rows);
inline constexpr std::size_t kRows = 52;

// ---------------------------------------------------------------- schema blocks

// {"type": "object", "properties": ..., "required": [...], "additionalProperties": false}
Value obj(Value properties, const std::vector<std::string>& required);
// obj({}, []): the input of every tool without arguments.
Value none();
// One split part of split_recording.
Value part_schema();
// One text-overlay layer (the layers of set_text_variants).
Value layer_schema();
// The properties of add_sound (for_add) or update_sound.
Value sound_props(bool for_add);

// ---------------------------------------------------------------- results

// The result of one successful call. Images are Base64 JPEG texts.
struct ToolOutput {
  std::vector<std::string> images;
  std::optional<std::string> note;
  Value value;

  // The MCP "tools/call" result: a text item (the note, a blank line and the
  // value as pretty JSON; the JSON alone without a note), one image item per
  // picture in order, and "isError" false.
  Value into_result() &&;
};

// The text under `key` when it is a JSON string, else "Missing `{key}`.".
support::Result<std::string> arg_str(const Value& args, std::string_view key);

namespace detail {
template <class T>
struct result_value;
template <class T>
struct result_value<support::Result<T>> {
  using type = T;
};
std::string stopped(std::string_view why);  // "Stopped: {}"
}  // namespace detail

// Runs slow work on the blocking pool and waits for it. `work` answers a
// support::Result; its value or error comes back unchanged, and work that
// throws gives "Stopped: {}" with the exception's text.
template <class F>
auto blocking(F&& work) -> std::invoke_result_t<std::decay_t<F>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  std::future<R> done;
  try {
    done = support::blocking_pool().submit(std::forward<F>(work));
    return done.get();
  } catch (const std::exception& e) {
    return support::error(detail::stopped(e.what()));
  } catch (...) {
    return support::error(detail::stopped("the task failed"));
  }
}

// ---------------------------------------------------------------- dispatcher

// Checks the paths a forwarded tool names (nothing for most tools); the window
// still receives the paths as the assistant wrote them.
support::Result<void> check_webview_paths(commands::AppHandle& app, std::string_view name,
                                          const Value& args);

// Carries out one tool call: forwarded rows are checked and forwarded to the
// window, native rows run here. Blocks the calling thread until the answer;
// slow steps run on the blocking pool. Holds no lock between calls.
support::Result<ToolOutput> call(commands::AppHandle& app, std::string_view name,
                                 const Value& args);

// The catalogue and the dispatcher as the agent service's endpoint serves them.
agent::server::ToolTable tool_table();

// ---------------------------------------------------------------- script argument

// One line of a script the speaker read: `section` is the key the line stood
// under in the grouped form, `line` is kept exactly as written.
using ScriptLine = media_map::ScriptLine;

// The "script" of a tool's arguments as an ordered list (the grouped form
// section by section in key order). No "script": the empty list.
support::Result<std::vector<ScriptLine>> script_lines(const Value& args);

// Matches the takes of `map` (the caller's copy) to the script of a tool's
// arguments; without a script, or with an empty one, the map stays as it is.
// The cached map is not rewritten.
support::Result<void> apply_script_arg(media_map::MediaMap& map, const Value& args);

// The script's wording of a spoken text: the line it says (coverage at least
// one half, the later line on a tie), or none.
std::optional<std::string> script_wording(const std::vector<ScriptLine>& lines,
                                          std::string_view text);

// ---------------------------------------------------------------- media maps

// The speech model the analysis uses for words: the base English model, else
// the small one, when present as a regular file in the models folder.
std::optional<std::filesystem::path> speech_model(commands::AppHandle& app);

// The media map of `path` (a path the folder check returned), from the map
// cache when it can be reused, else analysed on the blocking pool. The one way
// the tools obtain a map.
support::Result<media_map::MediaMap> analyze(commands::AppHandle& app,
                                             const std::filesystem::path& path);


// ---------------------------------------------------------------- split parts

// The words' texts, each trimmed, joined by single spaces.
std::string join(std::span<const media_map::Word> words);

// One split part in seconds against `map`: {"end", "section", "start", "text"}.
// Pure; indices the map holds are checked before they are read.
support::Result<Value> resolve_part(const media_map::MediaMap& map, const Value& part);

// Every part of `parts` (an array) in order; the first failure gives
// "parts[{i}]: {why}".
support::Result<Value> resolve_parts(const media_map::MediaMap& map, const Value& parts);

// ---------------------------------------------------------------- voiceovers

// The id of the project open in the window; none for a project without one
// (the demo project). Fails when no project is open.
support::Result<std::optional<std::string>> open_project_id(commands::AppHandle& app);

// Speaks `text` into a saved recording of that project (the application's own
// recordings folder without an id), on the blocking pool.
support::Result<commands::recording::SavedRecording> speak(
    commands::AppHandle& app, const std::string& text,
    const std::optional<std::string>& project_id, const std::optional<std::string>& voice);

// "VO: " and the first four words, with "…" when there are more.
std::string short_name(std::string_view text);

// ---------------------------------------------------------------- preview frames

// Seconds of "Section+offset" (or a bare section name) in a render_one answer.
support::Result<double> section_time(const Value& reply, std::string_view at);

// ---------------------------------------------------------------- overlay placement

// The wanted centre of a layer, percent from the top.
double preset_y(const Value& layer);

// Half the estimated height of a layer's text block plus one point of margin,
// percent of the frame height, on a W x H output.
double layer_half(const Value& layer, std::string_view text, double width, double height);

// The free strips of a clip {"path", "trim_start", "trim_end"} from its media map.
support::Result<std::vector<vision::Band>> clip_bands(commands::AppHandle& app, const Value& clip);

// Gives every layer marked `place` "safe" a free `y` and drops every `place`
// key; untouched when no variant holds a `place` key.
support::Result<void> place_safe_layers(commands::AppHandle& app, Value& args);

// ---------------------------------------------------------------- overlay checks

// The estimated text box {x0, y0, x1, y1} of a stored layer on a W x H frame.
vision::Box layer_box(const Value& layer, double width, double height);

// The overlay issues of the open project: layers over faces or burned-in text.
support::Result<std::vector<Value>> vision_lint(commands::AppHandle& app);

// ---------------------------------------------------------------- recipes

// Rewrites a recipe in place: clips in seconds with texts, safe overlay
// positions, voiceovers spoken (placeholders in a dry run), paths checked.
support::Result<void> resolve_recipe(commands::AppHandle& app, Value& recipe, bool dry_run);

}  // namespace agent::tools
