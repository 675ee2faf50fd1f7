// The tool catalogue as assistants see it: rows, names, schemas and their exact
// JSON forms, checked against the golden "tools/list" result.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/tools/tools.hpp"
#include "common/fixture.hpp"
#include "support/json.hpp"

namespace {

using agent::tools::Value;
namespace tools = agent::tools;
using support::json::write_value;

// An unknown name is recorded as a failure and gives a null value, so the caller's next at()
// throws instead of going through a null pointer.
Value row_schema(std::string_view name) {
  const tools::Def* def = tools::find(name);
  if (!def) {
    ADD_FAILURE() << "no row " << name;
    return Value();
  }
  return def->schema();
}

// The schema text at a JSON pointer inside one row's input schema.
std::string schema_text(std::string_view name, const std::string& pointer) {
  // at() throws when the pointer leads nowhere, so a misspelt pointer fails the test rather than
  // giving "null". The pointer may end at a single value: /properties/parts/minItems gives the
  // text 1.
  return write_value(row_schema(name).at(Value::json_pointer(pointer)));
}

// EXPECT is used because ASSERT returns without a value, which a function returning a Value can't
// do. A text that doesn't parse gives a null value after the failure is recorded.
Value parsed_catalogue() {
  auto doc = support::json::parse(tools::catalogue_text());
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc ? doc->value : Value();
}

TEST(Catalogue, DataFilePassesItsCheck) {
  auto rows = parsed_catalogue();
  auto ok = tools::check_catalogue(rows, tools::kRows);
  EXPECT_TRUE(ok.ok()) << ok.error();
  // The written-out 52 is a second check beside kRows: changing the table and the constant
  // together still fails here until this number is changed as well.
  EXPECT_EQ(tools::defs().size(), 52u);
}

// Each case breaks one rule in a copy of the sound table and expects the exact message. Rows count
// from 0, so r[5] is reported as row 5; giving it the name of row 0, get_state, makes the
// duplicate. Messages about a row's own keys carry the number without the name.
TEST(Catalogue, CheckRefusesBrokenTables) {
  const Value sound = parsed_catalogue();
  struct Case {
    const char* what;
    // Changes the copy in place; one change per case keeps the expected message unambiguous.
    std::function<void(Value&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a row less", [](Value& r) { r.erase(r.size() - 1); }, "51 rows instead of 52"},
      {"a name twice", [](Value& r) { r[5]["name"] = "get_state"; },
       "row 5 (get_state): the name is used twice"},
      {"a missing key", [](Value& r) { r[3].erase("runs"); },
       "row 3 must have exactly description, inputSchema, name and runs"},
      {"an extra key", [](Value& r) { r[3]["forwarded"] = true; },
       "row 3 must have exactly description, inputSchema, name and runs"},
      {"open schema", [](Value& r) { r[11]["inputSchema"]["additionalProperties"] = true; },
       "row 11 (probe): inputSchema additionalProperties is not false"},
      {"schema without required", [](Value& r) { r[0]["inputSchema"].erase("required"); },
       "row 0 (get_state): inputSchema must have exactly additionalProperties, properties, "
       "required and type"},
      {"a required name without property",
       [](Value& r) { r[11]["inputSchema"]["required"].push_back("times"); },
       "row 11 (probe): a required name is not a property"},
      {"unknown place", [](Value& r) { r[1]["runs"] = "browser"; },
       "row 1 (list_projects): runs is neither \"window\" nor \"native\""},
      {"empty description", [](Value& r) { r[2]["description"] = ""; },
       "row 2 (open_project): description is not a text"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, so that the damage of one doesn't carry over into the next.
    Value rows = sound;
    c.spoil(rows);
    auto ok = tools::check_catalogue(rows, tools::kRows);
    ASSERT_FALSE(ok.ok()) << c.what;
    EXPECT_EQ(ok.error(), c.message) << c.what;
  }
}

TEST(Catalogue, RowsInOrderWithWhereTheyRun) {
  // The order is part of the contract: other tests here reach probe as row 11, and the golden list
  // depends on it too. Moving a row means changing these positions and the golden file together.
  auto defs = tools::defs();
  ASSERT_EQ(defs.size(), 52u);
  EXPECT_EQ(defs.front().name, "get_state");
  EXPECT_EQ(defs.back().name, "cancel_render");
  EXPECT_EQ(defs[11].name, "probe");
  EXPECT_EQ(defs[46].name, "apply_recipe");
  // The names of the rows that aren't forwarded to the window, in table order. The 11 listed here
  // and the 41 forwarded ones make up the 52.
  std::vector<std::string> native;
  for (const auto& d : defs)
    if (!d.forwarded) native.emplace_back(d.name);
  EXPECT_EQ(native, (std::vector<std::string>{
                        "probe", "analyze_media", "analyze_music", "get_frames", "propose_split",
                        "split_recording", "set_text_variants", "synthesize_voiceover",
                        "render_preview_frame", "lint_project", "apply_recipe"}));
  EXPECT_EQ(defs.size() - native.size(), 41u);
  for (const auto& d : defs) {
    // Both limits are reached: undo has 4 letters and synthesize_voiceover has 20.
    EXPECT_GE(d.name.size(), 4u) << d.name;
    EXPECT_LE(d.name.size(), 20u) << d.name;
    // npos means that no character outside a to z and the underscore was found.
    EXPECT_EQ(d.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    EXPECT_GE(d.description.size(), 18u) << d.name;
  }
}

TEST(Catalogue, ExistsComparesWholeNamesExactly) {
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {{"probe", true},         {"Probe", false},    {"probe ", false},
               {" probe", false},       {"", false},         {"prob", false},
               {"cancel_render", true}, {"get_state", true}, {"GET_STATE", false}};
  // The quotes in the message make a leading or trailing space visible.
  for (const auto& c : cases) EXPECT_EQ(tools::exists(c.name), c.exists) << '"' << c.name << '"';
}

TEST(Catalogue, ListMatchesTheGoldenResultByteForByte) {
  Value result = Value::object();
  result["tools"] = tools::definitions();
  // Built from the source folder, so the test doesn't depend on the directory it is started in.
  const std::string golden = test_common::read_file(std::filesystem::path(MONTAVO_SOURCE_DIR) /
                                                    "native/tests/tools/golden/tools_list.json");
  ASSERT_FALSE(golden.empty());
  // The golden file ends in a line break and the written JSON doesn't, hence the added one. A
  // change to any name, description or schema needs the golden file changed with it.
  EXPECT_EQ(support::json::write_pretty(result) + "\n", golden);
}

TEST(Catalogue, EntriesHoldThreeKeysAndFreshSchemas) {
  // Both listings are taken before the change below, so that the second can show whether they
  // share anything.
  auto first = tools::definitions();
  auto second = tools::definitions();
  ASSERT_EQ(first.size(), 52u);
  for (const Value& e : first) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : e.items()) keys.push_back(k);
    // The data rows have a fourth key, runs, which must not appear in what assistants are given.
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"}));
  }
  // Changing one listing's schema leaves the catalogue and the next listing alone.
  first[11]["inputSchema"]["properties"]["path"]["type"] = "number";
  // An earlier listing and one made after the change are both checked: the first would show a
  // schema shared between listings, the second a change that went through to the catalogue.
  EXPECT_EQ(second[11]["inputSchema"]["properties"]["path"]["type"], "string");
  EXPECT_EQ(tools::definitions()[11]["inputSchema"]["properties"]["path"]["type"], "string");

  // Two rows sharing the path-only input: equal, and separate values.
  Value probe = row_schema("probe");
  Value music = row_schema("analyze_music");
  EXPECT_EQ(write_value(probe), write_value(music));
  // The same check for schema(): a name added to probe's list must not turn up in analyze_music,
  // although both rows have equal schemas.
  probe["required"].push_back("x");
  EXPECT_EQ(
      write_value(row_schema("analyze_music")),
      R"({"additionalProperties":false,"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})");
}

TEST(Catalogue, NonAsciiDescriptionsStayUtf8) {
  EXPECT_NE(tools::find("analyze_media")->description.find("s2\u2026"), std::string_view::npos);
  EXPECT_NE(tools::find("set_section")->description.find("section \u00d7 clip"),
            std::string_view::npos);
  EXPECT_NE(tools::find("set_audio_group")->description.find("(from \u2192 to)"),
            std::string_view::npos);
  Value result = Value::object();
  result["tools"] = tools::definitions();
  const std::string text = write_value(result);
  EXPECT_NE(text.find("\u2192"), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  // The literal quotes inside descriptions are the texts' own.
  EXPECT_NE(tools::find("propose_split")->description.find("(\"Hook one\", \"Ending two\")"),
            std::string_view::npos);
}

TEST(Schemas, NoneRowsAndTheBuilders) {
  const std::string none_text =
      R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})";
  EXPECT_EQ(write_value(tools::none()), none_text);
  // Two calls must give separate values: a property added to a must not show in b.
  Value a = tools::none(), b = tools::none();
  a["properties"]["x"] = Value::object();
  EXPECT_EQ(write_value(b), none_text);

  // Finds the tools without inputs by their schema text rather than by a flag, so a row that
  // leaves out an empty properties or required doesn't count. A tool that gains an argument has to
  // leave this list.
  std::vector<std::string> none_rows;
  for (const auto& d : tools::defs())
    if (write_value(d.schema()) == none_text) none_rows.emplace_back(d.name);
  EXPECT_EQ(none_rows, (std::vector<std::string>{
                           "list_projects", "save_project", "undo", "redo", "overlay_presets",
                           "captions_setup", "caption_status", "reshuffle", "lint_project",
                           "export_recipe", "estimate", "job_status", "cancel_render"}));

  Value props = Value::object();
  props["path"] = Value::object({{"type", "string"}});
  // obj adds the type and closes the object with additionalProperties false; the caller gives the
  // properties and the required names.
  EXPECT_EQ(
      write_value(tools::obj(props, {"path"})),
      R"({"additionalProperties":false,"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})");
  // The required names keep their given order.
  props["section"] = Value::object({{"type", "string"}});
  // required is an array, so its order is kept: section stays before path, as given.
  EXPECT_EQ(write_value(tools::obj(props, {"section", "path"})["required"]),
            R"(["section","path"])");
}

// The schemas are compared as text with the builders' results, so a part written out by hand in a
// row must follow each change of its builder.
TEST(Schemas, SharedPiecesAreIdenticalWhereTheyRepeat) {
  EXPECT_EQ(schema_text("split_recording", "/properties/parts/items"),
            write_value(tools::part_schema()));
  EXPECT_EQ(schema_text("set_text_variants", "/properties/variants/items/properties/layers/items"),
            write_value(tools::layer_schema()));
  // sound_props(true) gives the properties for adding a sound, sound_props(false) those for
  // updating one.
  EXPECT_EQ(schema_text("add_sound", "/properties"), write_value(tools::sound_props(true)));
  EXPECT_EQ(schema_text("update_sound", "/properties"), write_value(tools::sound_props(false)));
  EXPECT_EQ(schema_text("analyze_media", "/properties/script"),
            schema_text("propose_split", "/properties/script"));
  for (const char* name : {"import_project", "export_project", "probe", "analyze_music"})
    EXPECT_EQ(write_value(row_schema(name)), write_value(row_schema("probe"))) << name;
  EXPECT_EQ(write_value(row_schema("open_project")), write_value(row_schema("duplicate_project")));

  // The eleven common sound properties are the same for both forms.
  Value add = tools::sound_props(true), update = tools::sound_props(false);
  // These names belong to the add form alone; the update form has sound in their place, which
  // names the one to change.
  for (const char* only : {"section", "path", "kind"}) add.erase(only);
  update.erase("sound");
  EXPECT_EQ(add.size(), 11u);
  EXPECT_EQ(write_value(add), write_value(update));
}

TEST(Schemas, NumberFormsAndEnumsAsWritten) {
  struct Case {
    const char* tool;
    const char* pointer;
    // The exact JSON text, numbers included: a bound written 1 must not come out as 1.0.
    const char* text;
  } cases[] = {
      {"set_transition", "/properties/secs", R"({"maximum":1,"minimum":0.1,"type":"number"})"},
      {"render_one", "/properties/scale", R"({"maximum":1,"minimum":0.2,"type":"number"})"},
      {"get_frames", "/properties/times",
       R"({"items":{"type":"number"},"maxItems":12,"type":"array"})"},
      {"get_frames", "/properties/width", R"({"maximum":1080,"minimum":120,"type":"integer"})"},
      {"add_sound", "/properties/fade_in", R"({"enum":[0,0.2,0.5],"type":"number"})"},
      {"update_sound", "/properties/volume", R"({"maximum":150,"minimum":0,"type":"number"})"},
      {"update_clip", "/properties/clip_volume",
       R"({"maximum":200,"minimum":0,"type":["number","null"]})"},
      {"set_section", "/properties/clip_volume", R"({"maximum":200,"minimum":0,"type":"number"})"},
      {"list_combinations", "/properties/limit", R"({"maximum":100,"minimum":1,"type":"integer"})"},
      {"split_recording", "/properties/parts/minItems", "1"},
      {"split_recording", "/properties/parts/items/properties/nth/minimum", "1"},
      {"set_text_variants", "/properties/variants/items/properties/layers/items/properties/weight",
       R"({"enum":[400,500,700],"type":"integer"})"},
      {"set_uniqueness", "/properties/random_transitions/type", R"(["object","null"])"},
      {"set_caption_style", "/properties/outline/enum", R"(["none","thin","medium","thick"])"},
      {"set_audio_group", "/properties/fade_in/enum", R"(["off","short","long"])"},
      {"update_clip", "/properties/caption_source/enum", R"(["auto","clip","audio"])"},
      {"apply_recipe", "/properties/recipe", R"({"type":"object"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(schema_text(c.tool, c.pointer), c.text) << c.tool << c.pointer;
  // Integer bounds are JSON integers, decimal ones decimals.
  EXPECT_TRUE(
      row_schema("get_frames").at("properties").at("width").at("minimum").is_number_integer());
  // The type is asked for because a comparison wouldn't tell: 1 and 1.0 are equal as JSON values
  // and differ only in how they are stored and written. One schema can mix both, as secs does with
  // 0.1 and 1.
  EXPECT_TRUE(
      row_schema("set_transition").at("properties").at("secs").at("minimum").is_number_float());
  EXPECT_TRUE(
      row_schema("set_transition").at("properties").at("secs").at("maximum").is_number_integer());
  // The variant item object is open: no required list and no additionalProperties.
  Value item = row_schema("set_text_variants").at("properties").at("variants").at("items");
  std::vector<std::string> keys;
  for (const auto& [k, _] : item.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"properties", "type"}));
}

TEST(Schemas, TextsWithExactLengths) {
  const std::string script =
      row_schema("analyze_media").at("properties").at("script").at("description");
  // size() counts bytes, not characters: each of the two ellipses takes three.
  EXPECT_EQ(script.size(), 194u);
  std::size_t ellipses = 0;
  // Going on one byte after a match lands inside the ellipsis just found. Its remaining bytes
  // can't begin another, so none is counted twice.
  for (std::size_t at = script.find("\u2026"); at != std::string::npos;
       at = script.find("\u2026", at + 1))
    ++ellipses;
  EXPECT_EQ(ellipses, 2u);
  // Three ASCII dots in place of the single character would fail here.
  EXPECT_EQ(script.find("..."), std::string::npos);
  const std::string random =
      row_schema("set_uniqueness").at("properties").at("random_transitions").at("description");
  EXPECT_EQ(random.size(), 96u);
  // The shortest and the longest description (both ASCII, so bytes are characters).
  std::size_t shortest = 1000, longest = 0;
  // shortest starts at 1000, above even the longest description of 811 bytes, so the first row
  // replaces it.
  for (const auto& d : tools::defs()) {
    shortest = std::min(shortest, d.description.size());
    longest = std::max(longest, d.description.size());
  }
  // The row is pinned as well as the length, so a failure tells whether another description became
  // the shortest or this one was edited.
  EXPECT_EQ(shortest, tools::find("rename_section")->description.size());
  EXPECT_EQ(shortest, 18u);
  EXPECT_EQ(longest, tools::find("apply_recipe")->description.size());
  EXPECT_EQ(longest, 811u);
}

}  // namespace
