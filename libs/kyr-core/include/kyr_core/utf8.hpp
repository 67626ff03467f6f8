#pragma once
// UTF-8 checks for text read from files: names, paths and embedded documents.

#include <string>
#include <string_view>

namespace kyr_core {

bool is_valid_utf8(std::string_view text);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace kyr_core
