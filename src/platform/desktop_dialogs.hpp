#pragma once
// The modal file dialogs and alerts over the desktop's dialog program
// (zenity), started with an argument vector; when that program cannot be
// started, the same dialogs drawn inside the window.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/files/dialogs.hpp"

namespace brelva::platform {

enum class FileDialogKind : std::uint8_t { Open, OpenMultiple, Folder, Save };

// The dialog program's arguments after the program itself.
std::vector<std::string> confirm_arguments(AlertLevel level, const std::string& title, const std::string& text,
                                           const std::string& first, const std::string& second,
                                           const std::string& third);
std::vector<std::string> error_arguments(const std::string& title, const std::string& text);
std::vector<std::string> file_arguments(const FileDialogRequest& request, FileDialogKind kind);

// The button answer from the program's exit status and output: 0 for the
// first button, 1 for the second, 2 for anything else.
std::size_t confirm_answer(int status, std::string_view output, const std::string& first, const std::string& second);
// The chosen paths; none when the dialog was cancelled.
std::vector<std::filesystem::path> chosen_paths(int status, std::string_view output);

// The program named by BRELVA_DIALOG_PROGRAM, or zenity; in-window dialogs
// when neither can be found.
std::unique_ptr<Dialogs> make_desktop_dialogs();

}  // namespace brelva::platform
