#pragma once
// The record layer: JSON text <-> plain C++ structs, with one declaration per
// record and the reader's exact messages.
//
// Declaring a record (in the record's own namespace, after the struct; the
// default of a `defaulted` field is its member initializer):
//
//   struct Clip {
//     std::string path;
//     std::string display_name;
//     std::optional<double> trim_start_secs;
//     std::vector<TextVariant> text_variants;
//     uint32_t volume = 100;
//   };
//   MONTAVO_RECORD(Clip, (path, required), (display_name, required),
//                  (trim_start_secs, optional), (text_variants, defaulted),
//                  (volume, defaulted))
//
//   `required`  absent key refuses the record; null refuses it too
//   `defaulted` absent key keeps the member initializer; null refuses
//   `optional`  the member is a std::optional; absent and null both give nullopt
//
// The array form (values in declaration order) may stop after the last required
// field; MONTAVO_RECORD_MIN_ARRAY(Type, N, fields...) asks for at least N values
// instead (for records whose optional fields must be spelled out as null there).
//
// Enumerations, names in the order of the enumerators (which must be 0, 1, ...):
//
//   enum class ScaleMode { fit, cover };
//   MONTAVO_ENUM(ScaleMode, "fit", "cover")
//
// Read as the name, or as an object whose only key is the name with value null;
// written as the name.
//
// Field types: std::string, PathText (for local paths), bool, double, uint16_t,
// uint32_t, uint64_t, int64_t, Value (any JSON, taken as is), declared enums and
// records, and std::optional, std::vector, std::array (exactly its length),
// std::map<std::string, ...> of those.
//
// Reading:  auto doc = MONTAVO_TRY(parse(text));        // duplicate keys indexed
//           auto job = MONTAVO_TRY(read<GenerateConfig>(doc.value, doc.duplicates.get()));
//   or      auto job = MONTAVO_TRY(read_text<GenerateConfig>(text));
// read() of an rvalue Value moves the texts out of it (big Base64 pictures).
// Messages: "missing field `x`", "duplicate field `x`", "invalid type: ... , expected ...",
// "invalid value: ..., expected ...", "unknown variant `x`, expected ...",
// "invalid length N, expected ...". Within one record, duplicates are reported
// first, then field faults in declaration order, then the first missing field.
//
// Writing:  write(record)        compact, keys in declaration order, optional
//                                without value as null, non-finite floats as null
//           to_value(record)     the same as a general Value
//           write_value(value)   compact, object keys in ascending byte order
//           write_pretty(value)  the document form: 2-space indent, no final
//                                newline, keys ascending, UTF-8 kept as is
//           write_pretty(record) the same form, keys in declaration order
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace support::json {

using Value = nlohmann::json;

// Keys that occurred more than once in an object of a parsed document (the
// Value keeps the last occurrence). Indexed by the object's storage, which
// stays in place when the Value that holds it is moved; use it only with the
// values of its own document, while they live (copies are simply not covered).
class Duplicates {
 public:
  // The repeated keys of `object`, in the order they repeated; empty when none.
  std::span<const std::string> keys_of(const Value& object) const;
  bool empty() const { return by_object_.empty(); }
  void add(const Value& object, std::string key);

 private:
  std::unordered_map<const void*, std::vector<std::string>> by_object_;
};

// Integer literals too large for 64 bits, which a Value holds only as the
// nearest double: their texts, by the object and key that hold them (indexed
// like Duplicates), for values that must go back out exactly as they came.
class ExactIntegers {
 public:
  const std::string* text_of(const Value& object, std::string_view key) const;
  void add(const Value& object, std::string key, std::string text);
  void forget(const Value& object, std::string_view key);

 private:
  std::unordered_map<const void*, std::vector<std::pair<std::string, std::string>>> by_object_;
};

struct Document {
  Value value;
  std::shared_ptr<const Duplicates> duplicates;         // never null after parse()
  std::shared_ptr<const ExactIntegers> exact_integers;  // never null after parse()
};

// A number that the writers put out as exactly these digits (an integer
// literal beyond 64 bits, from ExactIntegers). Only for passing values through.
Value exact_integer(std::string_view digits);

// Strict JSON (RFC 8259), UTF-8 checked. Malformed text gives one sentence
// ("invalid JSON at line 1, column 5: ...").
support::Result<Document> parse(std::string_view text);

// Number texts shared by the writers: the shortest form that reads back to the
// same double, whole values with ".0", exponent only outside 1e-5 .. 1e16
// ("0.1", "100.0", "1e21", "1.5e-7"). Non-finite values give "null".
void append_number(std::string& out, double v);
std::string format_number(double v);

// JSON string literal with only quotation marks, backslashes and control
// characters escaped; bytes that are not UTF-8 become U+FFFD.
void append_string(std::string& out, std::string_view s);

std::string write_value(const Value& v);
std::string write_pretty(const Value& v);

// A JSON text on one line, for passing it on: only the white space between
// its tokens goes; numbers, strings and key order stay byte for byte. Text
// that is not JSON gives parse()'s message; like parse(), it ends at a NUL.
support::Result<std::string> one_line(std::string_view text);

// A local path as records and command arguments carry it. The system ends a
// path at its first NUL, so a text with one inside would name another file: it
// is refused when read ("invalid value: string \"a\\0b\", expected a path
// without NUL characters"). Otherwise it is the text itself, usable wherever a
// std::string is.
class PathText : public std::string {
 public:
  PathText() = default;
  PathText(std::string text) : std::string(std::move(text)) {}
  PathText(const char* text) : std::string(text) {}
  using std::string::operator=;
  operator std::filesystem::path() const { return std::filesystem::path(str()); }
  const std::string& str() const { return *this; }
};

// ---------------------------------------------------------------- declarations

enum class Presence { required, defaulted, optional };

namespace detail {

template <class T>
struct Tag {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  Presence presence;
};

template <class R, class... Ms>
struct RecordInfo {
  std::string_view name;  // "GenerateConfig"
  std::size_t min_array;
  std::tuple<Field<R, Ms>...> fields;
};

template <class R, class M>
consteval Field<R, M> field(std::string_view name, M R::*member, Presence presence) {
  if ((presence == Presence::optional) != is_optional<M>::value)
    throw "fields marked optional must be std::optional, and std::optional fields optional";
  return Field<R, M>{name, member, presence};
}

template <class R, class... Ms>
consteval RecordInfo<R, Ms...> record(std::string_view name, std::size_t min_array,
                                      Field<R, Ms>... fields) {
  std::size_t needed = 0, i = 0;
  ((++i, needed = fields.presence == Presence::required ? i : needed), ...);
  if (min_array == 0) min_array = needed;
  if (min_array < needed || min_array > sizeof...(Ms))
    throw "minimum array length must cover every required field";
  return RecordInfo<R, Ms...>{name, min_array, std::tuple<Field<R, Ms>...>(fields...)};
}

template <class E>
struct EnumInfo {
  std::string_view name;
  std::span<const std::string_view> names;
};

// Found by argument-dependent lookup in the namespace of the declared type.
template <class T>
concept DeclaredRecord = requires {
  montavo_record_info(Tag<T>{});
};
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires {
  montavo_enum_info(Tag<T>{});
};

}  // namespace detail

#define MONTAVO_JSON_PARENS ()
#define MONTAVO_JSON_EXPAND(...) \
  MONTAVO_JSON_EXPAND3(          \
      MONTAVO_JSON_EXPAND3(MONTAVO_JSON_EXPAND3(MONTAVO_JSON_EXPAND3(__VA_ARGS__))))
#define MONTAVO_JSON_EXPAND3(...) \
  MONTAVO_JSON_EXPAND2(           \
      MONTAVO_JSON_EXPAND2(MONTAVO_JSON_EXPAND2(MONTAVO_JSON_EXPAND2(__VA_ARGS__))))
#define MONTAVO_JSON_EXPAND2(...) \
  MONTAVO_JSON_EXPAND1(           \
      MONTAVO_JSON_EXPAND1(MONTAVO_JSON_EXPAND1(MONTAVO_JSON_EXPAND1(__VA_ARGS__))))
#define MONTAVO_JSON_EXPAND1(...) __VA_ARGS__
#define MONTAVO_JSON_FOR_EACH(macro, ctx, ...) \
  __VA_OPT__(MONTAVO_JSON_EXPAND(MONTAVO_JSON_FOR_EACH_STEP(macro, ctx, __VA_ARGS__)))
#define MONTAVO_JSON_FOR_EACH_STEP(macro, ctx, first, ...) \
  macro(ctx, first)                                        \
      __VA_OPT__(, MONTAVO_JSON_FOR_EACH_AGAIN MONTAVO_JSON_PARENS(macro, ctx, __VA_ARGS__))
#define MONTAVO_JSON_FOR_EACH_AGAIN() MONTAVO_JSON_FOR_EACH_STEP
#define MONTAVO_JSON_STRIP(...) __VA_ARGS__
#define MONTAVO_JSON_FIELD(Type, spec) MONTAVO_JSON_FIELD_APPLY((Type, MONTAVO_JSON_STRIP spec))
#define MONTAVO_JSON_FIELD_APPLY(args) MONTAVO_JSON_FIELD_MAKE args
#define MONTAVO_JSON_FIELD_MAKE(Type, member, presence) \
  ::support::json::detail::field(#member, &Type::member, ::support::json::Presence::presence)

#define MONTAVO_RECORD_MIN_ARRAY(Type, min_array, ...)                                   \
  inline const auto& montavo_record_info(::support::json::detail::Tag<Type>) {           \
    static constexpr auto info = ::support::json::detail::record<Type>(                  \
        #Type, min_array, MONTAVO_JSON_FOR_EACH(MONTAVO_JSON_FIELD, Type, __VA_ARGS__)); \
    return info;                                                                         \
  }
#define MONTAVO_RECORD(Type, ...) MONTAVO_RECORD_MIN_ARRAY(Type, 0, __VA_ARGS__)

#define MONTAVO_ENUM(Type, ...)                                     \
  inline ::support::json::detail::EnumInfo<Type> montavo_enum_info( \
      ::support::json::detail::Tag<Type>) {                         \
    static constexpr std::string_view names[] = {__VA_ARGS__};      \
    return {#Type, std::span<const std::string_view>(names)};       \
  }

// ---------------------------------------------------------------- enum helpers

template <detail::DeclaredEnum E>
std::string_view name_of(E e) {
  auto names = montavo_enum_info(detail::Tag<E>{}).names;
  auto i = static_cast<std::size_t>(e);
  return i < names.size() ? names[i] : std::string_view{};
}

template <detail::DeclaredEnum E>
std::optional<E> enum_from_name(std::string_view name) {
  auto names = montavo_enum_info(detail::Tag<E>{}).names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// ---------------------------------------------------------------- reader

namespace detail {

struct ReadContext {
  const Duplicates* duplicates;
  std::string error;  // set by the first fault; reading stops there
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map"
std::string unexpected(const Value& v);
bool fail_type(ReadContext& ctx, const Value& found, std::string_view expected);
bool fail_value(ReadContext& ctx, const Value& found, std::string_view expected);
bool fail(ReadContext& ctx, std::string message);
bool read_enum_index(ReadContext& ctx, const Value& v, std::string_view type_name,
                     std::span<const std::string_view> names, std::size_t& index);
const std::string* duplicate_field(const ReadContext& ctx, const Value& object,
                                   std::span<const std::string_view> field_names);

template <class T>
std::string type_name() {
  return std::string("struct ") + std::string(montavo_record_info(Tag<T>{}).name);
}

// Value categories: V is `const Value` (copy texts) or `Value` (move them).
template <class V>
constexpr bool moving = !std::is_const_v<V>;

template <class T>
struct Reader;

template <class T, class V>
bool read_into(T& out, V& v, ReadContext& ctx) {
  return Reader<T>::read(out, v, ctx);
}

template <class I>
bool read_integer(I& out, const Value& v, ReadContext& ctx, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return fail_value(ctx, v, expected);
    out = static_cast<I>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max())
        return fail_value(ctx, v, expected);
    } else {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        return fail_value(ctx, v, expected);
    }
    out = static_cast<I>(s);
    return true;
  }
  return fail_type(ctx, v, expected);
}

template <>
struct Reader<std::uint16_t> {
  template <class V>
  static bool read(std::uint16_t& out, V& v, ReadContext& ctx) {
    return read_integer(out, v, ctx, "u16");
  }
};
template <>
struct Reader<std::uint32_t> {
  template <class V>
  static bool read(std::uint32_t& out, V& v, ReadContext& ctx) {
    return read_integer(out, v, ctx, "u32");
  }
};
template <>
struct Reader<std::uint64_t> {
  template <class V>
  static bool read(std::uint64_t& out, V& v, ReadContext& ctx) {
    return read_integer(out, v, ctx, "u64");
  }
};
template <>
struct Reader<std::int64_t> {
  template <class V>
  static bool read(std::int64_t& out, V& v, ReadContext& ctx) {
    return read_integer(out, v, ctx, "i64");
  }
};

template <>
struct Reader<double> {
  template <class V>
  static bool read(double& out, V& v, ReadContext& ctx) {
    if (!v.is_number()) return fail_type(ctx, v, "f64");
    out = v.template get<double>();
    return true;
  }
};

template <>
struct Reader<bool> {
  template <class V>
  static bool read(bool& out, V& v, ReadContext& ctx) {
    if (!v.is_boolean()) return fail_type(ctx, v, "a boolean");
    out = v.template get<bool>();
    return true;
  }
};

template <>
struct Reader<std::string> {
  template <class V>
  static bool read(std::string& out, V& v, ReadContext& ctx) {
    if (!v.is_string()) return fail_type(ctx, v, "a string");
    if constexpr (moving<V>)
      out = std::move(v.template get_ref<std::string&>());
    else
      out = v.template get_ref<const std::string&>();
    return true;
  }
};

template <>
struct Reader<PathText> {
  template <class V>
  static bool read(PathText& out, V& v, ReadContext& ctx) {
    if (!v.is_string()) return fail_type(ctx, v, "a string");
    if (v.template get_ref<const std::string&>().find('\0') != std::string::npos)
      return fail_value(ctx, v, "a path without NUL characters");
    return Reader<std::string>::read(out, v, ctx);
  }
};

template <>
struct Reader<Value> {
  template <class V>
  static bool read(Value& out, V& v, ReadContext&) {
    if constexpr (moving<V>)
      out = std::move(v);
    else
      out = v;
    return true;
  }
};

template <class T>
struct Reader<std::optional<T>> {
  template <class V>
  static bool read(std::optional<T>& out, V& v, ReadContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return read_into(out.emplace(), v, ctx);
  }
};

template <class T>
struct Reader<std::vector<T>> {
  template <class V>
  static bool read(std::vector<T>& out, V& v, ReadContext& ctx) {
    if (!v.is_array()) return fail_type(ctx, v, "a sequence");
    out.clear();
    out.resize(v.size());
    std::size_t i = 0;
    for (auto& element : v)
      if (!read_into(out[i++], element, ctx)) return false;
    return true;
  }
};

// A fixed number of values, written as an array of exactly that length.
template <class T, std::size_t N>
struct Reader<std::array<T, N>> {
  template <class V>
  static bool read(std::array<T, N>& out, V& v, ReadContext& ctx) {
    if (!v.is_array()) return fail_type(ctx, v, "an array of length " + std::to_string(N));
    if (v.size() != N)
      return fail(ctx, "invalid length " + std::to_string(v.size()) + ", expected an array of length " +
                           std::to_string(N));
    std::size_t i = 0;
    for (auto& element : v)
      if (!read_into(out[i++], element, ctx)) return false;
    return true;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  template <class V>
  static bool read(std::map<std::string, T>& out, V& v, ReadContext& ctx) {
    if (!v.is_object()) return fail_type(ctx, v, "a map");
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto& slot = out.emplace_hint(out.end(), it.key(), T{})->second;
      if (!read_into(slot, it.value(), ctx)) return false;
    }
    return true;
  }
};

template <DeclaredEnum E>
struct Reader<E> {
  template <class V>
  static bool read(E& out, V& v, ReadContext& ctx) {
    auto info = montavo_enum_info(Tag<E>{});
    std::size_t index = 0;
    if (!read_enum_index(ctx, v, info.name, info.names, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
};

template <DeclaredRecord R>
struct Reader<R> {
  template <class V>
  static bool read(R& out, V& v, ReadContext& ctx) {
    const auto& info = montavo_record_info(Tag<R>{});
    if (v.is_object()) return read_object(out, v, ctx, info);
    if (v.is_array()) return read_array(out, v, ctx, info);
    return fail_type(ctx, v, type_name<R>());
  }

  template <class V, class Info>
  static bool read_object(R& out, V& v, ReadContext& ctx, const Info& info) {
    if (ctx.duplicates && !ctx.duplicates->empty()) {
      auto names = std::apply(
          [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
          info.fields);
      if (const std::string* key = duplicate_field(ctx, v, names))
        return fail(ctx, "duplicate field `" + *key + "`");
    }
    std::string_view missing;
    bool ok = std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            auto it = v.find(field.name);
            if (it == v.end()) {
              if (field.presence == Presence::required && missing.empty()) missing = field.name;
              return true;
            }
            return read_into(out.*field.member, *it, ctx);
          };
          return (one(f) && ...);
        },
        info.fields);
    if (!ok) return false;
    if (!missing.empty()) return fail(ctx, "missing field `" + std::string(missing) + "`");
    return true;
  }

  template <class V, class Info>
  static bool read_array(R& out, V& v, ReadContext& ctx, const Info& info) {
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(info.fields)>>;
    const std::size_t length = v.size();
    std::size_t i = 0;
    bool ok = std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (i >= length) return true;
            return read_into(out.*field.member, v[i++], ctx);
          };
          return (one(f) && ...);
        },
        info.fields);
    if (!ok) return false;
    if (length < info.min_array)
      return fail(ctx, "invalid length " + std::to_string(length) + ", expected " + type_name<R>() +
                           " with " + std::to_string(count) +
                           (count == 1 ? " element" : " elements"));
    if (length > count)
      return fail(
          ctx, "invalid length " + std::to_string(length) + ", expected fewer elements in array");
    return true;
  }
};

template <class T, class V>
support::Result<T> read_value(V& v, const Duplicates* dups) {
  ReadContext ctx{dups, {}};
  T out{};
  if (!read_into(out, v, ctx)) return support::error(std::move(ctx.error));
  return out;
}

}  // namespace detail

template <class T>
support::Result<T> read(const Value& v, const Duplicates* dups = nullptr) {
  return detail::read_value<T>(v, dups);
}

// Moves texts out of `v` instead of copying them.
template <class T>
support::Result<T> read(Value&& v, const Duplicates* dups = nullptr) {
  return detail::read_value<T>(v, dups);
}

template <class T>
support::Result<T> read_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::move(doc).take_error();
  return detail::read_value<T>(doc->value, doc->duplicates.get());
}

// ---------------------------------------------------------------- writer

namespace detail {

void append_value(std::string& out, const Value& v);

template <class T>
struct Writer;

template <class T>
void write_into(std::string& out, const T& v) {
  Writer<T>::write(out, v);
}

template <class I>
requires(std::integral<I> && !std::same_as<I, bool>) struct Writer<I> {
  static void write(std::string& out, I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
};
template <>
struct Writer<bool> {
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};
template <>
struct Writer<double> {
  static void write(std::string& out, double v) { append_number(out, v); }
};
template <>
struct Writer<std::string> {
  static void write(std::string& out, const std::string& v) { append_string(out, v); }
};
template <>
struct Writer<PathText> {
  static void write(std::string& out, const PathText& v) { append_string(out, v); }
};
template <std::size_t N>
struct Writer<char[N]> {
  static void write(std::string& out, const char (&v)[N]) { append_string(out, v); }
};
template <>
struct Writer<std::string_view> {
  static void write(std::string& out, std::string_view v) { append_string(out, v); }
};
template <>
struct Writer<Value> {
  static void write(std::string& out, const Value& v) { append_value(out, v); }
};
template <class T>
struct Writer<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      write_into(out, *v);
    else
      out += "null";
  }
};
template <class T>
struct Writer<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      write_into(out, e);
    }
    out += ']';
  }
};
template <class T, std::size_t N>
struct Writer<std::array<T, N>> {
  static void write(std::string& out, const std::array<T, N>& v) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i) out += ',';
      write_into(out, v[i]);
    }
    out += ']';
  }
};
template <class T>
struct Writer<std::map<std::string, T>> {
  static void write(std::string& out, const std::map<std::string, T>& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      write_into(out, e);
    }
    out += '}';
  }
};
template <DeclaredEnum E>
struct Writer<E> {
  static void write(std::string& out, E v) { append_string(out, name_of(v)); }
};
template <DeclaredRecord R>
struct Writer<R> {
  static void write(std::string& out, const R& v) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (!first) out += ',';
            first = false;
            out += '"';
            out += field.name;
            out += "\":";
            write_into(out, v.*field.member);
          };
          (one(f), ...);
        },
        montavo_record_info(Tag<R>{}).fields);
    out += '}';
  }
};

template <class T>
struct ToValue;

template <class T>
Value to_value_of(const T& v) {
  return ToValue<T>::make(v);
}

template <class T>
requires(std::is_arithmetic_v<T> && !std::is_floating_point_v<T>) struct ToValue<T> {
  static Value make(T v) { return Value(v); }
};
template <>
struct ToValue<double> {
  static Value make(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }
};
template <>
struct ToValue<std::string> {
  static Value make(const std::string& v) { return Value(v); }
};
template <>
struct ToValue<PathText> {
  static Value make(const PathText& v) { return Value(static_cast<const std::string&>(v)); }
};
template <>
struct ToValue<Value> {
  static Value make(const Value& v) { return v; }
};
template <class T>
struct ToValue<std::optional<T>> {
  static Value make(const std::optional<T>& v) { return v ? to_value_of(*v) : Value(nullptr); }
};
template <class T>
struct ToValue<std::vector<T>> {
  static Value make(const std::vector<T>& v) {
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(v.size());
    for (const auto& e : v) out.push_back(to_value_of(e));
    return out;
  }
};
template <class T, std::size_t N>
struct ToValue<std::array<T, N>> {
  static Value make(const std::array<T, N>& v) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(to_value_of(e));
    return out;
  }
};
template <class T>
struct ToValue<std::map<std::string, T>> {
  static Value make(const std::map<std::string, T>& v) {
    Value out = Value::object();
    for (const auto& [k, e] : v) out.emplace(k, to_value_of(e));
    return out;
  }
};
template <DeclaredEnum E>
struct ToValue<E> {
  static Value make(E v) { return Value(std::string(name_of(v))); }
};
template <DeclaredRecord R>
struct ToValue<R> {
  static Value make(const R& v) {
    Value out = Value::object();
    std::apply(
        [&](const auto&... f) {
          (out.emplace(std::string(f.name), to_value_of(v.*f.member)), ...);
        },
        montavo_record_info(Tag<R>{}).fields);
    return out;
  }
};

}  // namespace detail

template <class T>
std::string write(const T& v) {
  std::string out;
  detail::write_into(out, v);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return detail::to_value_of(v);
}

namespace detail {
// Compact JSON text (as the writers make it) laid out in the document form,
// keeping its key order.
std::string indent(std::string_view compact);
}  // namespace detail

template <detail::DeclaredRecord R>
std::string write_pretty(const R& record) {
  return detail::indent(write(record));
}

}  // namespace support::json
