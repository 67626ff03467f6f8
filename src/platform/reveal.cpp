/*
 * Asks the desktop to show a file by running up to two commands in turn on a worker thread. The
 * D-Bus call that selects the file comes first; if it cannot run or ends with a nonzero status,
 * the file's folder is opened instead. Only when both fail is a warning logged, with the second
 * one's reason.
 */
#include "platform/reveal.hpp"

#include <fmt/format.h>

#include "app/core/jobs.hpp"
#include "kyr_core/log.hpp"
#include "kyr_io/error.hpp"
#include "platform/spawn.hpp"

namespace brelva::platform {

std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  // Bytes are taken unsigned so that those above 127 format as two hex digits: a space gives
  // `%20`, a UTF-8 é `%C3%A9`.
  for (const unsigned char c : std::filesystem::absolute(path).string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    uri += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return uri;
}

std::vector<std::string> show_items_arguments(const std::filesystem::path& path) {
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          fmt::format("['{}']", file_uri(path)),
          ""};
}

std::vector<std::string> open_folder_arguments(const std::filesystem::path& path) {
  const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
  return {"xdg-open", folder.string()};
}

void reveal_in_file_manager(const std::filesystem::path& path) {
  // The path is captured by copy, as the worker may outlive the caller's.
  start_worker([path] {
    auto shown = run_program(show_items_arguments(path));
    if (shown && shown->status == 0) return;
    auto opened = run_program(open_folder_arguments(path));
    if (opened && opened->status == 0) return;
    const std::string reason = !opened ? opened.error() : fmt::format("xdg-open ended with status {}", opened->status);
    kyr_core::log_warn("brelva::app::window", fmt::format("could not reveal {}: {}", kyr_io::display_path(path), reason));
  });
}

}  // namespace brelva::platform
