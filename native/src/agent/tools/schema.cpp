// The schema building blocks. Built in code, so that the tests can hold the
// catalogue's shared pieces against one definition of each.
#include "agent/tools/tools.hpp"

namespace agent::tools {

namespace {

// Starts a fresh schema holding nothing but its "type". The three helpers below add their keys to
// this value, so a property built by any of them carries a type.
Value type(std::string_view name) {
  Value v = Value::object();
  v["type"] = name;
  return v;
}

Value described(std::string_view name, std::string_view description) {
  Value v = type(name);
  v["description"] = description;
  return v;
}

// Copies the allowed values into "enum" in the order given. They may be texts or numbers, but
// should fit the type in `name`, because nothing here compares the two.
Value one_of(std::string_view name, std::initializer_list<Value> values) {
  Value v = type(name);
  v["enum"] = Value::array();
  for (const Value& e : values) v["enum"].push_back(e);
  return v;
}

// A bound passed as nullopt leaves its key out, which keeps that side open: `nth` gets "minimum" 1
// and no "maximum". JSON Schema counts both limits as allowed values.
Value bounded(std::string_view name, std::optional<Value> minimum, std::optional<Value> maximum) {
  Value v = type(name);
  if (minimum) v["minimum"] = *minimum;
  if (maximum) v["maximum"] = *maximum;
  return v;
}

}  // namespace

// A closed object: an argument that isn't in `properties` doesn't fit the schema. The names in
// `required` aren't compared with `properties`, so the caller keeps them in step. An empty list
// still writes "required" as an empty array, which keeps the four keys the same for every tool.
Value obj(Value properties, const std::vector<std::string>& required) {
  Value v = Value::object();
  v["type"] = "object";
  v["properties"] = std::move(properties);
  v["required"] = Value::array();
  for (const std::string& name : required) v["required"].push_back(name);
  v["additionalProperties"] = false;
  return v;
}

Value none() { return obj(Value::object(), {}); }

// Unlike obj(), this leaves out "additionalProperties", and "section" is the one required key. The
// rule of exactly one way to name the stretch stands only in the description. resolve_part tests
// start+end, take, sentences and from_text in that order and uses the first that fits.
Value part_schema() {
  Value props = Value::object();
  props["section"] =
      described("string", "Section id or name. A name that doesn't exist yet makes a new section.");
  props["start"] = type("number");
  props["end"] = type("number");
  props["take"] = described("string", "Take id, e.g. \"t3\".");
  props["from_text"] = described("string", "Words the part starts with, as spoken.");
  props["to_text"] = described(
      "string", "Words the part ends with. Without it the part runs to the end of the sentence.");
  // Counts from 1, as spoken() does when it picks the hit: nth 1 is the first occurrence.
  props["nth"] = bounded("integer", Value(1), std::nullopt);
  props["nth"]["description"] = "Which occurrence of from_text, when it is said more than once.";
  props["sentences"] = described(
      "array", "Sentence ids, e.g. [\"s4\", \"s5\"]: the part spans the first to the last.");
  props["sentences"]["items"] = type("string");

  Value v = Value::object();
  v["type"] = "object";
  v["description"] =
      "One clip to cut from the recording. Give `section` plus exactly one of: start+end "
      "(seconds), take (a take id from analyze_media), from_text (+ optional to_text, nth), or "
      "sentences (sentence ids).";
  v["properties"] = std::move(props);
  v["required"] = Value::array({"section"});
  return v;
}

Value layer_schema() {
  Value props = Value::object();
  props["text"] = type("string");
  props["preset"] =
      one_of("string", {"hook_top", "hook_box", "lower_third", "price_badge", "cta_bottom"});
  props["x"] = type("number");
  props["y"] = type("number");
  props["size"] = type("number");
  props["color"] = type("string");
  props["font"] = one_of("string", {"grotesk", "mono", "serif", "sans"});
  props["weight"] = one_of("integer", {400, 500, 700});
  props["align"] = one_of("string", {"left", "center", "right"});
  props["rotation"] = type("number");
  props["opacity"] = type("number");
  props["tracking"] = type("number");
  props["shadow"] = type("boolean");
  props["stroke"] = type("boolean");
  props["box"] = type("boolean");
  props["place"] = one_of("string", {"safe"});
  props["place"]["description"] =
      "Move to the nearest strip free of faces and on-screen text (macOS).";
  props["wrap"] = described("boolean", "false keeps a long line on one line.");

  Value v = Value::object();
  v["type"] = "object";
  v["description"] = "One line of text. `preset` gives a ready look; fields after it override.";
  v["properties"] = std::move(props);
  v["required"] = Value::array({"text"});
  return v;
}

// Answers the bare property map, not a whole schema, so the caller wraps it and chooses the
// required names. The keys up to `captions_mode` are shared by both tools.
Value sound_props(bool for_add) {
  Value p = Value::object();
  p["name"] = type("string");
  p["offset"] = bounded("number", Value(0), std::nullopt);
  p["in"] = bounded("number", Value(0), std::nullopt);
  p["duration"] = type("number");
  // In percent terms the sound itself may go up to 150, while the music and clip levels below stop
  // at 100.
  p["volume"] = bounded("number", Value(0), Value(150));
  p["music_volume"] = bounded("number", Value(0), Value(100));
  p["clip_volume"] = bounded("number", Value(0), Value(100));
  p["fade_in"] = one_of("number", {0, 0.2, 0.5});
  p["fade_out"] = one_of("number", {0, 0.2, 0.5});
  // Built by hand because type() takes a single name, and this key accepts a string or null.
  p["only_clip"] = Value::object();
  p["only_clip"]["type"] = Value::array({"string", "null"});
  p["captions_mode"] = one_of("string", {"auto", "always", "never"});
  // Adding names the section, file and kind of a new sound; updating names an existing one through
  // `sound`.
  if (for_add) {
    p["section"] = type("string");
    p["path"] = type("string");
    p["kind"] = one_of("string", {"file", "recording"});
  } else {
    p["sound"] = type("string");
  }
  return p;
}

}  // namespace agent::tools
