/*
 * Turns the TOML text of a plugin manifest into a checked PluginManifest, or into diagnostics
 * placed by line and column. parse_manifest runs three stages: the TOML parser, then read_manifest
 * for structure and value types, then apply_rules for the meaning of the values. The first two
 * give up at their first problem, while the rules go on and collect what they find. The raw
 * structs between the stages point into the parsed document, so the document has to outlive them.
 * Two smaller functions read the id or replace one string without applying the rules.
 */
#include "kyr_plugins/manifest.hpp"
#include "kyr_core/try.hpp"
#include "kyr_core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_set>

#include "positions.hpp"
#include "text.hpp"
#include "toml.hpp"

namespace kyr_plugins {

namespace {

using toml::Kind;
using toml::Value;

// The order matters: apply_rules uses a name's index here to pick from plugin_categories, and
// category_name uses the enumerator's value to index this table.
constexpr std::string_view category_names[] = {"Adjustments", "Artistic", "Blurs",  "Distort",
                                               "Noise",       "Photo",    "Render", "Stylize"};

// read_manifest switches on a key's index in this table, so moving an entry means renumbering its
// cases. The "unknown field" message lists the keys in this order too.
constexpr std::string_view manifest_keys[] = {"api_version", "id",          "name",          "author", "version",
                                              "category",    "description", "sample_radius", "param"};
// The index of a key is the field number in read_param_field, and also its place when a parameter
// is written as an array. The first three entries are the ones read_param requires of a table.
constexpr std::string_view param_keys[] = {"id", "label", "type", "default", "min", "max", "options", "range"};

// The WGSL type names, keywords and reserved words a parameter may not be named.
// This list is kept apart from the WGSL front end's on purpose: which ids a
// manifest accepts is part of the manifest format and must not move when the
// front end follows a newer revision of the language. The two already differ:
// this one holds the type names, `non_coherent` and `noncoherent`; the front
// end's holds `binding_array`.
// clang-format off
constexpr std::string_view reserved_words[] = {
    "f32", "f16", "i32", "u32", "bool", "vec2", "vec3", "vec4", "array", "alias", "break", "case", "const",
    "const_assert", "continue", "continuing", "default", "diagnostic", "discard", "else", "enable", "false", "fn",
    "for", "if", "let", "loop", "override", "requires", "return", "struct", "switch", "true", "var", "while", "NULL",
    "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute", "auto",
    "await", "become", "cast", "catch", "class", "co_await", "co_return", "co_yield", "coherent", "column_major",
    "common", "compile", "compile_fragment", "concept", "const_cast", "consteval", "constexpr", "constinit", "crate",
    "debugger", "decltype", "delete", "demote", "demote_to_helper", "do", "dynamic_cast", "enum", "explicit",
    "export", "extends", "extern", "external", "fallthrough", "filter", "final", "finally", "friend", "from",
    "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements", "import", "inline", "instanceof",
    "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod", "module", "move",
    "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation", "non_coherent",
    "noncoherent", "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition",
    "pass", "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub", "public",
    "readonly", "ref", "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self",
    "set", "shared", "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std", "subroutine",
    "super", "target", "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid",
    "typename", "typeof", "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual",
    "volatile", "wgsl", "where", "with", "writeonly", "yield"
};
// clang-format on

// A problem found while reading, at a byte offset of the manifest text.
struct Problem {
  // Backquotes and quoted values are already in place; to_diagnostics moves the text out
  // unchanged.
  std::string message;
  // Empty when nothing in the text can be pointed at, as for a top-level key that is missing.
  std::optional<std::size_t> offset;
};

// Resolves the offsets in one batch and then hands the positions back in the same order. Problems
// without an offset take no part in the batch, so with offsets 5, none and 9 the positions 0 and 1
// go to the first and third problem.
std::vector<Diagnostic> to_diagnostics(std::string_view text, std::vector<Problem> problems) {
  std::vector<std::size_t> offsets;
  for (const Problem& problem : problems)
    if (problem.offset) offsets.push_back(*problem.offset);
  const std::vector<LineColumn> positions = diagnostic_positions(text, offsets);
  std::vector<Diagnostic> out;
  out.reserve(problems.size());
  std::size_t next = 0;
  for (Problem& problem : problems) {
    std::optional<LineColumn> location;
    // Advances only for a problem that put an offset into the batch; advancing for the others
    // would shift the later locations.
    if (problem.offset) location = positions[next++];
    out.push_back({std::move(problem.message), location, Severity::Error, DiagnosticFile::EffectToml});
  }
  return out;
}

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// Shortest decimal form that reads back as the same double, never with an
// exponent: 10, 0.5, 1e16 as 10000000000000000.
std::string shortest(double value) {
  // Non-finite values are spelled out here, before the digits are formatted, so that the messages
  // have one fixed wording for them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of a double can run to more than 300 characters, for a huge value as well as
  // for a tiny one, so a small buffer would not do.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // to_chars writes no terminating zero; the end of the text is known only from the returned
  // pointer.
  return std::string(buffer, result.ptr);
}

// A string as the serialisation framework shows it: in double quotes, with
// quotes, backslashes and control characters escaped.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Taken as unsigned so that the bytes of a multi-byte UTF-8 character, which are 0x80 and
    // above, don't compare as less than 0x20 where char is signed. They reach the output
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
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
        if (c < 0x20 || c == 0x7F) {
          char code[12];
          const auto end = std::to_chars(code, code + sizeof code, static_cast<unsigned>(c), 16).ptr;
          out += "\\u{" + std::string(code, end) + "}";
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// The value found, in the words of "invalid type: {}, expected {}".
std::string unexpected(const Value& value) {
  switch (value.kind) {
    case Kind::String:
      return "string " + debug_string(value.text);
    case Kind::Integer:
      return "integer `" + std::to_string(value.integer) + "`";
    case Kind::Float: {
      std::string number = shortest(value.number);
      // The shortest form of 3.0 is "3", which would read like an integer in the message, so ".0"
      // is put back. Infinities and NaN are left as words.
      if (std::isfinite(value.number) && number.find('.') == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case Kind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Datetime:
      return "datetime `" + value.text + "`";
    case Kind::Array:
      return "sequence";
    // Leaves the switch for the shared return below, so a table is reported as "map".
    case Kind::Table:
      break;
  }
  return "map";
}

// The problem sits at the start of the offending value, not at its key.
Problem invalid_type(const Value& value, std::string_view expected) {
  return {"invalid type: " + unexpected(value) + ", expected " + std::string(expected), value.span.start};
}

// Points at the key itself, since that is the part to correct, and lists the accepted keys in
// table order.
Problem unknown_field(const toml::Member& member, std::span<const std::string_view> keys) {
  std::string message = "unknown field " + backquoted(member.key) + ", expected one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) message += (i ? ", " : "") + backquoted(keys[i]);
  return {std::move(message), member.key_span.start};
}

// ---- Reading: the document's structure and the TOML types of its texts. ----

struct RawText {
  // A copy of the value's text, still untrimmed; trimming is left to the rules, which do it for
  // some fields and not for others.
  std::string text;
  std::size_t position = 0;
};

// One parameter table after reading but before the rules. The pointers refer to values inside the
// parsed document and stay null when their key is absent, which is how has_value_key later tells a
// given key from a missing one.
struct RawParam {
  RawText id;
  RawText label;
  RawText type;
  const Value* default_value = nullptr;
  const Value* min = nullptr;
  const Value* max = nullptr;
  // Optional rather than just empty, so that `options = []` counts as given and gets the message
  // about the number of labels, not the one about a missing key.
  std::optional<std::vector<std::string>> options;
  std::size_t options_position = 0;
  const Value* range = nullptr;
  std::size_t position = 0;  // of the table
};

// The manifest after reading. Once read_manifest has succeeded, api_version and sample_radius are
// non-null because both keys are required; apply_rules dereferences them without a test.
struct RawManifest {
  const Value* api_version = nullptr;
  RawText id;
  RawText name;
  RawText author;
  RawText version;
  RawText category;
  std::optional<std::string> description;
  // Kept as a raw value because both an integer and a string are allowed here; sample_radius_rule
  // decides between them.
  const Value* sample_radius = nullptr;
  std::vector<RawParam> params;
};

// Returns the problem, or nothing on success. A value of the wrong type leaves out as it was.
std::optional<Problem> read_text(const Value& value, RawText& out) {
  if (value.kind != Kind::String) return invalid_type(value, "a string");
  out = {value.text, value.span.start};
  return std::nullopt;
}

// Stops at the first item that is not a string and fills param only after the whole list has been
// read, so a failed read leaves no partial list behind.
std::optional<Problem> read_options(const Value& value, RawParam& param) {
  if (value.kind != Kind::Array) return invalid_type(value, "a sequence");
  std::vector<std::string> labels;
  for (const Value& item : value.items) {
    if (item.kind != Kind::String) return invalid_type(item, "a string");
    labels.push_back(item.text);
  }
  param.options = std::move(labels);
  param.options_position = value.span.start;
  return std::nullopt;
}

// Field i of a parameter in key order.
std::optional<Problem> read_param_field(std::size_t field, const Value& value, RawParam& param) {
  // The case numbers are indices into param_keys. Text fields are type-checked at once, whereas
  // default, min, max and range are only remembered, because the type they need depends on the
  // parameter's own type.
  switch (field) {
    case 0:
      return read_text(value, param.id);
    case 1:
      return read_text(value, param.label);
    case 2:
      return read_text(value, param.type);
    case 3:
      param.default_value = &value;
      break;
    case 4:
      param.min = &value;
      break;
    case 5:
      param.max = &value;
      break;
    case 6:
      return read_options(value, param);
    default:
      param.range = &value;
      break;
  }
  return std::nullopt;
}

// Accepts a parameter either as a table or as an array of its fields. Both forms go through
// read_param_field, so they share the same type checks.
std::expected<RawParam, Problem> read_param(const Value& value) {
  RawParam param;
  param.position = value.span.start;
  if (value.kind == Kind::Array) {
    // An array stands for the fields in key order.
    constexpr std::size_t fields = std::size(param_keys);
    // Items beyond the known fields are not read. Because the loop runs before the length test, an
    // item of the wrong type is reported in preference to a wrong length.
    for (std::size_t i = 0; i < std::min(value.items.size(), fields); ++i) {
      if (auto problem = read_param_field(i, value.items[i], param)) return std::unexpected(std::move(*problem));
    }
    if (value.items.size() != fields) {
      return std::unexpected(
          Problem{"invalid length " + std::to_string(value.items.size()) + ", expected struct RawParam with 8 elements",
                  value.span.start});
    }
    return param;
  }
  if (value.kind != Kind::Table) return std::unexpected(invalid_type(value, "struct RawParam"));
  // Remembers which fields were present, since the members may come in any order and a missing one
  // shows only after the last of them.
  bool seen[std::size(param_keys)] = {};
  for (const toml::Member& member : value.members) {
    const auto key = std::find(std::begin(param_keys), std::end(param_keys), member.key);
    if (key == std::end(param_keys)) return std::unexpected(unknown_field(member, param_keys));
    const auto field = static_cast<std::size_t>(key - std::begin(param_keys));
    if (auto problem = read_param_field(field, member.value, param)) return std::unexpected(std::move(*problem));
    seen[field] = true;
  }
  // Only id, label and type are required at this stage. Which of the other keys are needed depends
  // on the type, so apply_rules checks those.
  for (std::size_t field = 0; field < 3; ++field) {
    if (!seen[field])
      return std::unexpected(Problem{"missing field " + backquoted(param_keys[field]), value.span.start});
  }
  return param;
}

// Goes through the members in document order and returns the first problem met. Missing keys are
// looked for last, so a wrong type in a key that is present is reported before a key that is
// absent.
std::expected<RawManifest, Problem> read_manifest(const Value& root) {
  RawManifest raw;
  bool seen[std::size(manifest_keys)] = {};
  for (const toml::Member& member : root.members) {
    const auto key = std::find(std::begin(manifest_keys), std::end(manifest_keys), member.key);
    if (key == std::end(manifest_keys)) return std::unexpected(unknown_field(member, manifest_keys));
    const auto field = static_cast<std::size_t>(key - std::begin(manifest_keys));
    const Value& value = member.value;
    std::optional<Problem> problem;
    switch (field) {
      case 0:
        raw.api_version = &value;
        break;
      case 1:
        problem = read_text(value, raw.id);
        break;
      case 2:
        problem = read_text(value, raw.name);
        break;
      case 3:
        problem = read_text(value, raw.author);
        break;
      case 4:
        problem = read_text(value, raw.version);
        break;
      case 5:
        problem = read_text(value, raw.category);
        break;
      // The position is dropped here because no rule reports on the description.
      case 6: {
        RawText description;
        problem = read_text(value, description);
        raw.description = std::move(description.text);
        break;
      }
      case 7:
        raw.sample_radius = &value;
        break;
      // The remaining index is `param`. TOML's [[param]] tables arrive as one array, and each item
      // becomes a RawParam in the order written, which later fixes the parameter's index.
      default: {
        if (value.kind != Kind::Array) {
          problem = invalid_type(value, "a sequence");
          break;
        }
        for (const Value& item : value.items) {
          KYR_TRY_ASSIGN(auto param, read_param(item));
          raw.params.push_back(std::move(param));
        }
      }
    }
    // Tested once for all the cases above, so a case only has to set problem and break.
    if (problem) return std::unexpected(std::move(*problem));
    seen[field] = true;
  }
  for (std::size_t field = 0; field < std::size(manifest_keys); ++field) {
    // These two may be left out: apply_rules then uses an empty description and an empty parameter
    // list.
    const bool optional = manifest_keys[field] == "description" || manifest_keys[field] == "param";
    if (!seen[field] && !optional)
      return std::unexpected(Problem{"missing field " + backquoted(manifest_keys[field]), {}});
  }
  return raw;
}

// ---- The rules. ----

bool is_wgsl_identifier(std::string_view id) {
  // Only ASCII letters and the underscore count, so the size test in bytes is also a test in
  // characters. For example `blur_2` passes and `2x` fails on its first character. The empty test
  // has to come before front().
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (id.empty() || id.size() > 32 || !letter(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The enumerators must stay in the order of param_type_names, because apply_rules casts an index
// in that table straight to this type.
enum class ParamType : std::uint8_t { Int, Double, Angle, Bool, Choice, Pan, Seed };
constexpr std::string_view param_type_names[] = {"int", "double", "angle", "bool", "choice", "pan", "seed"};

// The optional keys in their order: default, min, max, options, range.
constexpr std::size_t value_keys = 5;
// Positions in this table are the key numbers used by keys_taken, value_key and has_value_key, so
// `options` is 3 and `range` is 4 in all of them.
constexpr std::string_view value_key_names[value_keys] = {"default", "min", "max", "options", "range"};

// Which of the optional keys a type takes, in the order it needs them.
std::vector<std::size_t> keys_taken(ParamType type) {
  // A key listed here is both allowed and required: apply_rules refuses a given key that is not in
  // the list and a listed key that is not given.
  switch (type) {
    case ParamType::Int:
    case ParamType::Double:
    case ParamType::Angle:
      return {0, 1, 2};
    case ParamType::Bool:
      return {0};
    case ParamType::Choice:
      return {0, 3};
    case ParamType::Pan:
      return {4};
    case ParamType::Seed:
      // A seed takes no keys, so whichever of the five is given is refused.
      break;
  }
  return {};
}

// Collects problems so that one run can report several. The methods that return an optional add a
// problem whenever they return nothing; a caller can therefore just skip the value without
// reporting it again.
class Rules {
 public:
  // Mutable so that apply_rules can move the list out at the end.
  std::vector<Problem>& problems() { return problems_; }

  void add(std::string message, std::size_t at) { problems_.push_back({std::move(message), at}); }

  std::optional<std::int64_t> expect_integer(const Value& value, std::string_view key) {
    if (value.kind == Kind::Integer) return value.integer;
    add(backquoted(key) + " must be an integer, found " + std::string(toml::kind_name(value.kind)), value.span.start);
    return std::nullopt;
  }

  // Adds at most one problem per value: a wrong type is reported by expect_integer, and the range
  // is tested only for a real integer. 3000000000 is a valid TOML integer but is above 2147483647,
  // so it is refused here.
  std::optional<std::int32_t> expect_i32(const Value& value, std::string_view key) {
    const auto integer = expect_integer(value, key);
    if (!integer) return std::nullopt;
    if (*integer < std::numeric_limits<std::int32_t>::min() || *integer > std::numeric_limits<std::int32_t>::max()) {
      add(backquoted(key) + " is out of the 32-bit integer range", value.span.start);
      return std::nullopt;
    }
    return static_cast<std::int32_t>(*integer);
  }

  // Integers are accepted too, so `min = 0` works for a double parameter. Infinity and NaN can be
  // written in TOML but fall through to the problem, which lets the range comparisons that follow
  // rely on finite numbers.
  std::optional<double> expect_number(const Value& value, std::string_view key) {
    if (value.kind == Kind::Integer) return static_cast<double>(value.integer);
    if (value.kind == Kind::Float && std::isfinite(value.number)) return value.number;
    add(backquoted(key) + " must be a number, found " + std::string(toml::kind_name(value.kind)), value.span.start);
    return std::nullopt;
  }

  // Returns the trimmed text even when it reports a problem, so the caller can carry on checking.
  // The surrounding whitespace doesn't count towards the limit, and a text of nothing but
  // whitespace has length 0 and is refused.
  std::string check_text_length(const RawText& value, std::string_view key, std::size_t max) {
    const std::string_view trimmed = text::trim(value.text);
    const std::size_t count = kyr_core::utf8_length(trimmed);
    if (count == 0 || count > max)
      add(backquoted(key) + " must be 1–" + std::to_string(max) + " characters", value.position);
    return std::string(trimmed);
  }

  // Takes doubles for both number types; 32-bit integers convert to double exactly, so nothing is
  // lost for them. When the bounds themselves are wrong the default is not judged, since there is
  // no range to hold it against.
  bool check_default_in_range(double min, double max, double default_value, std::size_t table_position,
                              std::size_t default_position) {
    // Equal bounds are refused as well. The problem is placed at the parameter's table because it
    // concerns two keys at once.
    if (min >= max) {
      add("`min` (" + shortest(min) + ") must be less than `max` (" + shortest(max) + ")", table_position);
      return false;
    }
    // Both ends belong to the range: with min 0 and max 10 a default of 10 passes and 12 is
    // reported.
    if (default_value < min || default_value > max) {
      add("`default` (" + shortest(default_value) + ") must be between `min` (" + shortest(min) + ") and `max` (" +
              shortest(max) + ")",
          default_position);
      return false;
    }
    return true;
  }

  // Turns the raw values into the typed kind, or adds a problem and returns nothing. The keys that
  // keys_taken lists for the type must be present, because they are dereferenced without a test;
  // apply_rules makes sure of that before the call.
  std::optional<PluginParamKind> value_rules(const RawParam& raw, ParamType type) {
    switch (type) {
      case ParamType::Int: {
        // All three values are converted before any result is tested, so that a wrong default and
        // a wrong max show up together.
        const auto default_value = expect_i32(*raw.default_value, "default");
        const auto min = expect_i32(*raw.min, "min");
        const auto max = expect_i32(*raw.max, "max");
        if (!default_value || !min || !max) return std::nullopt;
        if (!check_default_in_range(*min, *max, *default_value, raw.position, raw.default_value->span.start)) {
          return std::nullopt;
        }
        return PluginParamKind{PluginParamKind::Int{*min, *max, *default_value}};
      }
      case ParamType::Double:
      case ParamType::Angle: {
        const auto default_value = expect_number(*raw.default_value, "default");
        const auto min = expect_number(*raw.min, "min");
        const auto max = expect_number(*raw.max, "max");
        if (!default_value || !min || !max) return std::nullopt;
        if (!check_default_in_range(*min, *max, *default_value, raw.position, raw.default_value->span.start)) {
          return std::nullopt;
        }
        // Angle and Double share their checks and differ only in the kind that is built.
        if (type == ParamType::Angle) return PluginParamKind{PluginParamKind::Angle{*min, *max, *default_value}};
        return PluginParamKind{PluginParamKind::Double{*min, *max, *default_value}};
      }
      case ParamType::Bool:
        if (raw.default_value->kind != Kind::Boolean) {
          add("`default` must be true or false, found " + std::string(toml::kind_name(raw.default_value->kind)),
              raw.default_value->span.start);
          return std::nullopt;
        }
        return PluginParamKind{PluginParamKind::Bool{raw.default_value->boolean}};
      case ParamType::Choice: {
        const std::vector<std::string>& labels = *raw.options;
        if (labels.empty() || labels.size() > 64) {
          add("`options` must list 1–64 labels", raw.options_position);
          return std::nullopt;
        }
        // A separate list, because the labels are stored without surrounding whitespace while raw
        // stays untouched.
        std::vector<std::string> trimmed;
        for (const std::string& label : labels) {
          const std::string_view kept = text::trim(label);
          if (kept.empty() || kyr_core::utf8_length(label) > 48) {
            add("each option must be 1–48 characters", raw.options_position);
            return std::nullopt;
          }
          trimmed.emplace_back(kept);
        }
        const auto index = expect_integer(*raw.default_value, "default");
        if (!index) return std::nullopt;
        // The default is a zero-based index, not a label: with three options 0 to 2 pass and 3 is
        // refused. As the list has at most 64 entries, the later cast to 32 bits can't lose
        // anything.
        if (*index < 0 || static_cast<std::uint64_t>(*index) >= labels.size()) {
          add("`default` must be an option index from 0 to " + std::to_string(labels.size() - 1),
              raw.default_value->span.start);
          return std::nullopt;
        }
        return PluginParamKind{PluginParamKind::Choice{
            std::make_shared<const std::vector<std::string>>(std::move(trimmed)), static_cast<std::uint32_t>(*index)}};
      }
      case ParamType::Pan: {
        const auto range = expect_number(*raw.range, "range");
        if (!range) return std::nullopt;
        // Zero is refused along with negative values. expect_number has already ruled out infinity
        // and NaN.
        if (*range <= 0) {
          add("`range` must be greater than 0", raw.range->span.start);
          return std::nullopt;
        }
        return PluginParamKind{PluginParamKind::Pan{*range}};
      }
      case ParamType::Seed:
        break;
    }
    return PluginParamKind{PluginParamKind::Seed{}};
  }

 private:
  std::vector<Problem> problems_;
};

// Maps a key number to its raw value. Number 3, `options`, gives null because it is kept as a list
// of strings instead of a value; has_value_key and value_key_position handle it separately.
const Value* value_key(const RawParam& raw, std::size_t key) {
  switch (key) {
    case 0:
      return raw.default_value;
    case 1:
      return raw.min;
    case 2:
      return raw.max;
    case 4:
      return raw.range;
  }
  return nullptr;
}

bool has_value_key(const RawParam& raw, std::size_t key) {
  return key == 3 ? raw.options.has_value() : value_key(raw, key) != nullptr;
}

// Call it only for a key that has_value_key confirms, since an absent one would dereference null.
std::size_t value_key_position(const RawParam& raw, std::size_t key) {
  return key == 3 ? raw.options_position : value_key(raw, key)->span.start;
}

// Resolves the three forms of the radius: a fixed integer, the word "global", or the id of an int
// parameter. It needs the finished parameter list. params_complete tells whether a declared
// parameter may be absent from that list because of an earlier problem.
std::optional<SampleRadius> sample_radius_rule(Rules& rules, const Value& value, const std::vector<PluginParam>& params,
                                               bool params_complete) {
  const std::size_t at = value.span.start;
  if (value.kind == Kind::Integer) {
    if (value.integer >= 0 && value.integer <= max_sample_radius) {
      return SampleRadius{SampleRadius::Fixed{static_cast<std::uint32_t>(value.integer)}};
    }
    rules.add("`sample_radius` must be 0–" + std::to_string(max_sample_radius) + ", an int parameter id, or \"global\"",
              at);
    return std::nullopt;
  }
  if (value.kind != Kind::String) {
    rules.add("`sample_radius` must be an integer or a string, found " + std::string(toml::kind_name(value.kind)), at);
    return std::nullopt;
  }
  const std::string& name = value.text;
  // Tested before the parameter ids, so this word selects the global form even if a parameter has
  // the same id.
  if (name == "global") return SampleRadius{SampleRadius::Global{}};
  const auto found = std::find_if(params.begin(), params.end(), [&](const PluginParam& p) { return p.id == name; });
  if (found == params.end()) {
    // When a parameter was dropped, the name may well be declared and merely absent from params.
    // Its own problem is already recorded, so a second, misleading one is held back.
    if (params_complete)
      rules.add("`sample_radius` names " + backquoted(name) + ", which is not a declared parameter", at);
    return std::nullopt;
  }
  const auto* int_kind = std::get_if<PluginParamKind::Int>(&found->kind.value);
  if (!int_kind) {
    rules.add("`sample_radius` names " + backquoted(name) + ", which is not an int parameter", at);
    return std::nullopt;
  }
  // Both bounds are checked rather than the default, so that the whole range of the parameter
  // stays within what a radius may be.
  if (int_kind->min < 0 || int_kind->max > static_cast<std::int32_t>(max_sample_radius)) {
    rules.add("radius parameter " + backquoted(name) + " must have `min` ≥ 0 and `max` ≤ " +
                  std::to_string(max_sample_radius),
              at);
    return std::nullopt;
  }
  // Stores the parameter's index and its largest value. If the second parameter has a max of 20,
  // the result holds 1 and 20.
  return SampleRadius{SampleRadius::Param{static_cast<std::uint32_t>(found - params.begin()),
                                          static_cast<std::uint32_t>(int_kind->max)}};
}

// Checks the values of a manifest that has been read and builds the result. It keeps going after a
// problem, filling the manifest even with bad values, and discards it at the end if anything was
// recorded. text must be the string raw was read from, because the offsets are turned into
// positions in it.
std::expected<PluginManifest, std::vector<Diagnostic>> apply_rules(std::string_view text, const RawManifest& raw) {
  Rules rules;
  PluginManifest manifest;

  bool api_ok = false;
  if (const auto api = rules.expect_integer(*raw.api_version, "api_version")) {
    // Only an exact match is accepted; older numbers are refused just like newer ones.
    api_ok = *api == plugin_api_version;
    if (!api_ok) {
      rules.add("api_version " + std::to_string(*api) + " is not supported; this version of Brelva runs api_version " +
                    std::to_string(plugin_api_version),
                raw.api_version->span.start);
    }
  }

  // The id is tested as written, without trimming, so a stray space makes it invalid. Name, author
  // and version are trimmed first.
  if (!is_valid_plugin_id(raw.id.text)) {
    rules.add("id " + backquoted(raw.id.text) +
                  " must be reverse-DNS: lowercase letters, digits and `-`, at least two dot-separated parts, at most "
                  "128 characters (e.g. `sample.host.you.my-effect`)",
              raw.id.position);
  }
  manifest.id = raw.id.text;
  manifest.name = rules.check_text_length(raw.name, "name", 64);
  manifest.author = rules.check_text_length(raw.author, "author", 128);

  manifest.version = std::string(text::trim(raw.version.text));
  if (!is_semver(manifest.version)) {
    rules.add("version " + backquoted(manifest.version) + " must be semver MAJOR.MINOR.PATCH, e.g. `1.0.0`",
              raw.version.position);
  }

  const auto category = std::find(std::begin(category_names), std::end(category_names), raw.category.text);
  const bool category_ok = category != std::end(category_names);
  if (category_ok) {
    // Relies on plugin_categories having the same order as category_names.
    manifest.category = plugin_categories[static_cast<std::size_t>(category - std::begin(category_names))];
  } else {
    std::string message = "unknown category " + backquoted(raw.category.text) + "; expected one of ";
    for (std::size_t i = 0; i < std::size(category_names); ++i)
      message += (i ? ", " : "") + std::string(category_names[i]);
    rules.add(std::move(message), raw.category.position);
  }

  manifest.description = std::string(text::trim(raw.description.value_or("")));

  // One problem for the whole excess, placed at the first parameter past the limit. The parameters
  // beyond it are still checked below.
  if (raw.params.size() > max_plugin_params) {
    rules.add("at most " + std::to_string(max_plugin_params) + " parameters are allowed",
              raw.params[max_plugin_params].position);
  }

  // Turns false when a parameter is dropped or its id is a duplicate. A badly formed id alone
  // doesn't change it, because that parameter can still reach the list and be found by
  // sample_radius_rule.
  bool params_complete = true;
  std::unordered_set<std::string_view> earlier_ids;  // of every table so far, kept or not
  for (const RawParam& param : raw.params) {
    const std::string& id = param.id.text;
    // The set holds views of the strings in raw, which doesn't change during the loop. A duplicate
    // is still checked by the remaining rules, so its other problems appear in the same run.
    if (!earlier_ids.insert(id).second) {
      rules.add("duplicate parameter id " + backquoted(id), param.id.position);
      params_complete = false;
    }
    // The three tests are chained, so an id gets at most one complaint about its form: first the
    // characters and length, then the reserved prefixes, then the word list.
    if (!is_wgsl_identifier(id)) {
      rules.add(
          "parameter id " + backquoted(id) + " must be a WGSL identifier of at most 32 ASCII letters, digits and `_`",
          param.id.position);
    } else if (id.starts_with('_') || id.starts_with("kyr")) {
      rules.add("parameter id " + backquoted(id) + " may not start with `kyr` or `_` (reserved)", param.id.position);
    } else if (std::find(std::begin(reserved_words), std::end(reserved_words), id) != std::end(reserved_words)) {
      rules.add("parameter id " + backquoted(id) + " is a WGSL keyword", param.id.position);
    }

    std::string label = rules.check_text_length(param.label, "label", 48);

    const auto type_name = std::find(std::begin(param_type_names), std::end(param_type_names), param.type.text);
    if (type_name == std::end(param_type_names)) {
      rules.add("unknown parameter type " + backquoted(param.type.text) +
                    "; expected one of int, double, angle, bool, choice, pan, seed",
                param.type.position);
      params_complete = false;
      // Without a known type there is no telling which keys belong, so the rest of this parameter
      // is skipped.
      continue;
    }
    const auto type = static_cast<ParamType>(type_name - std::begin(param_type_names));
    const std::vector<std::size_t> taken = keys_taken(type);

    bool dropped = false;
    // Surplus keys are reported where they stand, missing ones at the table. A bool with `min` but
    // no `default` therefore gets two problems, the first at the value of `min` and the second at
    // its table.
    for (std::size_t key = 0; key < value_keys; ++key) {
      if (has_value_key(param, key) && std::find(taken.begin(), taken.end(), key) == taken.end()) {
        rules.add(backquoted(value_key_names[key]) + " is not used by " + backquoted(*type_name) + " parameters",
                  value_key_position(param, key));
        dropped = true;
      }
    }
    for (std::size_t key : taken) {
      if (!has_value_key(param, key)) {
        rules.add("parameter " + backquoted(id) + " (" + std::string(*type_name) + ") needs " +
                      backquoted(value_key_names[key]),
                  param.position);
        dropped = true;
      }
    }
    // value_rules dereferences the keys its type takes, so a parameter that lacks one must not get
    // there.
    if (dropped) {
      params_complete = false;
      continue;
    }

    std::optional<PluginParamKind> kind = rules.value_rules(param, type);
    if (!kind) {
      params_complete = false;
      continue;
    }
    manifest.params.push_back({id, std::move(label), std::move(*kind)});
  }

  // Runs after the loop because a radius may name a parameter declared anywhere in the manifest.
  const auto radius = sample_radius_rule(rules, *raw.sample_radius, manifest.params, params_complete);

  if (!rules.problems().empty()) return std::unexpected(to_diagnostics(text, std::move(rules.problems())));
  // Keeps a missing radius from being dereferenced below. The checks above record a problem
  // whenever one of these three fails, so the specific messages come first and this general one is
  // only a fallback.
  if (!api_ok || !category_ok || !radius) {
    return std::unexpected(
        std::vector<Diagnostic>{{"effect.toml is not valid", std::nullopt, Severity::Error, DiagnosticFile::Plugin}});
  }
  manifest.sample_radius = *radius;
  return manifest;
}

// The top-level string `key` of a document that reads.
const Value* top_level_string(const std::expected<Value, toml::ParseError>& document, std::string_view key) {
  // Null stands for a text that doesn't parse, a key that isn't there and a value that isn't a
  // string alike. The pointer leads into document and is valid only as long as that is.
  if (!document) return nullptr;
  const Value* value = document->find(key);
  return value && value->kind == Kind::String ? value : nullptr;
}

}  // namespace

// Compares the labels by content, since two manifests parsed separately hold separate lists. The
// pointer test in between is a shortcut for a shared list and also makes two null lists equal; if
// just one is null, the kinds differ.
bool operator==(const PluginParamKind::Choice& a, const PluginParamKind::Choice& b) {
  if (a.default_index != b.default_index) return false;
  if (a.options == b.options) return true;
  return a.options && b.options && *a.options == *b.options;
}

std::string_view category_name(PluginCategory category) { return category_names[static_cast<std::size_t>(category)]; }

bool is_valid_plugin_id(std::string_view id) {
  // Requiring one dot is what enforces at least two parts, since the loop below refuses empty
  // ones.
  if (id.size() > 128 || id.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    // For the last part find returns npos, which min turns into the end of the id.
    const std::size_t end = std::min(id.find('.', start), id.size());
    const std::string_view part = id.substr(start, end - start);
    // Catches `a..b`, a leading dot and a trailing dot through the empty part they leave. The
    // empty test must come first, as front() and back() need a character.
    if (part.empty() || part.front() == '-' || part.back() == '-') return false;
    for (char c : part) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (end == id.size()) return true;
    start = end + 1;
  }
}

bool is_semver(std::string_view version) {
  // Cuts at the first `-` or `+`, so dots after it don't count as parts: `1.2.3-rc.1` has the core
  // `1.2.3` and the rest `-rc.1`. Without a suffix the core is the whole string.
  const std::size_t core_end = std::min(version.find_first_of("-+"), version.size());
  const std::string_view core = version.substr(0, core_end);
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(core.find('.', start), core.size());
    const std::string_view part = core.substr(start, end - start);
    // A lone 0 is fine but a leading zero is not: `1.0.0` passes and `1.02.0` fails.
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++parts;
    if (end == core.size()) break;
    start = end + 1;
  }
  if (parts != 3) return false;
  const std::string_view rest = version.substr(core_end);
  // The rest begins with its separator, so `-` and `+` must be among the accepted characters. An
  // empty rest passes.
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '+';
  });
}

// A failure in the parser or in reading gives exactly one diagnostic; the rules may give several.
// The document stays a local variable up to the end because raw points into it.
std::expected<PluginManifest, std::vector<Diagnostic>> parse_manifest(std::string_view text) {
  const auto document = toml::parse(text);
  std::vector<Problem> problems;
  if (!document) {
    problems.push_back({std::string(text::trim(document.error().message)), document.error().offset});
    return std::unexpected(to_diagnostics(text, std::move(problems)));
  }
  const auto raw = read_manifest(*document);
  if (!raw) {
    problems.push_back(raw.error());
    return std::unexpected(to_diagnostics(text, std::move(problems)));
  }
  // Also needs the text itself, to turn the byte offsets in raw into lines and columns.
  return apply_rules(text, *raw);
}

// Works on a manifest that breaks the rules, as long as it is valid TOML with a top-level string
// `id`. The id comes back as written, without a test by is_valid_plugin_id.
std::optional<std::string> read_manifest_id(std::string_view text) {
  const auto document = toml::parse(text);
  if (const Value* id = top_level_string(document, "id")) return id->text;
  return std::nullopt;
}

// Replaces just the bytes of the old value, so comments, spacing and key order survive: setting
// `name` to New turns `name = "Old" # x` into `name = "New" # x`. The new value isn't checked
// against the manifest rules. Returns nothing if the text doesn't parse or the key isn't a
// top-level string; keys are not added.
std::optional<std::string> set_manifest_string(std::string_view text, std::string_view key, std::string_view value) {
  const auto document = toml::parse(text);
  const Value* old = top_level_string(document, key);
  if (!old) return std::nullopt;
  std::string out;
  // The few extra bytes leave room for quotes and some escapes. This is only a hint, as the string
  // grows if the written value needs more.
  out.reserve(text.size() + value.size() + 8);
  out.append(text.substr(0, old->span.start));
  // write_string supplies the value as a TOML string, so a quote or backslash in it can't end the
  // string early.
  out.append(toml::write_string(value));
  out.append(text.substr(old->span.end));
  return out;
}

}  // namespace kyr_plugins
