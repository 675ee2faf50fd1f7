// The tool dispatcher: one call, forwarded to the window or run here.
#include "agent/tools/tools.hpp"

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "agent/tools/media.hpp"
#include "agent/tools/native.hpp"
#include "commands/table.hpp"

namespace agent::tools {

namespace {

support::Result<void> check_one(commands::AppHandle& app, const Value& path, bool existing) {
  // An item that is not text counts as the empty path, which is not absolute.
  static const std::string empty;
  const std::string& text = path.is_string() ? path.get_ref<const std::string&>() : empty;
  MONTAVO_TRY(agent::check_path(app, text, existing));
  return {};
}

// Every item of the list under `key`, in order; nothing when it is not a list.
support::Result<void> check_list(commands::AppHandle& app, const Value& args,
                                 std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return {};
  for (const Value& item : *it) MONTAVO_TRY_VOID(check_one(app, item, true));
  return {};
}

// The text under `key` when there is one (nothing to check otherwise).
support::Result<void> check_if_text(commands::AppHandle& app, const Value& args,
                                    std::string_view key, bool existing) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return check_one(app, *it, existing);
}

}  // namespace

support::Result<void> check_webview_paths(commands::AppHandle& app, std::string_view name,
                                          const Value& args) {
  if (!args.is_object()) {
    // No keys at all: only the tools that require a path refuse.
    if (name == "export_project" || name == "add_sound") return support::error("Missing `path`.");
    return {};
  }
  if (name == "generate") return check_if_text(app, args, "output_dir", false);
  if (name == "export_project" || name == "add_sound") {
    auto path = MONTAVO_TRY(arg_str(args, "path"));
    MONTAVO_TRY(agent::check_path(app, path, name == "add_sound"));
    return {};
  }
  if (name == "import_clips" || name == "import_project") {
    MONTAVO_TRY_VOID(check_if_text(app, args, "path", true));
    return check_list(app, args, "paths");
  }
  if (name == "set_audio_group") return check_list(app, args, "tracks");
  return {};
}

support::Result<ToolOutput> call(commands::AppHandle& app, std::string_view name,
                                 const Value& args) {
  const Def* def = find(name);
  if (!def) return support::error(support::fmt("Unknown tool: {}", name));
  if (def->forwarded) {
    MONTAVO_TRY_VOID(check_webview_paths(app, name, args));
    auto answer = MONTAVO_TRY(agent::forward(app, name, args));
    return ToolOutput{{}, std::nullopt, std::move(answer)};
  }
  if (name == "probe") return media::probe(app, args);
  if (name == "analyze_media") return media::analyze_media(app, args);
  if (name == "analyze_music") return media::analyze_music(app, args);
  if (name == "get_frames") return media::get_frames(app, args);
  if (name == "propose_split") return native::propose_split(app, args);
  if (name == "split_recording") return native::split_recording(app, args);
  if (name == "set_text_variants") return native::set_text_variants(app, args);
  if (name == "synthesize_voiceover") return native::synthesize_voiceover(app, args);
  if (name == "render_preview_frame") return native::render_preview_frame(app, args);
  if (name == "lint_project") return native::lint_project(app, args);
  if (name == "apply_recipe") return native::apply_recipe(app, args);
  return support::error(support::fmt("{} isn't implemented here.", name));
}

agent::server::ToolTable tool_table() {
  agent::server::ToolTable table;
  table.definitions = [] { return definitions(); };
  table.exists = [](std::string_view name) { return exists(name); };
  table.call = [](commands::AppHandle& app, const std::string& name,
                  Value args) -> support::Result<Value> {
    auto out = call(app, name, args);
    if (!out) return std::move(out).take_error();
    return std::move(*out).into_result();
  };
  return table;
}

}  // namespace agent::tools
