#pragma once
// The GUI toolkit over GLFW, OpenGL 3.3 core and Dear ImGui: opens the one
// window, owns the event loop and drives the application object once per
// frame. Repaint requests from any thread wake the loop through
// glfwPostEmptyEvent.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit.hpp"
#include "kyr_settings/window_memory.hpp"

struct ImFontAtlas;
struct ImDrawData;

namespace brelva::platform {

struct WindowIcon {
  // Row-major RGBA, straight alpha; empty for no icon.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowOptions {
  std::string title;
  // The X11 class of the window.
  std::string app_id;
  // Asked once the window exists, before it is shown; unset or empty: no icon.
  std::function<WindowIcon()> icon;
  int width = 1280;
  int height = 820;
  int min_width = 760;
  int min_height = 520;
  // Asked once the window and its OpenGL context exist, before the GUI
  // context is made: the font atlas that context shares, kept alive by the
  // caller until the loop returns. Unset or null: the context's own.
  std::function<ImFontAtlas*()> font_atlas;
};

// What the event loop drives, on the UI thread.
class Application {
 public:
  virtual ~Application() = default;
  // Before the frame's input is processed.
  virtual void on_raw_input(Toolkit& toolkit) = 0;
  virtual void per_frame_logic(Toolkit& toolkit) = 0;
  virtual void per_frame_ui(Toolkit& toolkit) = 0;
  // After the frame is on screen.
  virtual void frame_presented() = 0;
  // Where the window stood when the last run saved, if it was seen then.
  virtual std::optional<kyr_settings::WindowPlacement> stored_window_placement() const { return std::nullopt; }
  // The window's place now, told before each save.
  virtual void remember_window_placement(const kyr_settings::WindowPlacement&) {}
  // Writes the persisted records.
  virtual void save_state() = 0;
  virtual void on_exit() {}
  virtual double auto_save_interval_seconds() const { return 30.0; }
  // Premultiplied RGBA.
  virtual std::array<float, 4> clear_color() const = 0;
  virtual std::string window_title() const = 0;
  // Seconds of the last per_frame_ui spent on the inspector and on the canvas, for the frame-time log.
  struct UiParts {
    double inspector = 0.0;
    double canvas = 0.0;
  };
  virtual UiParts last_ui_parts() const { return {}; }
  // What the frame's textures show beyond what its draw lists tell: equal
  // keys of two frames with equal draw lists mean equal pictures. None while
  // that cannot be told (pictures still arriving): the frame is then drawn.
  virtual std::optional<std::uint64_t> picture_key() const { return std::nullopt; }
  // Before a frame: rebuilds the font atlas when the interface has asked for
  // glyphs it lacks. True when it did, so the renderer uploads it again.
  virtual bool refresh_fonts() { return false; }
  // After a frame is laid out, before it is drawn: true when it draws glyphs
  // the font atlas did not hold, which it holds now; the renderer uploads it
  // again, and the frame is laid out anew instead of drawn.
  virtual bool complete_fonts_for(const ImDrawData&) { return false; }
};

// Two frames' draw lists give the same picture when their textures hold the
// same pixels: the same commands, clip rectangles, textures, vertices and indices.
bool same_draw_data(const ImDrawData& a, const ImDrawData& b);

// Whether a frame built only to let the interface settle after input may stay
// off the screen: it would draw what is already there.
struct SettleFrame {
  // Reached by polling after a drawn frame, not woken by an event or a request.
  bool settling = false;
  // No button, wheel or active item: the input's effects have shown.
  bool quiet = false;
  bool same_draw_lists = false;
  std::optional<std::uint64_t> picture_key;
  std::optional<std::uint64_t> shown_picture_key;
  // The window's size changed within the last few frames: the driver may
  // have presented the last one in its buffer of the old size, shifted, and
  // only a frame drawn again puts it right.
  bool size_settling = false;
};
bool settle_frame_unchanged(const SettleFrame& frame);

// Whether the frame just built holds a window that Dear ImGui keeps hidden
// while it measures it (a menu or popup in the frame it opens): it shows only
// in a frame that follows, which nothing else may bring.
bool window_shows_next_frame();

// Called once, when the window and its OpenGL context exist.
using CreateApplication = std::function<std::unique_ptr<Application>()>;

// Starts compiling the first frame's code beside the start (see
// first_draw.hpp), if it is not under way: before any other thread the start
// makes, which then leave it the processor while it loads the driver.
// `run_native` starts it where nothing did.
void start_first_draw_compile();

// Runs until the window closes. The error names what could not be created:
// the event loop, the window or its OpenGL context.
std::expected<void, std::string> run_native(const WindowOptions& options, CreateApplication create_app);

}  // namespace brelva::platform
