// The render-job, plan and result records: their defaults, the cases their
// JSON forms must get right, and write -> read round trips of every record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "outcome.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace {

using namespace types;
using records_test::outcome;
using records_test::read_ok;

// Holds just the five keys that have no default to test, so every other field the defaults test
// looks at has to be filled in by the reader. The doubled braces are absent because `{index}` is
// plain text inside a JSON string.
constexpr const char* kMinimalJob =
    R"({"sections":[],"output_dir":"/out","naming_pattern":"{index}","target_width":1080,"target_height":1920})";

// A job whose first section holds one clip with `clip_extra` and one sound with
// `sound_extra` added to their required keys; `job_extra` is added to the job.
std::string job_with(std::string_view clip_extra, std::string_view sound_extra = "",
                     std::string_view job_extra = "") {
  // The extras are pasted as raw JSON text right after the last required key, so a non-empty one
  // must start with a comma and hold whole key and value pairs. Passing `,"volume":50.5` as the
  // first gives a clip of `{"path":"a.mp4","display_name":"A","volume":50.5}`; an empty one leaves
  // the JSON valid as it is.
  std::string s =
      R"({"sections":[{"id":"s1","name":"Hook","clips":[{"path":"a.mp4","display_name":"A")";
  s += clip_extra;
  s += R"(}],"sounds":[{"path":"w.wav","offset_secs":0.5,"duration_secs":1)";
  s += sound_extra;
  // The leading `}]}]` closes the sound, its list, the section and the section list, which is why
  // job_extra lands among the keys of the job itself.
  s +=
      R"(}]}],"output_dir":"/out","naming_pattern":"{index}","target_width":1080,"target_height":1920)";
  s += job_extra;
  s += "}";
  return s;
}

// Writes the fifteen keys of a layer other than `system_font`. As in job_with, the extra must
// begin with a comma; repeating one of the fifteen in it is how the rows below produce a duplicate
// key.
std::string layer_with(std::string_view extra) {
  std::string s =
      R"({"id":"l","text":"Hi","font":"grotesk","weight":700,"align":"center","size":64,"x":50,"y":50,)"
      R"("rotation":0,"color":"#FFFFFF","opacity":100,"tracking":0,"shadow":true,"stroke":false,"box":false)";
  s += extra;
  s += "}";
  return s;
}

TEST(RenderJob, MinimalJobTakesEveryDefault) {
  auto job = read_ok<GenerateConfig>(kMinimalJob);
  EXPECT_EQ(job.scale_mode, ScaleMode::fit);
  EXPECT_FALSE(job.thumbnail_path);
  EXPECT_TRUE(job.audio_groups.empty());
  EXPECT_TRUE(job.overlay_images.empty());
  EXPECT_TRUE(job.hardware_acceleration);
  EXPECT_TRUE(job.plan.empty());
  EXPECT_EQ(job.transition_secs, 0.0);
  EXPECT_TRUE(job.caption_tracks.empty());
  EXPECT_FALSE(job.caption_blank);
  EXPECT_EQ(job.render_from, 0u);
  // The range start is a plain number that begins at 0, while the end is optional: an absent end
  // stays distinguishable from an end of 0.
  EXPECT_FALSE(job.render_until);
  EXPECT_EQ(job.target_width, 1080u);
  EXPECT_EQ(job.target_height, 1920u);
}

TEST(RenderJob, FieldDefaultsOfClipsSoundsAndGroups) {
  auto job = read_ok<GenerateConfig>(
      job_with("", "",
               R"(,"audio_groups":[{"name":"Music","first_section":0,)"
               R"("last_section":0,"tracks":["m.mp3"],"music_volume":80,"clip_volume":30}])"));
  // The ASSERT form ends the test here on a wrong count, so the indexing below never runs on an
  // empty list.
  ASSERT_EQ(job.sections.size(), 1u);
  const Clip& clip = job.sections[0].clips[0];
  EXPECT_EQ(clip.volume, 100u);
  EXPECT_FALSE(clip.trim_start_secs);
  EXPECT_FALSE(clip.trim_end_secs);
  const SectionSound& sound = job.sections[0].sounds[0];
  EXPECT_EQ(sound.volume, 100u);
  EXPECT_EQ(sound.music_volume, 100u);
  EXPECT_EQ(sound.clip_volume, 100u);
  EXPECT_EQ(sound.in_secs, 0.0);
  // This 0.5 comes from the text in job_with and is not a default; it shows that a sent value sits
  // beside defaulted ones in the same record.
  EXPECT_EQ(sound.offset_secs, 0.5);
  EXPECT_FALSE(sound.only_clip);
  EXPECT_FALSE(sound.mono);
  ASSERT_EQ(job.audio_groups.size(), 1u);
  const AudioGroup& group = job.audio_groups[0];
  EXPECT_TRUE(group.loop_music);
  EXPECT_FALSE(group.duck);
  EXPECT_FALSE(group.fade_out);
  // 80 and 30 were sent. They differ from each other and from the 100 that the sound's volumes
  // default to, so swapped or defaulted fields would show.
  EXPECT_EQ(group.music_volume, 80u);
  EXPECT_EQ(group.clip_volume, 30u);
}

TEST(RenderJob, NullIsAValueOnlyForOptionalFields) {
  struct Row {
    std::string json;
    const char* expected;  // message, or "ok"
  };
  // Having a default and accepting null are separate things: `volume` may be left out and becomes
  // 100, yet an explicit null is an error, while an optional field takes null as empty. Integers
  // are judged by how they are spelled, so `1e2` is refused as the floating point `100.0` although
  // it is a whole number. Enum names are matched with their case.
  const Row rows[] = {
      {job_with("", "", R"(,"hardware_acceleration":null)"),
       "invalid type: null, expected a boolean"},
      {job_with("", "", R"(,"audio_groups":null)"), "invalid type: null, expected a sequence"},
      {job_with(R"(,"volume":null)"), "invalid type: null, expected u32"},
      {job_with("", "", R"(,"render_until":null)"), "ok"},
      {job_with("", "", R"(,"thumbnail_path":null)"), "ok"},
      {job_with("", R"(,"only_clip":null)"), "ok"},
      {job_with("", R"(,"mono":null)"), "ok"},
      {job_with(R"(,"volume":50.5)"), "invalid type: floating point `50.5`, expected u32"},
      {job_with(R"(,"volume":1e2)"), "invalid type: floating point `100.0`, expected u32"},
      {R"({"sections":[],"output_dir":"o","naming_pattern":"n","target_width":-1,"target_height":1})",
       "invalid value: integer `-1`, expected u32"},
      {job_with("", R"(,"mono":"stereo")"),
       "unknown variant `stereo`, expected one of `left`, `right`, `mix`"},
      {job_with("", "", R"(,"scale_mode":"Fit")"),
       "unknown variant `Fit`, expected `fit` or `cover`"},
      {job_with("", "", R"(,"caption_tracks":{"s0_c0":{}})"), "missing field `frames`"},
      {job_with("", "", R"(,"caption_tracks":{"s0_c0":{"frames":[]}})"), "ok"},
      {job_with("", "", R"(,"caption_tracks":{"s0_c0":{"frames":[{"png":"iVBO","start":1}]}})"),
       "missing field `end`"},
      {job_with(
           "", "",
           R"(,"audio_groups":[{"name":"M","first_section":-1,"last_section":0,"tracks":[],"music_volume":1,"clip_volume":1}])"),
       "invalid value: integer `-1`, expected u64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // A successful read gives text that starts with "ok " and goes on with more, so success is
    // tested by prefix; a failure gives the bare message, which must match in full.
    std::string got = outcome<GenerateConfig>(row.json);
    if (std::string_view(row.expected) == "ok")
      EXPECT_TRUE(got.starts_with("ok ")) << got;
    else
      EXPECT_EQ(got, row.expected);
  }
}

TEST(RenderJob, ValuesAreKeptAsSent) {
  // The reader checks form only; caps and sense belong to the render.
  auto job = read_ok<GenerateConfig>(job_with(
      R"(,"volume":250,"trim_start_secs":5,"trim_end_secs":2)",
      R"(,"only_clip":7,"mono":"mix","volume":999)",
      R"(,"render_from":3,"render_until":2,"transition_secs":-1.5,"overlay_images":{"nomatch":"AAAA"})"));
  // None of these values is brought into line: the trim starts at 5 and ends at 2, `only_clip` is
  // 7 in a section with one clip, and the render range runs from 3 to 2. Code that uses a job
  // after reading it can't assume ordered ranges or valid indexes.
  const Clip& clip = job.sections[0].clips[0];
  EXPECT_EQ(clip.volume, 250u);
  EXPECT_EQ(clip.trim_start_secs, 5.0);
  EXPECT_EQ(clip.trim_end_secs, 2.0);
  EXPECT_EQ(job.sections[0].sounds[0].only_clip, 7u);
  EXPECT_EQ(job.sections[0].sounds[0].mono, SoundMono::mix);
  EXPECT_EQ(job.sections[0].sounds[0].volume, 999u);
  EXPECT_EQ(job.render_from, 3u);
  EXPECT_EQ(job.render_until, 2u);
  EXPECT_EQ(job.transition_secs, -1.5);
  EXPECT_EQ(job.overlay_images.at("nomatch"), "AAAA");
}

TEST(RenderJob, ArrayOfSevenWithNullCover) {
  // A record may also come as an array whose elements are matched by position. Seven elements
  // reach as far as `thumbnail_path`, and the fields after it take their defaults, as the checks
  // on `hardware_acceleration` and `render_until` show.
  auto job = read_ok<GenerateConfig>(
      R"([[{"id":"s","name":"n","clips":[]}],"/o","{index}",360,640,"cover",null])");
  EXPECT_EQ(job.sections.size(), 1u);
  EXPECT_EQ(job.scale_mode, ScaleMode::cover);
  EXPECT_FALSE(job.thumbnail_path);
  EXPECT_TRUE(job.hardware_acceleration);
  EXPECT_FALSE(job.render_until);
  // With six elements the cover itself is missing, and that is an error even though the object
  // form may leave the key out. In the array form it has to be present, if only as null. The
  // message names the full count of 16, not the minimum of seven.
  EXPECT_EQ(outcome<GenerateConfig>(R"([[],"/o","{index}",360,640,"cover"])"),
            "invalid length 6, expected struct GenerateConfig with 16 elements");
}

TEST(TextOverlay, LayerCases) {
  struct Row {
    std::string json;
    const char* expected;
  };
  // 70000 is refused because u16 ends at 65535. In the duplicate rows the second `font` holds a
  // name that would be an unknown variant, yet the repeated key is what gets reported, so that
  // check comes before the value is read.
  const Row rows[] = {
      {layer_with(""), "ok"},
      {layer_with(R"(,"system_font":null)"), "ok"},
      {layer_with(
           R"(,"system_font":{"family":"Inter","ass_family":"Inter","files":[],"weights":[]})"),
       "missing field `scale`"},
      {layer_with(
           R"(,"system_font":{"family":"Inter","ass_family":"Inter","files":[],"weights":[400,70000],"scale":1.2})"),
       "invalid value: integer `70000`, expected u16"},
      {layer_with(R"(,"font":"Grotesk")"), "duplicate field `font`"},
      {layer_with(R"(,"weight":50)"), "duplicate field `weight`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    std::string got = outcome<TextLayer>(row.json);
    if (std::string_view(row.expected) == "ok")
      EXPECT_TRUE(got.starts_with("ok ")) << got;
    else
      EXPECT_EQ(got, row.expected);
  }

  // Swaps one value of the base layer in place, avoiding a duplicate key: with("weight", "50")
  // turns `"weight":700` into `"weight":50`. The old value is taken to end at the next comma or
  // closing brace, which holds because no base value contains either. The new value is raw JSON,
  // so strings need their own quotes. A field the layer lacks makes replace throw
  // std::out_of_range.
  auto with = [](std::string field, std::string value) {
    std::string s = layer_with("");
    auto at = s.find("\"" + field + "\":");
    auto end = s.find_first_of(",}", at);
    return s.replace(at, end - at, "\"" + field + "\":" + value);
  };
  EXPECT_EQ(
      outcome<TextLayer>(with("font", "\"Grotesk\"")),
      "unknown variant `Grotesk`, expected one of `grotesk`, `mono`, `serif`, `sans`, `system`");
  EXPECT_EQ(outcome<TextLayer>(with("font", "\"bold\"")),
            "unknown variant `bold`, expected one of `grotesk`, `mono`, `serif`, `sans`, `system`");
  EXPECT_EQ(outcome<TextLayer>(with("align", "\"centre\"")),
            "unknown variant `centre`, expected one of `left`, `center`, `right`");
  EXPECT_EQ(outcome<TextLayer>(with("weight", "450.5")),
            "invalid type: floating point `450.5`, expected u32");
  EXPECT_EQ(read_ok<TextLayer>(with("weight", "50")).weight, 50u);  // drawn as 100 by the render
  // An enum value can also be written as an object with its name as the only key and null as the
  // content; it reads the same as the plain string.
  EXPECT_EQ(read_ok<TextLayer>(with("font", "{\"system\":null}")).font, OverlayFont::system);

  // Array form: the sixteenth element may be left off, not the fifteenth.
  const char* fifteen =
      R"(["l","Hi","serif",400,"right",48,10,90,-5,"00ff00",50,2,false,true,true])";
  // Fifteen elements end with `box`, leaving only `system_font` to default to empty. The color has
  // no leading `#` and is still accepted, since the reader doesn't check the format of that
  // string.
  auto layer = read_ok<TextLayer>(fifteen);
  EXPECT_EQ(layer.font, OverlayFont::serif);
  EXPECT_EQ(layer.align, OverlayAlign::right);
  EXPECT_TRUE(layer.box);
  EXPECT_FALSE(layer.system_font);
  EXPECT_EQ(
      outcome<TextLayer>(R"(["l","Hi","serif",400,"right",48,10,90,-5,"00ff00",50,2,false,true])"),
      "invalid length 14, expected struct TextLayer with 16 elements");

  // An empty list of layers is a value and is accepted; leaving the third element out of the array
  // form is not.
  EXPECT_TRUE(read_ok<TextVariant>(R"({"id":"v","name":"Bold","layers":[]})").layers.empty());
  EXPECT_EQ(outcome<TextVariant>(R"(["v","Bold"])"),
            "invalid length 2, expected struct TextVariant with 3 elements");
}

TEST(TextOverlay, FontFamilyIsWrittenWithEveryKey) {
  // The whole text is compared, so this fixes the key order, the empty lists written as `[]`
  // instead of being dropped, and the decimal point kept on a whole floating point number, as in
  // 1.0.
  SystemFontFamily empty{"Inter", "Inter Display", {}, {}, 1.0};
  EXPECT_EQ(
      support::json::write(empty),
      R"({"family":"Inter","ass_family":"Inter Display","files":[],"weights":[],"scale":1.0})");
  SystemFontFamily full{
      "Noto Sans", "Noto Sans", {"/usr/share/fonts/a.ttf", "b.otf"}, {400, 700}, 1.362};
  EXPECT_EQ(
      support::json::write(full),
      R"({"family":"Noto Sans","ass_family":"Noto Sans","files":["/usr/share/fonts/a.ttf","b.otf"],"weights":[400,700],"scale":1.362})");
  EXPECT_EQ(read_ok<SystemFontFamily>(support::json::write(full)), full);
}

TEST(Plan, PlanRecordCases) {
  auto plan = read_ok<PlannedCombination>(R"({"slots":[{"clip_idx":0},{"clip_idx":2}]})");
  ASSERT_EQ(plan.slots.size(), 2u);
  EXPECT_EQ(plan.slots[1].clip_idx, 2u);
  // Neither slot mentions a treatment or variants. The treatment then becomes the neutral one,
  // while the variant indexes stay empty and not 0, since 0 is a usable index.
  for (const auto& slot : plan.slots) {
    EXPECT_TRUE(is_neutral(slot.treatment));
    EXPECT_FALSE(slot.variant_idx);
    EXPECT_FALSE(slot.section_variant_idx);
  }
  EXPECT_TRUE(plan.transitions.empty());
  EXPECT_TRUE(plan.music.empty());

  // A missing treatment and an empty treatment object must give equal slots, so a sender may use
  // either for "no change".
  EXPECT_EQ(read_ok<PlannedSlot>(R"({"clip_idx":1,"treatment":{}})"),
            read_ok<PlannedSlot>(R"({"clip_idx":1})"));
  EXPECT_FALSE(read_ok<PlannedSlot>(R"({"clip_idx":1,"treatment":{"zoom":null}})").treatment.zoom);
  EXPECT_FALSE(read_ok<PlannedSlot>(R"({"clip_idx":1,"variant_idx":null})").variant_idx);

  struct Row {
    const char* json;
    const char* expected;
  };
  // Null is refused for the treatment as a whole but accepted for the zoom within it, because only
  // the zoom is optional. Too few array elements are reported with the record's name and size, too
  // many with the general "fewer elements" message: five lists for a four-field plan give the
  // latter, two levels down `[[0]]` gives the former for the music record.
  const Row rows[] = {
      {R"({"slots":[{"clip_idx":0,"treatment":null}]})",
       "invalid type: null, expected struct SlotTreatment"},
      {R"({"slots":[{"clip_idx":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"slots":[{"clip_idx":1.0}]})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"slots":[{"clip_idx":0,"treatment":{"zoom":{"from":1,"to":1.2,"x":0.5}}}]})",
       "missing field `y`"},
      {R"({"slots":[],"transitions":["Cut"]})",
       "unknown variant `Cut`, expected one of `cut`, `crossfade`, `dip_black`, `dip_white`, "
       "`slide`, `wipe`, `zoom_through`, `blur`, `push`"},
      {R"({"slots":[],"transitions":null})", "invalid type: null, expected a sequence"},
      {R"({"slots":[],"music":[{"group_idx":0}]})", "missing field `track`"},
      {R"({"transitions":[]})", "missing field `slots`"},
      {R"({"slots":[{"clip_idx":0,"clip_idx":1}]})", "duplicate field `clip_idx`"},
      {R"({"slots":[{"clip_idx":0,"treatment":"mirror"}]})",
       "invalid type: string \"mirror\", expected struct SlotTreatment"},
      {R"([[],[],[],[],[]])", "invalid length 5, expected fewer elements in array"},
      {R"({"slots":[[]]})", "invalid length 0, expected struct PlannedSlot with 4 elements"},
      {R"({"slots":[],"music":[[0]]})",
       "invalid length 1, expected struct PlannedMusic with 3 elements"},
      {R"({"slots":[{"clip_idx":0,"treatment":{"zoom":[1,1.2,0.5]}}]})",
       "invalid length 3, expected struct ZoomTreatment with 4 elements"},
      {"[]", "invalid length 0, expected struct PlannedCombination with 4 elements"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome<PlannedCombination>(row.json), row.expected);
  }

  auto zoom = read_ok<ZoomTreatment>("[1.0,1.2,0.5,0.5]");
  // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so
  // without them the commas in the initializer would split this into more macro arguments.
  EXPECT_EQ(zoom, (ZoomTreatment{1.0, 1.2, 0.5, 0.5}));
  auto music = read_ok<PlannedMusic>(R"({"group_idx":1,"track":"a.mp3"})");
  EXPECT_FALSE(music.start);
  // An explicit start of 0 is kept as a present value, distinct from the empty one just above. The
  // integer 0 is also accepted for a floating point field, though 1.0 is refused for an integer
  // one.
  EXPECT_EQ(read_ok<PlannedMusic>(R"({"group_idx":1,"track":"a.mp3","start":0})").start, 0.0);
  // Both spellings of an enum value may be mixed in one list, and the integer 3 in
  // `transition_secs` reads as 3.0.
  auto joins = read_ok<PlannedCombination>(
      R"({"slots":[],"transitions":["dip_black",{"push":null}],"transition_secs":[0.5,3]})");
  EXPECT_EQ(joins.transitions,
            (std::vector<TransitionKind>{TransitionKind::dip_black, TransitionKind::push}));
  EXPECT_EQ(joins.transition_secs, (std::vector<double>{0.5, 3.0}));
}

TEST(Plan, TreatmentWrittenForm) {
  // One changed field is enough to end neutrality. The written form still lists all five keys,
  // with the missing zoom as null, so readers of the output see the full set whatever the
  // treatment holds.
  SlotTreatment mirror_only;
  mirror_only.mirror = true;
  EXPECT_FALSE(is_neutral(mirror_only));
  EXPECT_EQ(
      support::json::write(mirror_only),
      R"({"zoom":null,"mirror":true,"pitch_semitones":0.0,"caption_offset_y":0.0,"caption_scale":1.0})");
  SlotTreatment zoomed;
  zoomed.zoom = ZoomTreatment{1.0, 1.25, 0.5, 0.0};
  EXPECT_EQ(
      support::json::write(zoomed),
      R"({"zoom":{"from":1.0,"to":1.25,"x":0.5,"y":0.0},"mirror":false,"pitch_semitones":0.0,"caption_offset_y":0.0,"caption_scale":1.0})");
  EXPECT_EQ(support::json::write(TransitionKind::zoom_through), R"("zoom_through")");
}

TEST(Plan, Neutrality) {
  struct Row {
    SlotTreatment t;
    bool neutral;
  };
  // The comparison is exact, with no tolerance: a caption scale of 1.0000001 or a pitch of 0.001
  // already counts as a change. Negative zero compares equal to zero, so the last row stays
  // neutral.
  const Row rows[] = {
      {SlotTreatment{}, true},
      {SlotTreatment{ZoomTreatment{1, 1, 0.5, 0.5}, false, 0, 0, 1},
       false},  // a zoom, even a still one
      {SlotTreatment{std::nullopt, true, 0, 0, 1}, false},
      {SlotTreatment{std::nullopt, false, 0.001, 0, 1}, false},
      {SlotTreatment{std::nullopt, false, 0, -0.5, 1}, false},
      {SlotTreatment{std::nullopt, false, 0, 0, 1.0000001}, false},
      {SlotTreatment{std::nullopt, false, -0.0, -0.0, 1}, true},
  };
  // The row number goes into the failure message because the true or false result alone wouldn't
  // tell which treatment failed.
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(is_neutral(rows[i].t), rows[i].neutral) << "row " << i;
}

TEST(Plan, CsvLabels) {
  // These labels are separate from the JSON names and can't be derived from them by replacing
  // underscores: `cut` becomes "hard cut" and `dip_black` becomes "dip to black". A new kind needs
  // a label as well as a JSON name.
  const std::pair<TransitionKind, const char*> rows[] = {
      {TransitionKind::cut, "hard cut"},
      {TransitionKind::crossfade, "crossfade"},
      {TransitionKind::dip_black, "dip to black"},
      {TransitionKind::dip_white, "dip to white"},
      {TransitionKind::slide, "slide"},
      {TransitionKind::wipe, "wipe"},
      {TransitionKind::zoom_through, "zoom through"},
      {TransitionKind::blur, "blur"},
      {TransitionKind::push, "push"},
  };
  for (auto [kind, label] : rows) EXPECT_EQ(csv_label(kind), label);
}

TEST(Results, RecordWithoutOptionalKeys) {
  // A null treatment is accepted here, unlike in a planned slot, because a result's treatment is
  // optional: the record can say that none was stored.
  const char* text =
      R"({"filename":"v1.mp4","filepath":"/out/v1.mp4","sections":[{"section_name":"Hook",)"
      R"("clip_display_name":"A","clip_path":"a.mp4","treatment":null}]})";
  auto rec = read_ok<CombinationRecord>(text);
  EXPECT_FALSE(rec.total_duration_sec);
  EXPECT_FALSE(rec.generated_at);
  EXPECT_TRUE(rec.transitions.empty());
  EXPECT_TRUE(rec.transition_secs.empty());
  EXPECT_TRUE(rec.music.empty());
  ASSERT_EQ(rec.sections.size(), 1u);
  EXPECT_FALSE(rec.sections[0].treatment);
  // The output has more keys than the input: fields that were absent are written as null or as an
  // empty list, so writing a record that was read need not give the original text back.
  EXPECT_EQ(
      support::json::write(rec),
      R"({"filename":"v1.mp4","filepath":"/out/v1.mp4","sections":[{"section_name":"Hook","clip_display_name":"A",)"
      R"("clip_path":"a.mp4","variant_name":null,"section_variant_name":null,"treatment":null}],)"
      R"("total_duration_sec":null,"generated_at":null,"transitions":[],"transition_secs":[],"music":[]})");

  // Once a treatment object is present, keys missing from it take the neutral values, here a pitch
  // of 0 and a caption scale of 1, instead of making the treatment empty.
  auto pair = read_ok<SectionClipPair>(
      R"({"section_name":"s","clip_display_name":"c","clip_path":"p","treatment":{"mirror":true}})");
  ASSERT_TRUE(pair.treatment);
  EXPECT_TRUE(pair.treatment->mirror);
  EXPECT_FALSE(pair.treatment->zoom);
  EXPECT_EQ(pair.treatment->pitch_semitones, 0.0);
  EXPECT_EQ(pair.treatment->caption_scale, 1.0);

  struct Row {
    const char* json;
    const char* expected;
  };
  const Row rows[] = {
      {R"({"filepath":"p","sections":[]})", "missing field `filename`"},
      {R"({"filename":"f","filepath":"p","sections":[{"section_name":"s","clip_path":"p"}]})",
       "missing field `clip_display_name`"},
      {R"({"filename":"f","filepath":"p","sections":[],"music":[{"group":"g"}]})",
       "missing field `track`"},
      {R"({"filename":"f","filepath":"p","sections":[],"transitions":["fade"]})",
       "unknown variant `fade`, expected one of `cut`, `crossfade`, `dip_black`, `dip_white`, "
       "`slide`, `wipe`, `zoom_through`, `blur`, `push`"},
      {R"({"filename":"f","filepath":"p","sections":[["s","c"]]})",
       "invalid length 2, expected struct SectionClipPair with 6 elements"},
      {R"({"filename":"f","filepath":"p","sections":[],"music":[["g"]]})",
       "invalid length 1, expected struct MusicRecord with 4 elements"},
      {R"({"filename":"f","filepath":"p","sections":[],"music":[["g","t",null,null,null]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"filename":"f","filepath":"p","sections":7})",
       "invalid type: integer `7`, expected a sequence"},
      {R"({"filename":"f","filepath":"p","sections":[],"music":["g"]})",
       "invalid type: string \"g\", expected struct MusicRecord"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // Each row is wrapped in brackets and read as a list of records. The expected messages are
    // those of the faulty record itself, with no list position or path added.
    EXPECT_EQ(outcome<std::vector<CombinationRecord>>(std::string("[") + row.json + "]"),
              row.expected);
  }
}

TEST(Results, HundredthsRoundHalfAwayFromZero) {
  // Ties are what separate the rounding rules. 1.125 x 100 is exactly 112.5 and must go to 113,
  // where rounding half to even would give 112; -112.5 must go to -113, where adding a half and
  // taking the floor would give -112.
  const std::pair<double, double> rows[] = {
      {1.234, 1.23},
      {1.125, 1.13},
      {1.005, 1.0},
      {-1.125, -1.13},
      {0.0, 0.0},
      // The rule works on the double product: 2.675 is below 2.675 in binary,
      // yet 2.675 x 100 rounds to exactly 267.5; 0.285 x 100 to 28.499999999999996.
      {2.675, 2.68},
      {59.995, 60.0},
      {0.285, 0.28},
      {1.255, 1.25},
      {0.125, 0.13},
      {12.0, 12.0},
  };
  // EXPECT_EQ compares doubles without tolerance, so the result must be the very double that the
  // literal on the right stands for.
  for (auto [in, out] : rows) EXPECT_EQ(round_hundredths(in), out) << in;
}

TEST(Results, PayloadsAndProbeFacts) {
  EXPECT_EQ(support::json::write(ProgressPayload{4, 10, ""}),
            R"({"current":4,"total":10,"current_file":""})");
  // The counts are written as given and not derived from the lists: six failures stand beside five
  // messages, and two generated beside an empty record list. Here 2 generated, 6 failed and 2
  // remaining make up the total of 10.
  CompletePayload done{2, 10, "/out", true, {}, 6, {"e1", "e2", "e3", "e4", "e5"}, 2};
  EXPECT_EQ(
      support::json::write(done),
      R"({"total_generated":2,"total_combinations":10,"output_dir":"/out","cancelled":true,"records":[],)"
      R"("failed_count":6,"errors":["e1","e2","e3","e4","e5"],"remaining_count":2})");
  // Written directly, a record keeps its declaration order, which the first text below fixes; the
  // second shows what the detour through a general value does to it.
  ClipInfo info{"/m/a.mp4", 3.0, 360, 640, 29.97, "h264", true};
  EXPECT_EQ(
      support::json::write(info),
      R"({"path":"/m/a.mp4","duration_secs":3.0,"width":360,"height":640,"fps":29.97,"codec":"h264","has_audio":true})");
  // As a general value the keys come out in byte order.
  EXPECT_EQ(
      support::json::write_value(support::json::to_value(info)),
      R"({"codec":"h264","duration_secs":3.0,"fps":29.97,"has_audio":true,"height":640,"path":"/m/a.mp4","width":360})");
  AudioInfo audio{"b.m4a", 0.0, "unknown", 44100, 2};
  EXPECT_EQ(
      support::json::write(audio),
      R"({"path":"b.m4a","duration_secs":0.0,"codec":"unknown","sample_rate":44100,"channels":2})");
}

// ---------------------------------------------------------------- round trips

TextLayer sample_layer() {
  TextLayer l;
  l.id = "layer-1";
  // Mixes what a string writer has to treat differently: quotes and a newline that need escaping,
  // accented letters and a euro sign, and a character of four UTF-8 bytes given as raw escapes.
  l.text = "Ação \"now\"\n€5 \xF0\x9F\x8E\xAC";
  l.font = OverlayFont::system;
  l.weight = 850;
  l.align = OverlayAlign::right;
  l.size = 72.5;
  l.x = 12.25;
  l.y = 88.0;
  l.rotation = -7.5;
  l.color = "#1a2B3c";
  // 0.1 has no exact binary form, so it returns unchanged only if enough digits are written. The
  // tracking value below adds a small negative number that may need an exponent.
  l.opacity = 0.1;
  l.tracking = -1e-7;
  l.shadow = true;
  l.stroke = true;
  l.box = false;
  l.system_font = SystemFontFamily{"Inter", "Inter", {"/f/Inter.ttf"}, {100, 400, 900}, 1.21};
  return l;
}

GenerateConfig sample_job() {
  GenerateConfig job;
  // The second layer is left at its defaults, so one list carries both a filled and an untouched
  // record.
  TextVariant variant{"v1", "Bold", {sample_layer(), TextLayer{}}};
  // These records are filled by position, so the values follow the declaration order of their
  // fields. The two clips cover both states of the trims, set and empty, and volumes of 250 and 0.
  Clip a{"/clips/a.mp4", "A", 0.5, 12.75, {variant}, 250};
  Clip b{"/clips/b.mp4", "B", std::nullopt, std::nullopt, {}, 0};
  // This sound has a negative offset and both optional fields set; the next one leaves both empty
  // and uses whole numbers, so each state passes through the same list.
  SectionSound whoosh{"/s/w.wav", -0.25, 1.5, 2.0, 150, 40, 60, 0.1, 5.5, 1, SoundMono::left};
  SectionSound plain{"/s/p.wav", 0, 0, 1, 100, 100, 100, 0, 0, std::nullopt, std::nullopt};
  job.sections = {Section{"s1", "Hook", {a, b}, {variant}, {whoosh, plain}},
                  Section{"s2", "Body", {b}, {}, {}}};
  job.output_dir = "/out/run 1";
  job.naming_pattern = "{sections}_{variant}_{index}";
  job.target_width = 1080;
  // The largest u32. The group below goes up to the largest u64, 18446744073709551615, which a
  // double can't hold: a route through floating point would change it to the next power of two.
  job.target_height = 4294967295u;
  job.scale_mode = ScaleMode::cover;
  job.thumbnail_path = "/c/cover.png";
  job.audio_groups = {AudioGroup{"Music",
                                 0,
                                 18446744073709551615ull,
                                 {"/m/a.mp3", "/m/b.mp3"},
                                 80,
                                 20,
                                 true,
                                 1.5,
                                 true,
                                 false}};
  // The second image is an empty string, which must come back as an entry with an empty value and
  // not vanish from the map.
  job.overlay_images = {{"s0_c0_v0_sx", "iVBORw0KGgo="}, {"s0_c1_vx_sx", ""}};
  job.hardware_acceleration = false;
  PlannedCombination combo;
  // The two slots swap which variant index is set, 0 in one and 3 in the other, so exchanged
  // fields or a 0 taken for empty would make the comparison fail.
  combo.slots = {PlannedSlot{1, 0, std::nullopt,
                             SlotTreatment{ZoomTreatment{1.0, 1.5, 0.0, 1.0}, true, -6, 20, 0.7}},
                 PlannedSlot{0, std::nullopt, 3, SlotTreatment{}}};
  combo.transitions = {TransitionKind::dip_white};
  combo.transition_secs = {0.333};
  combo.music = {PlannedMusic{0, "/m/b.mp3", 0.75}, PlannedMusic{0, "/m/a.mp3", std::nullopt}};
  // The plan ends with a combination that has nothing in it, which must survive as an element of
  // its own; the empty caption track below does the same for a map.
  job.plan = {combo, PlannedCombination{}};
  job.transition_secs = 0.5;
  job.caption_tracks = {
      {"s0_c0", CaptionTrack{{CaptionFrame{"iVBO", 0.0, 1.25}, CaptionFrame{"QUJD", 1.25, 2.0}}}},
      {"s1_c0", CaptionTrack{}}};
  job.caption_blank = "iVBORw0K";
  job.render_from = 4;
  job.render_until = 8;
  return job;
}

CompletePayload sample_complete() {
  // The two pairs are opposites: the first has a variant name and a treatment but no section
  // variant name, the second the reverse. Each optional field is thus written once with a value
  // and once as null.
  SectionClipPair first{"Hook", "A",          "/clips/a.mp4",
                        "Bold", std::nullopt, SlotTreatment{std::nullopt, true, 0, 0, 1}};
  SectionClipPair second{"Body", "B", "/clips/b.mp4", std::nullopt, "Caps", std::nullopt};
  CombinationRecord full{"v1.mp4",
                         "/out/v1.mp4",
                         {first, second},
                         12.345678,
                         "2026-12-21T14:52:33.123+00:00",
                         {TransitionKind::crossfade},
                         {0.5},
                         {MusicRecord{"Music", "b.mp3", 0.0, 0.13}}};
  // The counterpart of the full record: its optional fields are empty and its lists have no
  // elements.
  CombinationRecord bare{"v2.mp4", "/out/v2.mp4", {}, std::nullopt, std::nullopt, {}, {}, {}};
  return CompletePayload{2, 10, "/out", false, {full, bare}, 1, {"Render failed: x"}, 3};
}

template <class T>
void expect_round_trip(const T& value) {
  // Writes the value, reads it back and compares both the records and a second writing of the
  // text. T needs equality, and values that can't survive JSON don't belong here: NaN is written
  // as null and isn't even equal to itself.
  const std::string text = support::json::write(value);
  auto back = support::json::read_text<T>(text);
  // On failure ASSERT returns from this function, so the result is never dereferenced without a
  // value. It ends only this helper; the calling test goes on with its next record.
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << text;
  EXPECT_EQ(*back, value) << text;
  EXPECT_EQ(support::json::write(*back), text);
  // Through a general value (keys re-ordered) the record reads back the same.
  auto via_value = support::json::read<T>(support::json::to_value(value));
  ASSERT_TRUE(via_value.ok()) << via_value.error();
  EXPECT_EQ(*via_value, value);
}

TEST(RoundTrip, EveryRecord) {
  const GenerateConfig job = sample_job();
  expect_round_trip(job);
  expect_round_trip(GenerateConfig{});
  // The nested records were already covered within the whole job. Checking them one by one makes
  // each a top-level value and narrows a failure down to the record that caused it.
  expect_round_trip(job.sections[0]);
  expect_round_trip(job.sections[0].clips[0]);
  expect_round_trip(job.sections[0].clips[1]);
  expect_round_trip(job.sections[0].sounds[0]);
  expect_round_trip(job.sections[0].sounds[1]);
  expect_round_trip(job.audio_groups[0]);
  expect_round_trip(job.caption_tracks.at("s0_c0"));
  expect_round_trip(job.caption_tracks.at("s0_c0").frames[0]);
  expect_round_trip(job.sections[0].text_variants[0]);
  expect_round_trip(sample_layer());
  expect_round_trip(TextLayer{});
  // The layer is a temporary that lives until the end of this statement, so the reference into it
  // stays valid during the call. Dereferencing relies on sample_layer setting the font family.
  expect_round_trip(*sample_layer().system_font);
  expect_round_trip(job.plan[0]);
  expect_round_trip(job.plan[0].slots[0]);
  expect_round_trip(job.plan[0].slots[0].treatment);
  expect_round_trip(*job.plan[0].slots[0].treatment.zoom);
  expect_round_trip(job.plan[0].music[0]);
  expect_round_trip(job.plan[0].music[1]);
  const CompletePayload done = sample_complete();
  expect_round_trip(done);
  expect_round_trip(done.records[0]);
  expect_round_trip(done.records[1]);
  expect_round_trip(done.records[0].sections[0]);
  expect_round_trip(done.records[0].sections[1]);
  expect_round_trip(done.records[0].music[0]);
  expect_round_trip(ProgressPayload{5, 10, "Hook_Bold_5.mp4"});
  // 1.5e-7 here and 1e21 in the next line are far from ordinary durations; they exercise very
  // small and very large numbers in the writer and reader.
  expect_round_trip(ClipInfo{"/a.mov", 1.5e-7, 3840, 2160, 59.94, "hevc", false});
  expect_round_trip(AudioInfo{"/a.wav", 1e21, "pcm_s16le", 48000, 6});
  // Counts through the enum by number, which relies on the kinds running from 0 without gaps and
  // on `push` being the last. A kind declared after it would be skipped here until the bound is
  // moved.
  for (int k = 0; k <= static_cast<int>(TransitionKind::push); ++k)
    expect_round_trip(std::vector<TransitionKind>{static_cast<TransitionKind>(k)});
}

TEST(RoundTrip, ArrayFormReadsWhatTheObjectFormHolds) {
  // Each value of a written record, in declaration order, read back as the array form.
  const GenerateConfig job = sample_job();
  // Only the job itself is turned into an array; the sections, groups and plans inside it remain
  // objects, so this also shows the two forms nested in each other.
  const auto object = support::json::to_value(job);
  support::json::Value array = support::json::Value::array();
  // The keys are spelled out because the general value would yield them in byte order, while the
  // array form goes by position. A field added to the job or moved within it must be changed here
  // too, or values end up in the wrong place.
  for (const char* key :
       {"sections", "output_dir", "naming_pattern", "target_width", "target_height", "scale_mode",
        "thumbnail_path", "audio_groups", "overlay_images", "hardware_acceleration", "plan",
        "transition_secs", "caption_tracks", "caption_blank", "render_from", "render_until"})
    array.push_back(object.at(key));
  auto back = support::json::read<GenerateConfig>(array);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, job);
}

TEST(RoundTrip, NonFiniteNumbersAreWrittenAsNull) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // JSON has no notation for infinity or NaN, so both become null, even for fields that aren't
  // optional.
  ClipInfo info{"x", inf, 1, 1, std::nan(""), "h264", false};
  EXPECT_EQ(
      support::json::write(info),
      R"({"path":"x","duration_secs":null,"width":1,"height":1,"fps":null,"codec":"h264","has_audio":false})");
  // Negative infinity and an empty optional give the same null, so the text no longer tells them
  // apart and the original value can't be recovered from it.
  MusicRecord music{"g", "t", -inf, std::nullopt};
  EXPECT_EQ(support::json::write(music),
            R"({"group":"g","track":"t","in_sec":null,"start_sec":null})");
  // Converting to a general value first must give the same nulls as writing directly; only the key
  // order differs.
  EXPECT_EQ(
      support::json::write_value(support::json::to_value(info)),
      R"({"codec":"h264","duration_secs":null,"fps":null,"has_audio":false,"height":1,"path":"x","width":1})");
}

}  // namespace
