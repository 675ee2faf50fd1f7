// Recipes: a whole project in one object, resolved here into plain clips,
// spoken voiceovers and checked paths, then applied by the window.
#include "agent/folders.hpp"
#include "agent/mod.hpp"
#include "agent/text_range.hpp"
#include "agent/tools/native.hpp"

namespace agent::tools {

namespace {

using native::member;
using native::number_at;
using native::text_at;

// Turns a recipe's shorthand into plain values before the window sees it. The script lines and the
// frame size are read first, because choosing takes, wording text and placing overlays depend on
// them. Then each section is rewritten in place: its clip specs become clips with path, start, end
// and text, overlay heights are added if safe placement is asked for, and voiceovers become sound
// files. Music and output paths are only checked. The first error ends the work, and the recipe is
// forwarded only after all steps succeed.
constexpr std::string_view kVoiceoverPlaceholder = "(voiceover, made when applied)";

// The text of the first sentence starting in [lo, hi).
std::optional<std::string> sentence_from(const media_map::MediaMap& map, double lo, double hi) {
  // The first match in list order is returned. `hi` is exclusive, so a sentence starting exactly
  // at a clip's end is left to what follows.
  for (const auto& s : map.sentences)
    if (s.start >= lo && s.start < hi) return s.text;
  return std::nullopt;
}

// Holds what the steps of one recipe share. `lines`, `width` and `height` must be set before
// section() runs.
struct Resolver {
  commands::AppHandle& app;
  bool dry_run;
  std::vector<ScriptLine> lines;
  double width = 1080, height = 1920;
  // A separate flag marks the lookup as done, so the project is asked for at most once per recipe,
  // even if no id comes back.
  bool have_project = false;
  std::optional<std::string> project;

  // Prefers the script's wording where script_wording finds a line for the spoken text. No text
  // gives null, not an empty string.
  Value worded(std::optional<std::string> text) const {
    if (!text) return nullptr;
    if (auto line = script_wording(lines, *text)) return *line;
    return *text;
  }

  // Appends the clips made from one spec to `out`. That is one clip, except with `best_of_group`,
  // which gives one for each best take and so possibly several or none.
  support::Result<void> clip(const Value& spec, std::size_t i, std::size_t j,
                             const std::string& section, bool first_sentence,
                             std::vector<Value>& out) const {
    const std::string label = support::fmt("sections[{}].clips[{}]", i, j);
    auto path = text_at(spec, "path");
    if (!path) return support::error(support::fmt("{}: missing `path`.", label));
    auto checked = agent::check_path(app, *path, true);
    if (!checked) return support::error(support::fmt("{}: {}", label, checked.error()));
    const std::string path_text = support::path_text(*checked);

    const Value* best = member(spec, "best_of_group");
    const bool best_of_group = best && best->is_boolean() && best->get<bool>();
    // A null key selects no form: an exported untrimmed clip writes "start": null.
    bool split = false;
    for (const char* key : {"start", "take", "sentences", "from_text"})
      if (const Value* v = member(spec, key); v && !v->is_null()) split = true;
    std::vector<Value> made;
    auto resolved = [](std::string p, Value start, Value end, Value text) {
      Value c = Value::object();
      c["path"] = std::move(p);
      c["start"] = std::move(start);
      c["end"] = std::move(end);
      c["text"] = std::move(text);
      return c;
    };
    // The recording is analyzed only when a form needs it; a plain clip just gets its path
    // checked. `best_of_group` comes before the split keys, and those before the first sentence.
    if (best_of_group || split || first_sentence) {
      auto map = MONTAVO_TRY(analyze(app, *checked));
      if (best_of_group) {
        // The script has to be applied before the loop below reads best_in_group and script_line.
        if (!lines.empty()) media_map::apply_script(map.takes, lines);
        if (!map.words)
          return support::error(support::fmt("{}: no words for this recording. {}", label,
                                             native::notes_text(map)));
        for (const auto& take : map.takes) {
          if (!take.best_in_group) continue;
          auto bounds = MONTAVO_TRY(native::take_bounds(map, take));
          // A line index from outside this recipe's script names no line here.
          const bool own_line = take.script_line && *take.script_line < lines.size();
          made.push_back(resolved(map.path, bounds.first, bounds.second,
                                  own_line ? lines[*take.script_line].line : take.text));
        }
      } else if (split) {
        Value part = spec;
        // resolve_part gets the section's name along with the spec, since the spec alone does not
        // carry it.
        part["section"] = section;
        auto r = resolve_part(map, part);
        if (!r) return support::error(support::fmt("{}: {}", label, r.error()));
        const double start = number_at(*r, "start").value_or(0);
        const double end = number_at(*r, "end").value_or(map.duration);
        auto text = text_at(*r, "text");
        // The 0.05 s of slack catches a sentence that begins just before the cut: with start 12.0,
        // one starting at 11.97 still gives the text.
        if (!text) text = sentence_from(map, start - 0.05, end);
        made.push_back(resolved(map.path, start, end, worded(std::move(text))));
      } else {
        // Null start and end keep the clip untrimmed; the sentence is only used for its text.
        made.push_back(resolved(path_text, nullptr, nullptr,
                                worded(sentence_from(map, -0.05, map.duration))));
      }
    } else {
      made.push_back(resolved(path_text, nullptr, nullptr, nullptr));
    }
    for (Value& c : made) {
      // Only these keys are carried over; selectors such as `take` or `from_text` are used up
      // here. All clips made from one spec get the same values, including the name.
      for (const char* key : {"name", "overlay", "variants", "text_mode"})
        if (const Value* v = member(spec, key)) c[key] = *v;
      out.push_back(std::move(c));
    }
    return {};
  }

  // Gives each clip its own `overlay_y`, as close to `want` as pick_y decides, judged on that
  // clip's footage alone.
  support::Result<void> place(std::vector<Value>& clips, const Value& layer, double want) const {
    for (Value& c : clips) {
      Value where = Value::object();
      where["path"] = c["path"];
      where["trim_start"] = c["start"];
      where["trim_end"] = c["end"];
      auto bands = MONTAVO_TRY(clip_bands(app, where));
      std::string text = "Text";
      if (auto o = text_at(c, "overlay"))
        text = *o;
      else if (auto t = text_at(c, "text"))
        text = *t;
      const double half = layer_half(layer, text, width, height);
      // If no strip fits, the clip simply gets no `overlay_y`, whereas place_safe_layers reports
      // an error in that case. A failed clip_bands still ends the recipe.
      if (auto y = vision::pick_y(bands, want, half)) c["overlay_y"] = *y;
    }
    return {};
  }

  // `voiceover` wins over `path`. A spoken sound has its path and kind overwritten but keeps a
  // name it already has; a sound given by path is checked and left as it is.
  support::Result<void> sound(Value& spec, std::size_t i, std::size_t k) {
    if (auto text = text_at(spec, "voiceover")) {
      // A dry run must not produce speech, so it returns before the project lookup and the call to
      // speak.
      if (dry_run) {
        if (spec.is_object()) spec["path"] = kVoiceoverPlaceholder;
        return {};
      }
      if (!have_project) {
        project = MONTAVO_TRY(open_project_id(app));
        have_project = true;
      }
      auto saved = MONTAVO_TRY(speak(app, *text, project, text_at(spec, "voice")));
      spec["path"] = saved.path;
      spec["kind"] = "recording";
      if (!spec.contains("name")) spec["name"] = short_name(*text);
      return {};
    }
    auto path = text_at(spec, "path");
    if (!path)
      return support::error(
          support::fmt("sections[{}].sounds[{}]: give `path` or `voiceover`.", i, k));
    auto checked = agent::check_path(app, *path, true);
    if (!checked)
      return support::error(support::fmt("sections[{}].sounds[{}]: {}", i, k, checked.error()));
    return {};
  }

  support::Result<void> section(Value& s, std::size_t i) {
    const std::string name = text_at(s, "name").value_or("");
    const Value* overlays = member(s, "overlays");
    const bool first_sentence = overlays && text_at(*overlays, "per_clip") == "first_sentence";
    Value layer = Value::object();
    if (const Value* given = overlays ? member(*overlays, "layer") : nullptr) {
      if (given->is_object())
        layer = *given;
      else if (!given->is_null())
        return support::error(support::fmt("sections[{}].overlays.layer must be an object.", i));
    }
    // Either the layer or the `overlays` object around it can ask for safe placement.
    const bool safe = text_at(layer, "place") == "safe" ||
                      (overlays && text_at(*overlays, "place") == "safe");
    // The layer's own preset comes first, then the one in `overlays`, then hook_top, which wants y
    // = 18. This layer is a local copy used for measuring; it is not written back to the section.
    if (!layer.contains("preset")) {
      const Value* preset = overlays ? member(*overlays, "preset") : nullptr;
      layer["preset"] = preset ? *preset : Value("hook_top");
    }
    const double want = preset_y(layer);

    if (const Value* clips = member(s, "clips"); clips && clips->is_array()) {
      std::vector<Value> resolved;
      std::size_t j = 0;
      // `j` counts the specs as given, not the clips made, so error labels match the caller's list
      // even after one spec has grown into several clips.
      for (const Value& spec : *clips)
        MONTAVO_TRY_VOID(clip(spec, i, j++, name, first_sentence, resolved));
      // Placement needs the final trims and texts, so it runs after all clips are resolved and
      // before they are moved into the section.
      if (safe) MONTAVO_TRY_VOID(place(resolved, layer, want));
      Value list = Value::array();
      for (Value& c : resolved) list.push_back(std::move(c));
      s["clips"] = std::move(list);
    }
    if (s.is_object() && s.contains("sounds") && s["sounds"].is_array()) {
      std::size_t k = 0;
      for (Value& spec : s["sounds"]) MONTAVO_TRY_VOID(sound(spec, i, k++));
    }
    return {};
  }
};

}  // namespace

support::Result<void> resolve_recipe(commands::AppHandle& app, Value& recipe, bool dry_run) {
  Resolver r{app, dry_run, {}};
  // A recipe that is not an object has no script and no sections.
  r.lines = MONTAVO_TRY(script_lines(recipe));

  const Value* output = member(recipe, "output");
  auto size = output ? text_at(*output, "size") : std::nullopt;
  if (size && size->find('x') != std::string::npos) {
    const auto x = size->find('x');
    // "1920x1080" splits at the first x into 1920 and 1080. Each half that is not a number falls
    // back alone, so "720x" gives 720 x 1920.
    r.width = native::parse_decimal(std::string_view(*size).substr(0, x)).value_or(1080);
    r.height = native::parse_decimal(std::string_view(*size).substr(x + 1)).value_or(1920);
  } else {
    // Without a usable size text, the open project's size is taken, the same source
    // place_safe_layers uses.
    auto state = MONTAVO_TRY(agent::forward(app, "get_state", Value::object()));
    std::tie(r.width, r.height) = native::output_size(state);
  }

  if (!recipe.is_object() || !recipe.contains("sections") || !recipe["sections"].is_array())
    return support::error("`recipe.sections` must be a list.");
  std::size_t i = 0;
  for (Value& s : recipe["sections"]) MONTAVO_TRY_VOID(r.section(s, i++));

  if (const Value* music = member(recipe, "music"); music && music->is_array()) {
    std::size_t g = 0;
    for (const Value& group : *music) {
      const Value* tracks = member(group, "tracks");
      if (tracks && tracks->is_array()) {
        for (const Value& track : *tracks) {
          static const std::string empty;
          // Both arms are existing strings, so `p` refers to one of them without a copy. A track
          // that is not text goes through the same check as an empty path.
          const std::string& p = track.is_string() ? track.get_ref<const std::string&>() : empty;
          auto checked = agent::check_path(app, p, true);
          if (!checked) return support::error(support::fmt("music[{}]: {}", g, checked.error()));
        }
      }
      ++g;
    }
  }
  if (auto dir = output ? text_at(*output, "dir") : std::nullopt) {
    auto checked = agent::check_path(app, *dir, false);
    if (!checked) return support::error(support::fmt("output.dir: {}", checked.error()));
  }
  return {};
}

namespace native {

support::Result<ToolOutput> apply_recipe(commands::AppHandle& app, const Value& args) {
  const Value* given = member(args, "recipe");
  if (!given) return support::error("Missing `recipe`.");
  // Resolving rewrites the recipe in place, so it works on a copy and the caller's arguments stay
  // as they were.
  Value recipe = *given;
  const Value* dry = member(args, "dry_run");
  const bool dry_run = dry && dry->is_boolean() && dry->get<bool>();
  MONTAVO_TRY_VOID(resolve_recipe(app, recipe, dry_run));
  Value call = Value::object();
  call["recipe"] = std::move(recipe);
  const Value* mode = member(args, "mode");
  call["mode"] = mode ? *mode : Value("replace");
  // The window gets a plain boolean; a `dry_run` of another type, such as the text "true", counts
  // as false.
  call["dry_run"] = dry_run;
  auto answer = MONTAVO_TRY(agent::forward(app, "apply_recipe", std::move(call)));
  return ToolOutput{{}, std::nullopt, std::move(answer)};
}

}  // namespace native

}  // namespace agent::tools
