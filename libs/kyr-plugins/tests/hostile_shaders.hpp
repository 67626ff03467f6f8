#pragma once
// Plugin shaders that ask too much of the compiler, made on the spot: the
// limit tests and the compile benchmark share them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kyr_plugins::testing::hostile {

inline std::string main_with(std::string_view body, std::string_view before = "") {
  return std::string(before) + "@compute @workgroup_size(1)\nfn main() {\n" + std::string(body) + "}\n";
}

// g1 returns, each further g calls the one before, one function per line;
// main calls the last, so calls nest `length` deep.
inline std::string call_chain(int length) {
  std::string text = "fn g1(x: i32) -> i32 { return x + 1; }\n";
  for (int i = 2; i <= length; ++i) {
    text += "fn g" + std::to_string(i) + "(x: i32) -> i32 { return g" + std::to_string(i - 1) + "(x) + 1; }\n";
  }
  return main_with("    _ = g" + std::to_string(length) + "(1);\n", text);
}

// Each h calls the one before twice: small text, and twice the work at every level once calls are expanded.
inline std::string call_fan(int levels) {
  std::string text = "fn h0(x: u32) -> u32 { return x * 3u; }\n";
  for (int i = 1; i <= levels; ++i) {
    const std::string previous = "h" + std::to_string(i - 1);
    text += "fn h" + std::to_string(i) + "(x: u32) -> u32 { return " + previous + "(x) + " + previous + "(x + 1u); }\n";
  }
  return main_with("    _ = h" + std::to_string(levels) + "(1u);\n", text);
}

inline std::string private_array(std::uint64_t count) {
  return main_with("    big[0] = 1u;\n", "var<private> big: array<u32, " + std::to_string(count) + ">;\n");
}

// A valid shader padded with a comment to exactly `bytes` bytes.
inline std::string padded_to(std::size_t bytes) {
  std::string text = main_with("");
  text += "//";
  text.resize(bytes, 'x');
  return text;
}

inline std::string statements(int count) {
  std::string body = "    var x = 0;\n";
  for (int i = 0; i < count; ++i) body += "    x = x + 1;\n";
  return main_with(body);
}

}  // namespace kyr_plugins::testing::hostile
