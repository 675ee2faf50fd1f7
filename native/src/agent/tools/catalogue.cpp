// The tool catalogue: the data file linked in as it is, parsed once.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "agent/tools/tools.hpp"

#ifndef MONTAVO_TOOLS_JSON
#error "MONTAVO_TOOLS_JSON must name the catalogue data file"
#endif

// Copies the data file's bytes into the read-only section at build time. The labels aren't global,
// so the declarations below must stay in the same source file as this block. The zero byte comes
// after the end label and isn't part of the text. The last directive returns to the previous
// section; without it, what the compiler emits next would land in .rodata.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "montavo_tools_json:\n"
    ".incbin \"" MONTAVO_TOOLS_JSON
    "\"\n"
    "montavo_tools_json_end:\n"
    ".byte 0\n"
    ".previous\n");
// Declared as arrays so that the names stand for the labels' addresses; a pointer would take the
// first bytes of the JSON as an address.
extern "C" const char montavo_tools_json[];
extern "C" const char montavo_tools_json_end[];

namespace agent::tools {

namespace {

// Owns the rows that the entries refer to, so rows must not change once defs is filled.
struct Catalogue {
  Value rows;  // the parsed file; every Def points into it
  std::vector<Def> defs;
};

// Ends the process, so catalogue() needs no failure path and its callers get a complete list.
[[noreturn]] void broken(const std::string& why) {
  std::fprintf(stderr, "montavo: the tool catalogue is broken: %s\n", why.c_str());
  std::abort();
}

// Parsed and checked on the first call; the static's initialisation runs once even when several
// threads arrive together.
const Catalogue& catalogue() {
  static const Catalogue instance = [] {
    Catalogue c;
    auto doc = support::json::parse(catalogue_text());
    if (!doc) broken(doc.error());
    c.rows = std::move(doc->value);
    // Must come before the loop: the reads there take for granted that the members exist and are
    // texts. It also leaves "native" as the one other value of runs, so comparing with "window"
    // settles the flag.
    if (auto ok = check_catalogue(c.rows, kRows); !ok) broken(ok.error());
    c.defs.reserve(c.rows.size());
    for (const Value& row : c.rows) {
      c.defs.push_back(Def{row.at("name").get_ref<const std::string&>(),
                           row.at("description").get_ref<const std::string&>(),
                           row.at("runs").get_ref<const std::string&>() == "window",
                           &row.at("inputSchema")});
    }
    return c;
  }();
  return instance;
}

}  // namespace

std::string_view catalogue_text() {
  return std::string_view(montavo_tools_json,
                          static_cast<std::size_t>(montavo_tools_json_end - montavo_tools_json));
}

// Stops at the first fault and names its row, counted from 0. The order matters, as later checks
// rely on the shapes proven by earlier ones.
support::Result<void> check_catalogue(const Value& rows, std::size_t expected_rows) {
  using support::fmt;
  if (!rows.is_array()) return support::error("the catalogue is not a list");
  if (rows.size() != expected_rows)
    return support::error(fmt("{} rows instead of {}", rows.size(), expected_rows));
  static const std::set<std::string> row_keys{"description", "inputSchema", "name", "runs"};
  static const std::set<std::string> schema_keys{"additionalProperties", "properties", "required",
                                                 "type"};
  std::set<std::string> names;
  std::size_t i = 0;
  for (const Value& row : rows) {
    auto where = fmt("row {}", i++);
    if (!row.is_object()) return support::error(where + " is not an object");
    std::set<std::string> keys;
    for (const auto& [k, _] : row.items()) keys.insert(k);
    // Comparing whole sets refuses both a missing and an extra key. The lookups below depend on
    // it, because reading an absent key from a const value doesn't create it.
    if (keys != row_keys)
      return support::error(where + " must have exactly description, inputSchema, name and runs");
    const Value& name = row["name"];
    if (!name.is_string() || name.get_ref<const std::string&>().empty())
      return support::error(where + ": name is not a text");
    where = fmt("row {} ({})", i - 1, name.get_ref<const std::string&>());
    // find() stops at the first match, so a second row with the same name could never be reached.
    if (!names.insert(name.get<std::string>()).second)
      return support::error(where + ": the name is used twice");
    if (!row["description"].is_string() || row["description"].get_ref<const std::string&>().empty())
      return support::error(where + ": description is not a text");
    if (row["runs"] != "window" && row["runs"] != "native")
      return support::error(where + ": runs is neither \"window\" nor \"native\"");
    const Value& schema = row["inputSchema"];
    if (!schema.is_object()) return support::error(where + ": inputSchema is not an object");
    keys.clear();
    for (const auto& [k, _] : schema.items()) keys.insert(k);
    if (keys != schema_keys)
      return support::error(
          where +
          ": inputSchema must have exactly additionalProperties, properties, required and type");
    if (schema["type"] != "object")
      return support::error(where + ": inputSchema type is not \"object\"");
    if (!schema["properties"].is_object())
      return support::error(where + ": inputSchema properties is not an object");
    if (!schema["required"].is_array())
      return support::error(where + ": inputSchema required is not a list");
    // An empty list passes; a listed name without an entry in properties would demand an argument
    // the schema doesn't describe.
    for (const Value& r : schema["required"])
      if (!r.is_string() || !schema["properties"].contains(r.get<std::string>()))
        return support::error(where + ": a required name is not a property");
    if (schema["additionalProperties"] != false)
      return support::error(where + ": inputSchema additionalProperties is not false");
  }
  return {};
}

// The span views the static catalogue, so callers may keep it, and the pointers find() returns,
// without copying.
std::span<const Def> defs() { return catalogue().defs; }

const Def* find(std::string_view name) {
  for (const Def& d : defs())
    if (d.name == name) return &d;
  return nullptr;
}

bool exists(std::string_view name) { return find(name) != nullptr; }

// Builds fresh entries with copied texts and leaves out runs, so the list doesn't tell where a
// tool is carried out.
std::vector<Value> definitions() {
  std::vector<Value> out;
  out.reserve(defs().size());
  for (const Def& d : defs()) {
    Value entry = Value::object();
    entry["name"] = std::string(d.name);
    entry["description"] = std::string(d.description);
    entry["inputSchema"] = d.schema();
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace agent::tools
