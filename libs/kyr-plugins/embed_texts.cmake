# Writes a C++ source that holds each of FILES (paths relative to ROOT) as a byte array and defines
# kyr_plugins::embedded_text(path). Run as a build step: cmake -DROOT=… -DOUTPUT=… -DFILES=a,b -P embed_texts.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS FILES)
  file(READ "${ROOT}/${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Every byte as a hex escape: the next character is always a backslash, so no escape runs on.
  # One literal per line of the file.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REGEX REPLACE "\\\\x0a" "\\\\x0a\"\n    \"" bytes "${bytes}")
  string(APPEND arrays "constexpr char text_${index}[] =\n    \"${bytes}\";\n")
  string(APPEND entries "    {\"${path}\", std::string_view(text_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the texts under libs/kyr-plugins by embed_texts.cmake; do not edit.
#include <string_view>

#include \"embedded.hpp\"

namespace kyr_plugins {
namespace {
${arrays}
struct Entry {
  std::string_view path;
  std::string_view text;
};
constexpr Entry entries[] = {
${entries}};
}  // namespace

std::string_view embedded_text(std::string_view path) {
  for (const Entry& entry : entries) {
    if (entry.path == path) return entry.text;
  }
  return {};
}

}  // namespace kyr_plugins
")
# Leave an unchanged file alone so that nothing recompiles.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
