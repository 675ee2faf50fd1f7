// The tool dispatcher: one call, forwarded to the window or run here.
#include "agent/tools/tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "agent/folders.hpp"
#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "agent/tools/media.hpp"
#include "agent/tools/native.hpp"
#include "commands/table.hpp"
#include "commands/thumbnail.hpp"
#include "support/atomic_file.hpp"
#include "support/opened_path.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace agent::tools {

namespace {

namespace fs = std::filesystem;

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

// Every media file a project document names (clips and their thumbnails, the
// takes of its sounds, music tracks in both stored forms, the cover) and its
// output folder pass the folder check before the window loads any of it; the
// first refused one names its place.
support::Result<void> check_project_media(commands::AppHandle& app, const Value& doc) {
  auto text_of = [](const Value* v) -> const std::string* {
    // An empty text names no file: nothing is loaded from it.
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return nullptr;
    return &v->get_ref<const std::string&>();
  };
  auto one = [&](const Value* v, const std::string& place,
                 bool existing = true) -> support::Result<void> {
    const std::string* text = text_of(v);
    if (!text) return {};
    auto r = agent::check_named_path(app, *text, existing);
    if (!r) return support::error(support::fmt("{}: {}", place, r.error()));
    return {};
  };
  auto thumbnail = [&](const Value* v, const std::string& place) -> support::Result<void> {
    if (const std::string* text = text_of(v);
        text && agent::window_thumbnail(*text, commands::thumbnail::kClipFolder))
      return {};
    return one(v, place);
  };
  auto list = [](const Value* v, std::string_view key) -> const Value* {
    const Value* l = v ? native::member(*v, key) : nullptr;
    return l && l->is_array() ? l : nullptr;
  };
  if (const Value* sections = list(&doc, "sections")) {
    for (std::size_t i = 0; i < sections->size(); ++i) {
      const Value& s = (*sections)[i];
      if (const Value* clips = list(&s, "clips"))
        for (std::size_t j = 0; j < clips->size(); ++j) {
          const Value& c = (*clips)[j];
          const std::string place = support::fmt("sections[{}].clips[{}]", i, j);
          MONTAVO_TRY_VOID(one(native::member(c, "path"), place));
          MONTAVO_TRY_VOID(thumbnail(native::member(c, "thumbnail"), place));
        }
      if (const Value* sounds = list(&s, "sounds"))
        for (std::size_t k = 0; k < sounds->size(); ++k)
          if (const Value* takes = list(&(*sounds)[k], "takes"))
            for (std::size_t t = 0; t < takes->size(); ++t)
              MONTAVO_TRY_VOID(one(native::member((*takes)[t], "path"),
                                   support::fmt("sections[{}].sounds[{}].takes[{}]", i, k, t)));
    }
  }
  const Value* settings = native::member(doc, "settings");
  if (!settings) return {};
  if (const Value* groups = list(settings, "audio_groups"))
    for (std::size_t g = 0; g < groups->size(); ++g)
      if (const Value* tracks = list(&(*groups)[g], "tracks"))
        for (const Value& track : *tracks)
          MONTAVO_TRY_VOID(one(&track, support::fmt("music[{}]", g)));
  if (const Value* older = native::member(*settings, "audio_settings"))
    MONTAVO_TRY_VOID(one(native::member(*older, "music_path"), "music[0]"));
  MONTAVO_TRY_VOID(one(native::member(*settings, "thumbnail_path"), "cover"));
  // Renders go there when generate names no folder of its own.
  const Value* output = native::member(*settings, "output_dir");
  if (const std::string* text = text_of(output); text && agent::demo_renders_folder(*text))
    return {};
  return one(output, "settings.output_dir", false);
}

// A project file the agent hands over: its media checked, then the window
// imports a private copy of exactly the checked bytes, so the file cannot be
// changed in between. The copy goes when the call ends.
support::Result<ToolOutput> import_project(commands::AppHandle& app, const Value& args) {
  const std::string path = MONTAVO_TRY(arg_str(args, "path"));
  const fs::path file = MONTAVO_TRY(agent::check_path(app, path, true));
  // Opened once: a link put in the checked name's place is not followed, a FIFO
  // does not hold the call, and the file that was opened is what is checked and
  // read, whatever its folders became since the check.
  auto fd = support::open_regular(file, O_NOFOLLOW);
  if (!fd) return support::error(support::fmt("Couldn't read {}: {}", path, fd.error()));
  const auto opened = support::opened_path(*fd);
  auto admitted =
      opened ? agent::check_opened(app, path, *opened)
             : support::Result<void>(support::error(support::fmt("No such file: {}", path)));
  if (!admitted) {
    ::close(*fd);
    return std::move(admitted).take_error();
  }
  auto bytes = support::read_and_close(*fd);
  if (!bytes) return support::error(support::fmt("Couldn't read {}: {}", path, bytes.error()));
  if (auto doc = support::json::parse(*bytes); doc && doc->value.is_object())
    MONTAVO_TRY_VOID(check_project_media(app, doc->value));
  const fs::path dir = MONTAVO_TRY(agent::data_dir(app)) / "imports" / support::uuid::new_v4();
  auto made = support::paths::make_private_dir(dir);
  if (!made) return support::error(support::paths::private_dir_fault_text(made, dir));
  const fs::path copy = dir / fs::path(path).filename();
  auto written = agent::write_private(copy, *bytes);
  Value forwarded = args;
  forwarded["path"] = support::path_text(copy);
  auto answer = written ? agent::forward(app, "import_project", std::move(forwarded))
                        : support::Result<Value>(support::error(written.error()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!answer) return std::move(answer).take_error();
  return ToolOutput{{}, std::nullopt, std::move(answer).value()};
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
  if (name == "import_project" && args.is_object() && args.contains("path") &&
      args["path"].is_string())
    return import_project(app, args);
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
