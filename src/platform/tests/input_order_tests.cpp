#include "platform/input_order.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace brelva::platform {
namespace {

// GLFW's actions and the key codes used here.
constexpr int release = 0, press = 1;
constexpr int key_a = 'A', key_b = 'B', key_ctrl = 341;

// Feeds events as the input callbacks do and records, as short words, what
// reaches each frame and how the frame sees the pointer.
struct Input {
  InputOrder order;
  // What reached Dear ImGui since the last frame began.
  std::vector<std::string> now;

  void key(int code, int action) {
    if (!order.hold_key(code, 0, action, 0)) now.push_back(word_of_key(code, action));
  }
  void type(char c) {
    key(c - 'a' + 'A', press);
    if (!order.hold_character(static_cast<unsigned>(c))) now.push_back(std::string(1, c));
    key(c - 'a' + 'A', release);
  }
  void pointer(PointerEvent::Kind kind, float x, float y) {
    const PointerEvent event{kind, PointerButton::Primary, {x, y}, 0.0};
    if (!order.hold_pointer(event)) now.push_back(word_of_pointer(event));
  }
  void click(float x, float y) {
    pointer(PointerEvent::Kind::Press, x, y);
    pointer(PointerEvent::Kind::Release, x, y);
  }

  // The frame that begins now: what reached it, then how it sees the pointer
  // ("-" where GLFW's own pointer stands); then the frame ends.
  std::string frame() {
    const std::string seen = begin_frame();
    for (const HeldInput& held : order.take_for_next_frame()) {
      switch (held.kind) {
        case HeldInput::Kind::Key:
          now.push_back(word_of_key(held.key, held.action));
          break;
        case HeldInput::Kind::Character:
          now.push_back(std::string(1, static_cast<char>(held.codepoint)));
          break;
        case HeldInput::Kind::Pointer:
          now.push_back(word_of_pointer(held.pointer));
          break;
      }
    }
    return seen;
  }
  std::string begin_frame() {
    std::string seen;
    for (const std::string& word : now) seen += word + " ";
    const std::optional<GivenPointer> given = order.pointer_for_frame();
    seen += given ? fmt::format("| {},{} {}", given->point.x, given->point.y, given->down[0] ? "down" : "up") : "| -";
    now.clear();
    return seen;
  }
  std::vector<std::string> frames(int count) {
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i) seen.push_back(frame());
    return seen;
  }

  static std::string word_of_key(int code, int action) {
    const std::string name = code == key_ctrl ? "ctrl" : std::string(1, static_cast<char>(code - 'A' + 'a'));
    return name + (action == press ? "+" : "-");
  }
  static std::string word_of_pointer(const PointerEvent& event) {
    const char* kind = event.kind == PointerEvent::Kind::Press     ? "press"
                       : event.kind == PointerEvent::Kind::Release ? "release"
                                                                   : "move";
    return fmt::format("{}@{},{}", kind, event.point.x, event.point.y);
  }
};

// The fault under load: characters typed into a field, then a click on
// another tab, all before the next frame. The click waits behind the
// characters still held and is judged at its own place, though the pointer
// has moved on by the time its frame comes.
TEST(InputOrder, ClickBehindWaitingCharactersComesAfterThemAtItsPlace) {
  Input input;
  input.type('a');
  input.type('b');
  input.pointer(PointerEvent::Kind::Move, 10, 20);
  input.click(10, 20);
  input.pointer(PointerEvent::Kind::Move, 50, 60);
  input.type('c');
  EXPECT_EQ(input.frames(7), (std::vector<std::string>{
                                 "a+ a move@10,20 | 10,20 up",
                                 "a- b+ b | 10,20 up",
                                 "b- | 10,20 up",
                                 "press@10,20 | 10,20 down",
                                 "release@10,20 | 10,20 up",
                                 "move@50,60 c+ c | 50,60 up",
                                 "c- | -",
                             }));
}

// The click given back has the coming frame to itself: a move and a key
// that come before that frame begins wait for the one after, so the click is
// judged where it was made and the key reaches the field it chose.
TEST(InputOrder, WhatComesAfterAClickGivenBackWaitsForItsFrame) {
  Input input;
  input.type('a');
  input.click(10, 20);
  EXPECT_EQ(input.frames(3), (std::vector<std::string>{"a+ a | 0,0 up", "a- | 0,0 up", "press@10,20 | 10,20 down"}));
  input.pointer(PointerEvent::Kind::Move, 50, 60);
  input.type('b');
  EXPECT_EQ(input.frames(3), (std::vector<std::string>{
                                 "release@10,20 | 10,20 up",
                                 "move@50,60 b+ b | 50,60 up",
                                 "b- | -",
                             }));
}

// A drag behind waiting keys: its moves reach a frame before its release,
// the button held down there; a double click gives each press and release a
// frame; with nothing waiting, clicks and the moves after them pass and
// GLFW's pointer stands.
TEST(InputOrder, ClicksAndDragsKeepTheirFrames) {
  {
    Input input;
    input.type('a');
    input.pointer(PointerEvent::Kind::Press, 1, 1);
    input.pointer(PointerEvent::Kind::Move, 5, 1);
    input.pointer(PointerEvent::Kind::Move, 9, 1);
    input.pointer(PointerEvent::Kind::Release, 9, 1);
    EXPECT_EQ(input.frames(5), (std::vector<std::string>{
                                   "a+ a | 0,0 up",
                                   "a- | 0,0 up",
                                   "press@1,1 | 1,1 down",
                                   "move@5,1 move@9,1 | 9,1 down",
                                   "release@9,1 | 9,1 up",
                               }));
  }
  {
    Input input;
    input.type('a');
    input.click(3, 4);
    input.click(3, 4);
    EXPECT_EQ(input.frames(6), (std::vector<std::string>{
                                   "a+ a | 0,0 up",
                                   "a- | 0,0 up",
                                   "press@3,4 | 3,4 down",
                                   "release@3,4 | 3,4 up",
                                   "press@3,4 | 3,4 down",
                                   "release@3,4 | 3,4 up",
                               }));
  }
  {
    Input input;
    input.pointer(PointerEvent::Kind::Move, 2, 2);
    input.click(2, 2);
    input.pointer(PointerEvent::Kind::Move, 4, 2);
    EXPECT_EQ(input.frames(2), (std::vector<std::string>{"move@2,2 press@2,2 release@2,2 move@4,2 | -", "| -"}));
  }
}

// The fault under load: Done pressed on a sheet, then its release and a quick
// Ctrl+Q before the next frame. The frame logic reads the keys before the
// interface acts on the release, so in the release's frame they would reach
// the sheet, which drops them, and the editor would never quit. Keys typed
// before the click, and the moves of a drag, still reach its frame.
TEST(InputOrder, KeysTypedAfterAClickReachTheFrameAfterIt) {
  constexpr int key_q = 'Q';
  Input input;
  input.pointer(PointerEvent::Kind::Press, 5, 5);
  EXPECT_EQ(input.frame(), "press@5,5 | -");
  input.pointer(PointerEvent::Kind::Release, 5, 5);
  input.key(key_ctrl, press);
  input.key(key_q, press);
  input.key(key_q, release);
  input.key(key_ctrl, release);
  EXPECT_EQ(input.frames(3), (std::vector<std::string>{"release@5,5 | -", "ctrl+ q+ | -", "q- ctrl- | -"}));

  input.key(key_a, press);
  input.pointer(PointerEvent::Kind::Press, 1, 1);
  input.pointer(PointerEvent::Kind::Move, 3, 1);
  input.type('b');
  input.key(key_a, release);
  EXPECT_EQ(input.frames(3), (std::vector<std::string>{"a+ press@1,1 move@3,1 | -", "b+ b | -", "b- a- | -"}));
}

// A click pressed and let go between two frames, or a drag let go after its
// last moves, is seen let go only in the frame after the coming one: the
// keys typed after it wait for that frame.
TEST(InputOrder, KeysAfterAReleaseSeenLateWaitForItsFrame) {
  for (const bool drag : {false, true}) {
    Input input;
    if (drag) {
      input.pointer(PointerEvent::Kind::Press, 5, 5);
      EXPECT_EQ(input.frame(), "press@5,5 | -");
      input.pointer(PointerEvent::Kind::Move, 6, 5);
    } else {
      input.pointer(PointerEvent::Kind::Press, 5, 5);
    }
    input.pointer(PointerEvent::Kind::Release, 6, 5);
    input.type('a');
    const std::string first = drag ? "move@6,5 release@6,5 | -" : "press@5,5 release@6,5 | -";
    EXPECT_EQ(input.frames(4), (std::vector<std::string>{first, "| -", "a+ a | -", "a- | -"})) << drag;
  }
}

// A press that reached a frame directly, its release held behind a key:
// the frame still sees the press, the release comes in a frame of its own.
TEST(InputOrder, PressGivenBeforeTheHoldingStaysDownUntilItsReleaseComes) {
  Input input;
  input.key(key_a, press);
  input.pointer(PointerEvent::Kind::Press, 7, 7);
  input.key(key_a, release);
  input.pointer(PointerEvent::Kind::Release, 7, 7);
  EXPECT_EQ(input.frames(4), (std::vector<std::string>{
                                 "a+ press@7,7 | 7,7 down",
                                 "a- | 7,7 down",
                                 "release@7,7 | 7,7 up",
                                 "| -",
                             }));
}

// The keys' own order: a quick Ctrl+A's Ctrl is still down in the frame that
// sees the A; the B typed next comes once both are let go.
TEST(InputOrder, ChordKeysStillDownInTheFrameOfTheirPress) {
  Input input;
  input.key(key_ctrl, press);
  input.key(key_a, press);
  input.key(key_a, release);
  input.key(key_ctrl, release);
  input.type('b');
  EXPECT_EQ(input.frames(3), (std::vector<std::string>{"ctrl+ a+ | -", "a- ctrl- b+ b | -", "b- | -"}));
}

// A dialog takes over: the held click goes unread and the pointer is taken
// as it stands, while the held keys still come.
TEST(InputOrder, DroppedPointerEventsLeaveTheKeys) {
  Input input;
  input.type('a');
  input.click(3, 3);
  input.type('b');
  input.order.drop_pointer_events({{8, 9}, {true, false}});
  EXPECT_EQ(input.frames(3), (std::vector<std::string>{"a+ a | -", "a- b+ b | -", "b- | -"}));
}

// A dialog answers in the frame that sees the first of two quick Returns (B
// here) while the name typed before them still reaches it a key a frame. The
// second Return, and what follows it, never reach that dialog, nor another
// one shown before the window's frames go on: the window gets them, in order,
// keys and characters alike, but no held click.
TEST(InputOrder, WhatWaitsWhenADialogAnswersIsTheWindows) {
  Input input;
  input.type('a');
  input.key(key_b, press);
  input.key(key_b, release);
  input.key(key_b, press);
  input.key(key_b, release);
  input.type('c');
  input.click(4, 4);
  EXPECT_EQ(input.frame(), "a+ a | 0,0 up");
  EXPECT_EQ(input.begin_frame(), "a- b+ | 0,0 up") << "the answering frame";
  input.order.set_aside_for_window();
  EXPECT_EQ(input.frames(2), (std::vector<std::string>{"| -", "| -"})) << "another dialog";
  input.order.give_back_set_aside();
  EXPECT_EQ(input.frames(4), (std::vector<std::string>{"| -", "b- b+ | -", "b- c+ c | -", "c- | -"}));
}

}  // namespace
}  // namespace brelva::platform
