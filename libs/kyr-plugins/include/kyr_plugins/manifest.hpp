#pragma once
// A plugin's effect.toml: its identity, menu category, parameters and how far
// around a pixel its shader reads; reading it with every problem reported, and
// editing its text in place.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_plugins/diag.hpp"

namespace kyr_plugins {

inline constexpr std::uint32_t plugin_api_version = 1;
inline constexpr std::size_t max_plugin_params = 32;
inline constexpr std::uint32_t max_sample_radius = 1024;

enum class PluginCategory : std::uint8_t { Adjustments, Artistic, Blurs, Distort, Noise, Photo, Render, Stylize };

inline constexpr std::array<PluginCategory, 8> plugin_categories = {
    PluginCategory::Adjustments, PluginCategory::Artistic, PluginCategory::Blurs,  PluginCategory::Distort,
    PluginCategory::Noise,       PluginCategory::Photo,    PluginCategory::Render, PluginCategory::Stylize};

// The name in the manifest, which is also the display name.
std::string_view category_name(PluginCategory category);

// A choice's option labels: immutable and shared by every copy of the
// parameter and by the effect parameters made from it.
using OptionList = std::shared_ptr<const std::vector<std::string>>;

// The alternatives carry no member initialisers: a variant of nested classes
// that have them cannot be default-constructed inside the enclosing class.
struct PluginParamKind {
  struct Int {
    std::int32_t min;
    std::int32_t max;
    std::int32_t default_value;
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Double {
    double min;
    double max;
    double default_value;
    friend bool operator==(const Double&, const Double&) = default;
  };
  struct Angle {  // degrees
    double min;
    double max;
    double default_value;
    friend bool operator==(const Angle&, const Angle&) = default;
  };
  struct Bool {
    bool default_value;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Choice {
    OptionList options;  // trimmed labels, 1 to 64
    std::uint32_t default_index;
    friend bool operator==(const Choice& a, const Choice& b);  // compares the labels
  };
  struct Pan {
    double range;  // greater than 0
    friend bool operator==(const Pan&, const Pan&) = default;
  };
  struct Seed {
    friend bool operator==(const Seed&, const Seed&) = default;
  };

  // The alternatives' indices are the kinds' fixed tags.
  std::variant<Int, Double, Angle, Bool, Choice, Pan, Seed> value;
  friend bool operator==(const PluginParamKind&, const PluginParamKind&) = default;
};

struct PluginParam {
  std::string id;     // a WGSL identifier of at most 32 bytes, not reserved, unique
  std::string label;  // trimmed, 1 to 48 characters
  PluginParamKind kind;
  friend bool operator==(const PluginParam&, const PluginParam&) = default;
};

struct SampleRadius {
  struct Fixed {
    std::uint32_t radius;  // 0 to 1024
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  // The current value of an int parameter; its max bounds the radius.
  struct Param {
    std::uint32_t index;
    std::uint32_t max;
    friend bool operator==(const Param&, const Param&) = default;
  };
  struct Global {
    friend bool operator==(const Global&, const Global&) = default;
  };

  std::variant<Fixed, Param, Global> value;
  friend bool operator==(const SampleRadius&, const SampleRadius&) = default;
};

struct PluginManifest {
  std::string id;  // as written
  std::string name;
  std::string author;
  std::string version;
  std::string description;  // empty when absent
  std::vector<PluginParam> params;
  SampleRadius sample_radius;
  PluginCategory category = PluginCategory::Adjustments;
  std::uint32_t api_version = plugin_api_version;
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

// The manifest, or every problem with it as error diagnostics (never an empty
// list). Pure; safe on any thread.
std::expected<PluginManifest, std::vector<Diagnostic>> parse_manifest(std::string_view text);

// Reverse-DNS: at most 128 bytes, two or more dot-separated parts of a–z, 0–9
// and "-", no part empty or beginning or ending with "-".
bool is_valid_plugin_id(std::string_view id);

// MAJOR.MINOR.PATCH without leading zeros, then anything of letters, digits,
// ".", "-" and "+" after a first "-" or "+".
bool is_semver(std::string_view version);

// The decoded top-level `id` string, when the text reads as TOML and has one.
std::optional<std::string> read_manifest_id(std::string_view text);

// The text with the literal of the top-level string `key` replaced by value
// written as a TOML string; every other byte stays as it was. Nothing when the
// text does not read as TOML or `key` is not a top-level string; a missing key
// is never added.
std::optional<std::string> set_manifest_string(std::string_view text, std::string_view key, std::string_view value);

}  // namespace kyr_plugins
