// The results of tool calls and the helpers every native tool uses.
#include "agent/tools/tools.hpp"

namespace agent::tools {

namespace detail {
// Packs a tool's note, JSON value and pictures into one result object, and supplies the shared
// error texts for stopped calls and missing arguments.
std::string stopped(std::string_view why) { return support::fmt("Stopped: {}", why); }
}  // namespace detail

// Callable only on an expiring object because the pictures are moved out. The text item comes
// first, with the note above the JSON, then the pictures in order.
Value ToolOutput::into_result() && {
  std::string json = support::json::write_pretty(value);
  Value text = Value::object();
  text["type"] = "text";
  text["text"] = note ? support::fmt("{}\n\n{}", *note, json) : std::move(json);
  Value content = Value::array();
  content.push_back(std::move(text));
  for (std::string& data : images) {
    Value image = Value::object();
    image["type"] = "image";
    image["data"] = std::move(data);
    image["mimeType"] = "image/jpeg";
    content.push_back(std::move(image));
  }
  Value result = Value::object();
  result["content"] = std::move(content);
  result["isError"] = false;
  return result;
}

// A non-object, a missing key and a value of another type give the same error; empty text is
// accepted.
support::Result<std::string> arg_str(const Value& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return support::error(support::fmt("Missing `{}`.", key));
}

}  // namespace agent::tools
