#pragma once
// Whole headless frames of the editor for the sheet tests: the logic with the
// queued commands, then the interface, with keys held for one frame as the
// window's backend reports them.

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <string_view>

#include "headless_imgui.hpp"

#include "../../app/tests/fake_toolkit.hpp"
#include "../../app/tests/shell_frames.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/shell.hpp"
#include "platform/text_field.hpp"
#include "ui/frame.hpp"

namespace brelva::testing {

using ui::enter_key;
using ui::escape_key;

// The editor's interface over a shell of its own.
struct EditorUiTest : ui::HeadlessUiTest {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  ui::FrameMemory memory;
  FakeToolkit toolkit;

  // The interface alone, without the frame logic.
  void ui_frame() {
    ImGui::NewFrame();
    ui::per_frame_ui(shell, memory, toolkit);
    ImGui::Render();
  }
  // Interface frames until `done` holds; the test fails when it never does.
  template <typename Done>
  void ui_frames_until(Done done) {
    ASSERT_TRUE(step_until([this] { ui_frame(); }, done));
  }
};

struct SheetFrames : EditorUiTest {
  void frame() {
    shell.per_frame_logic(toolkit);
    ui_frame();
  }
  // The key down for one frame; with a name it reaches the frame logic's keyboard too.
  void press(int imgui_key, std::string name = {}, KeyModifiers modifiers = {}) {
    if (!name.empty()) toolkit.keyboard.push_back(key_input(std::move(name), modifiers));
    ImGui::GetIO().KeysDown[imgui_key] = true;
    frame();
    ImGui::GetIO().KeysDown[imgui_key] = false;
    frame();
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  // Characters typed on the keyboard, as the window's character callback hands them to Dear ImGui.
  void type_keys(std::u32string_view typed) {
    for (const char32_t c : typed) platform::add_typed_character(c);
    frame();
  }
  // The command, a frame that opens its sheet and one that draws it.
  void open(Command command) {
    queue_command(std::move(command));
    frame();
    frame();
    ASSERT_TRUE(shell.sheet);
  }
  std::string title() const { return shell.sheet ? shell.sheet->title() : "<none>"; }
};

}  // namespace brelva::testing
