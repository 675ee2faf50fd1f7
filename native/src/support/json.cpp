/*
 * Parses JSON text into a Value tree and turns trees back into compact or indented text, and also
 * supplies the error wording and enum lookup used when values are read into types. parse drives
 * Builder through the library's SAX events; beside the tree, Builder fills two side tables, one of
 * repeated keys and one of the digits of integers too large for 64 bits. Both tables are looked up
 * by object identity, so they answer for the objects of the parsed tree and not for copies.
 * Writing goes through append_value, which recurses over the tree, and indent lays out its
 * finished text. one_line instead edits the source text and uses parse only as a check.
 */
#include "support/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/text.hpp"

namespace support::json {

namespace {

// An object's members live in their own heap allocation, so this address survives moving the Value
// that owns them, while a copy gets a new one. get_ref throws when the value is not an object, so
// callers check the type first or know it.
const void* storage_of(const Value& object) {
  return &object.get_ref<const Value::object_t&>();
}

// Deeper documents are refused rather than risking the stack in the recursive
// readers and writers; real documents stay far below this.
constexpr std::size_t kMaxDepth = 512;

// Builds the Value tree like nlohmann's own DOM parser, but moves texts out of
// the lexer instead of copying them and notes repeated keys per object.
class Builder {
 public:
  using string_t = Value::string_t;
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using binary_t = Value::binary_t;

  // Both tables are held by reference and must outlive the builder.
  Builder(Duplicates& dups, ExactIntegers& exact) : dups_(dups), exact_(exact) {}

  Value root;
  // Set before an event returns false, either by parse_error or by open when the depth limit is
  // hit.
  std::string error;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  // The lexer also reports an integer here when it fits neither 64-bit type, with its source
  // spelling in `text`. The tree then holds the nearest double, and the digits go to the side
  // table.
  bool number_float(number_float_t v, const string_t& text) {
    Value* slot = place(Value(v));
    // Only object members are noted, since an entry needs a key: {"n":18446744073709551616} is
    // recorded under "n", but the same number in an array or at the root keeps just its double. A
    // text with '.', 'e' or 'E' was never an integer.
    if (!stack_.empty() && stack_.back()->is_object() && slot == slot_ &&
        text.find_first_of(".eE") == text.npos)
      exact_.add(*stack_.back(), *slot_key_, text);
    return true;
  }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t& v) { return put(Value::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  // Creates the member as null and points slot_ at it, so that the value event that follows fills
  // it in through place.
  bool key(string_t& k) {
    Value& object = *stack_.back();
    auto& map = object.get_ref<Value::object_t&>();
    // try_emplace leaves `k` alone when the key is already there.
    auto [it, inserted] = map.try_emplace(std::move(k));
    // The digits noted for the earlier value must go too: after {"a":18446744073709551616,"a":1}
    // the member is 1, and a leftover text would still claim the big number.
    if (!inserted) {
      dups_.add(object, k);
      exact_.forget(object, k);
      it->second = Value();  // the last occurrence wins, as in nlohmann's parser
    }
    slot_ = &it->second;
    slot_key_ = &it->first;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos)
      what.remove_prefix(close + 2);
    if (what.starts_with("parse error"))
      error = "invalid JSON" + std::string(what.substr(std::strlen("parse error")));
    else
      error = "invalid JSON: " + std::string(what);
    return false;
  }

 private:
  // Puts a value where the document has reached: the root, the end of the innermost array, or the
  // slot that key prepared. Returns its final address, which open keeps on the stack.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& array = top.get_ref<Value::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  // The check comes before the push, so 512 nested containers are accepted and the 513th ends the
  // parse.
  bool open(Value&& container) {
    if (stack_.size() >= kMaxDepth) {
      error = "invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    // Elements of the parent stay in place while this container is open: only
    // the innermost open container grows.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  Duplicates& dups_;
  ExactIntegers& exact_;
  // The containers still open, outermost first; empty before the root value and again after it is
  // complete.
  std::vector<Value*> stack_;
  // The member awaiting its value. It goes stale once a nested object has set its own, which does
  // no harm because the next member starts with key again.
  Value* slot_ = nullptr;
  const std::string* slot_key_ = nullptr;
};

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(buf, 6);
    }
  }
}

// Shortest round-trip digits of a finite |v| and the position of the decimal
// point relative to them (value = 0.digits x 10^point).
struct Digits {
  // Not terminated; `length` counts the digits. The shortest form of a double needs at most 17.
  char digits[20];
  std::size_t length = 0;
  int point = 0;
  bool negative = false;
};

// Takes the scientific form apart: 50.5 prints as "5.05e+01", which gives digits "505" and point
// 2, that is 0.505 x 10^2. Zero gives digit "0" and point 1. Infinity and NaN have no such form,
// so callers handle them first.
Digits shortest_digits(double v) {
  Digits d;
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, r.ptr);
  if (s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits[d.length++] = c;
  std::string_view exp_text = s.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  // Scientific form has one digit before the point and Digits has none, hence one more power of
  // ten.
  d.point = exp + 1;
  return d;
}

// Rust-style display of a double for messages: plain decimal, never an
// exponent, whole values with ".0" ("50.5", "100.0", "18446744073709552000.0").
std::string display_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  Digits d = shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.length);
  // The point lies before, after or among the digits: 0.05 (digits "5", point -1) takes one zero
  // after "0.", 100 (digits "1", point 3) takes two zeros and ".0", and 50.5 is split after two
  // digits.
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, d.length);
  } else if (d.point >= n) {
    out.append(d.digits, d.length);
    out.append(static_cast<std::size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits + d.point, d.length - static_cast<std::size_t>(d.point));
  }
  return out;
}

// Rust-style debug form of a text: quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// ---------------------------------------------------------------- Duplicates

std::span<const std::string> Duplicates::keys_of(const Value& object) const {
  // The type test must come before storage_of, which throws for anything but an object. The span
  // returned views the stored keys and is no copy.
  if (by_object_.empty() || !object.is_object()) return {};
  auto it = by_object_.find(storage_of(object));
  if (it == by_object_.end()) return {};
  return it->second;
}

// A key is listed once however often it repeats.
void Duplicates::add(const Value& object, std::string key) {
  auto& keys = by_object_[storage_of(object)];
  for (const auto& k : keys)
    if (k == key) return;
  keys.push_back(std::move(key));
}

// ---------------------------------------------------------------- ExactIntegers

namespace {
// The binary subtype that marks a number kept as its digits.
constexpr std::uint8_t kExactInteger = 0x64;
}  // namespace

// Returns null when the member has no recorded digits, which is the case for every number that
// fitted a 64-bit type or was written as a fraction.
const std::string* ExactIntegers::text_of(const Value& object, std::string_view key) const {
  if (by_object_.empty() || !object.is_object()) return nullptr;
  auto it = by_object_.find(storage_of(object));
  if (it == by_object_.end()) return nullptr;
  for (const auto& [k, text] : it->second)
    if (k == key) return &text;
  return nullptr;
}

void ExactIntegers::add(const Value& object, std::string key, std::string text) {
  auto& entries = by_object_[storage_of(object)];
  for (auto& [k, t] : entries)
    if (k == key) {
      t = std::move(text);
      return;
    }
  entries.emplace_back(std::move(key), std::move(text));
}

// The object's entry may be left with an empty list; text_of then finds nothing in it and returns
// null.
void ExactIntegers::forget(const Value& object, std::string_view key) {
  auto it = by_object_.find(storage_of(object));
  if (it == by_object_.end()) return;
  std::erase_if(it->second, [&](const auto& entry) { return entry.first == key; });
}

// Wraps digits in a binary value whose subtype tells append_value to write them bare. They are not
// checked here or there, so the caller must pass a valid JSON number.
Value exact_integer(std::string_view digits) {
  return Value::binary(Value::binary_t::container_type(digits.begin(), digits.end()),
                       kExactInteger);
}

// ---------------------------------------------------------------- parse

support::Result<Document> parse(std::string_view text) {
  auto dups = std::make_shared<Duplicates>();
  auto exact = std::make_shared<ExactIntegers>();
  Builder builder(*dups, *exact);
  const char* first = text.data();
  bool ok = Value::sax_parse(first, first + text.size(), &builder, Value::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (builder.error.empty()) builder.error = "invalid JSON";
    return support::error(std::move(builder.error));
  }
  // Moving the root leaves each object's storage where it is, so the addresses noted during the
  // parse still match.
  return Document{std::move(builder.root), std::move(dups), std::move(exact)};
}

// ---------------------------------------------------------------- numbers and texts

void append_number(std::string& out, double v) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits, laid out the way common JSON writers do:
  // plain decimal for magnitudes 1e-5 .. 1e16, else with an exponent.
  Digits d = shortest_digits(v);
  if (d.negative) out += '-';
  const char* digits = d.digits;
  const std::size_t length = d.length;
  const int n = static_cast<int>(length);
  const int kk = d.point;  // position of the decimal point
  const int k = kk - n;    // value = digits x 10^k
  // Whole numbers of up to 16 digits: 1234 has k = 0 and becomes "1234.0", 1e15 has kk = 16 and is
  // still plain. The ".0" lets a reader see a floating-point number again.
  if (k >= 0 && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, length - static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    // One digit before the point, so the exponent is kk - 1: 1.5e-7 has digits "15" and kk = -6
    // and becomes "1.5e-7". 1e16 has kk = 17 and becomes "1e16", with no point after a lone digit.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    char buf[8];
    auto er = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, er.ptr);
  }
}

std::string format_number(double v) {
  std::string out;
  append_number(out, v);
  return out;
}

// Copies stretches that need no change in one piece; `run` marks where the pending stretch starts
// and `p` the byte under test. The output is valid UTF-8 for any input.
void append_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = p + s.size();
  auto run = p;
  auto flush = [&] {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
  while (p < end) {
    unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      // A non-zero result is the length of a well-formed sequence, which stays in the pending
      // stretch as it is.
      if (std::size_t n = support::utf8_sequence(
              std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)))) {
        p += n;
        continue;
      }
      // Must run before `p` moves on, so that the stretch ends just short of the bad byte. That
      // one byte becomes U+FFFD, and scanning resumes at the next.
      flush();
      out += "\xEF\xBF\xBD";
    } else {
      flush();
      append_escape(out, c);
    }
    ++p;
    run = p;
  }
  flush();
  out += '"';
}

// ---------------------------------------------------------------- general values

namespace detail {

// Writes no whitespace, which indent relies on. The recursion is as deep as the value; parse
// bounds that for its own trees, but a tree built in code has no such limit here.
void append_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      Writer<std::int64_t>::write(out, v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      Writer<std::uint64_t>::write(out, v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      append_number(out, v.get<double>());
      return;
    case Value::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary: {
      // A number from exact_integer: its digits go out without quotes and so read as a plain JSON
      // number.
      if (v.get_binary().has_subtype() && v.get_binary().subtype() == kExactInteger) {
        out.append(v.get_binary().begin(), v.get_binary().end());
        return;
      }
      // Not produced by the JSON parser; written as its bytes, like nlohmann.
      out += "{\"bytes\":[";
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        Writer<unsigned>::write(out, b);
      }
      out += "],\"subtype\":null}";
      return;
    }
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_ref<const Value::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, e);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, k);
        out += ':';
        append_value(out, e);
      }
      out += '}';
      return;
    }
  }
}

// Names what was found, for the "invalid type" and "invalid value" messages: scalars with their
// value, such as integer `5`, but containers only by kind, so a message does not grow with their
// contents.
std::string unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + display_float(v.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + debug_string(v.get_ref<const std::string&>());
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
  }
  return "null";
}

// The false result lets a reader record the error and leave in a single return statement.
bool fail(ReadContext& ctx, std::string message) {
  ctx.error = std::move(message);
  return false;
}

bool fail_type(ReadContext& ctx, const Value& found, std::string_view expected) {
  return fail(ctx, "invalid type: " + unexpected(found) + ", expected " + std::string(expected));
}

bool fail_value(ReadContext& ctx, const Value& found, std::string_view expected) {
  return fail(ctx, "invalid value: " + unexpected(found) + ", expected " + std::string(expected));
}

// Accepts a variant as "name" or as {"name":null}. `index` is written only on success.
bool read_enum_index(ReadContext& ctx, const Value& v, std::string_view,
                     std::span<const std::string_view> names, std::size_t& index) {
  const std::string* name = nullptr;
  const Value* payload = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    const auto& map = v.get_ref<const Value::object_t&>();
    if (map.size() != 1) return fail_value(ctx, v, "map with a single key");
    name = &map.begin()->first;
    payload = &map.begin()->second;
  } else {
    return fail_type(ctx, v, "string or map");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) {
      // Checked after the name has matched, so an unknown variant is reported as such whatever its
      // payload.
      if (payload && !payload->is_null()) return fail_type(ctx, *payload, "unit");
      index = i;
      return true;
    }
  }
  std::string message = "unknown variant `" + *name + "`, ";
  if (names.empty()) {
    message += "there are no variants";
  } else if (names.size() == 1) {
    message += "expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    message += "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) message += ", ";
      message += '`';
      message += names[i];
      message += '`';
    }
  }
  return fail(ctx, std::move(message));
}

// Returns the first repeated key that is also one of the given field names; other repeats are
// ignored. ctx.duplicates must be set. The pointer refers to the key held in that table.
const std::string* duplicate_field(const ReadContext& ctx, const Value& object,
                                   std::span<const std::string_view> field_names) {
  for (const std::string& key : ctx.duplicates->keys_of(object))
    for (std::string_view name : field_names)
      if (name == key) return &key;
  return nullptr;
}

// Adds line breaks and two spaces per level by looking at single characters, so the input must be
// well-formed compact JSON: a closing bracket without its opening one would take `depth` below
// zero. {"a":[1]} becomes five lines, with 1 indented by four spaces.
std::string indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // A string literal as it is, up to its closing quote.
        std::size_t close = i + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal. Brackets, commas and colons inside it never reach the switch.
        while (close < compact.size() && compact[close] != '"')
          close += compact[close] == '\\' ? 2 : 1;
        out.append(compact.substr(i, close + 1 - i));
        i = close;
        break;
      }
      case '{':
      case '[':
        out += c;
        // An empty container stays on one line as {} or [], and the depth is left alone because
        // its closing bracket is consumed here.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break, so that the bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace detail

std::string write_value(const Value& v) {
  std::string out;
  detail::append_value(out, v);
  return out;
}

std::string write_pretty(const Value& v) { return detail::indent(write_value(v)); }

// Drops whitespace outside string literals and leaves the rest as written, so key order, repeated
// keys and number spellings survive: { "a" : 1.50 } becomes {"a":1.50}, where writing the parsed
// tree would give 1.5.
support::Result<std::string> one_line(std::string_view text) {
  MONTAVO_TRY_VOID(parse(text));
  // The reader ends the text at a NUL byte; so does its line.
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // These four are the whitespace JSON allows between tokens. Since the text has parsed,
    // removing them cannot join two tokens into one.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c != '"') {
      out += c;
      continue;
    }
    // A string literal as it is, up to its closing quote.
    std::size_t close = i + 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    out.append(text.substr(i, close + 1 - i));
    i = close;
  }
  return out;
}

}  // namespace support::json
