#pragma once
// The reasons a reader gives for refusing a file, in the user's words, and
// the one way a library's own words become them: each reader maps its
// library's texts in one function, and the texts themselves go to the log
// for whoever debugs the library.

#include <string_view>

#include "kyr_io/error.hpp"

namespace kyr_io {

namespace reasons {
inline constexpr std::string_view cut_short = "the file ends before its picture does (it may be cut short)";
inline constexpr std::string_view checksum = "the file is damaged: a checksum does not match";
inline constexpr std::string_view damaged = "the file is damaged";
inline constexpr std::string_view bad_header = "the file is damaged: its header is invalid";
inline constexpr std::string_view unreadable_data = "the file is damaged: its picture data cannot be read";
inline constexpr std::string_view not_opened_here = "the file stores its picture in a way this reader does not open";
}  // namespace reasons

// "Format error decoding PNG: <reason>", with the library's text logged.
CodecError library_failure(std::string_view format, std::string_view reason, std::string_view library_text);
// Not enough memory for the library, with its text logged.
CodecError library_memory_failure(std::string_view format, std::string_view library_text);
// "This JPEG image is too large to open: <detail>", with the library's text logged.
CodecError library_size_refusal(std::string_view format, std::string_view detail, std::string_view library_text);

}  // namespace kyr_io
