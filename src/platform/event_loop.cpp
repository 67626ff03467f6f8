#include "platform/event_loop.hpp"
#include "platform/clipboard.hpp"
#include "platform/frame_damage.hpp"
#include "platform/frame_keys.hpp"
#include "platform/glfw_toolkit.hpp"
#include "platform/first_draw.hpp"
#include "platform/gui_renderer.hpp"
#include "platform/modal_frames.hpp"
#include "platform/native_window.hpp"
#include "platform/shared_context.hpp"

#include "app/commands/menu_catalogue.hpp"
#include "app/core/field_text.hpp"
#include "app/files/launch.hpp"

#include <GLFW/glfw3.h>
// clang-format off
#include <GL/glext.h>
// clang-format on
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr_core/leak_suppressions.hpp"
#include "kyr_core/log.hpp"

namespace brelva::platform {

namespace {

template <typename T>
void copy_vector(ImVector<T>& to, const ImVector<T>& from) {
  to.resize(from.Size);  // keeps the capacity it has
  if (from.Size > 0) std::memcpy(to.Data, from.Data, static_cast<std::size_t>(from.Size) * sizeof(T));
}

// The window's last frame as drawn, kept for the modal dialogs to draw under
// them dimmed: a dialog starts halfway through a frame, when Dear ImGui has
// already begun rebuilding its own draw lists. The copies keep their memory
// from frame to frame.
class LastFrame {
 public:
  void keep(const ImDrawData& data) {
    if (!data.Valid) return;
    const auto count = static_cast<std::size_t>(data.CmdListsCount);
    while (lists_.size() < count) lists_.push_back(std::make_unique<ImDrawList>(nullptr));
    pointers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const ImDrawList& from = *data.CmdLists[i];
      ImDrawList& to = *lists_[i];
      copy_vector(to.CmdBuffer, from.CmdBuffer);
      copy_vector(to.IdxBuffer, from.IdxBuffer);
      copy_vector(to.VtxBuffer, from.VtxBuffer);
      pointers_.push_back(&to);
    }
    data_ = data;
    data_.CmdLists = pointers_.data();
  }
  bool empty() const { return pointers_.empty(); }
  bool same_as(const ImDrawData& data) const { return !empty() && data.Valid && same_draw_data(data_, data); }
  // What drawing `data` changes over this frame; none: the whole window.
  std::optional<Damage> damage_to(const ImDrawData& data,
                                      const std::optional<std::vector<TextureWrite>>& writes) const {
    if (empty() || !data.Valid) return std::nullopt;
    return frame_damage(data_, data, writes);
  }
  // The frame's textures are the window's and still live.
  void draw(GuiRenderer& renderer) {
    if (!empty()) renderer.render(data_);
  }

 private:
  std::vector<std::unique_ptr<ImDrawList>> lists_;
  std::vector<ImDrawList*> pointers_;
  ImDrawData data_;
};

LastFrame last_frame;
// A modal dialog drew frames of its own over the window's last one.
bool screen_overwritten = false;
// The X server asked for the window's pixels again (uncovered, mapped, resized).
bool window_exposed = false;

// The window and toolkit of the running event loop, for modal dialogs.
GLFWwindow* running_window = nullptr;
detail::GlfwToolkit* running_toolkit = nullptr;

// The window's renderer, made at the first draw from the program made
// beside the main thread (whose context goes once the first frame is out).
std::optional<GuiProgramMaker> program_maker;
// The first frame's code compiled before the window opened; waited for,
// and gone, before the window's first draw.
std::optional<FirstDrawCompile> first_draw;
std::optional<GuiRenderer> renderer;

// The font atlas on the GPU as its coverage alone (see upload_coverage).
GLuint font_coverage_texture = 0;

void name_font_texture(ImFontAtlas& atlas) {
  glGenTextures(1, &font_coverage_texture);
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_coverage_texture)));
}

void upload_font_coverage(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  upload_coverage(font_coverage_texture, pixels, width, height);
  // An atlas read back anew forgets its texture's name.
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_coverage_texture)));
}

// The texture of the atlas that the kept frame was laid out with, after the
// atlas changed: a dialog drawn over the window draws that frame again, whose
// glyphs lie where the old atlas had them. Gone once a frame laid out with
// the new atlas is kept.
GLuint kept_frame_font_texture = 0;

// The atlas changed (taken in whole, or grown): into a texture of its own
// while a kept frame may still draw with the one before.
void upload_changed_font_coverage(ImFontAtlas& atlas) {
  if (!last_frame.empty() && font_coverage_texture != 0) {
    if (kept_frame_font_texture != 0) glDeleteTextures(1, &kept_frame_font_texture);
    kept_frame_font_texture = font_coverage_texture;
    glGenTextures(1, &font_coverage_texture);
  }
  upload_font_coverage(atlas);
}

void forget_kept_frame_font_texture() {
  if (kept_frame_font_texture == 0) return;
  glDeleteTextures(1, &kept_frame_font_texture);
  kept_frame_font_texture = 0;
}

// Mesa's renderers that draw on the processor.
bool software_renderer() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!name) return false;
  const std::string_view renderer(name);
  return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos ||
         renderer.find("swrast") != std::string_view::npos;
}

// The window's renderer, made now if it is not yet, with the font atlas's
// coverage: named before the first frame is laid out, uploaded while the
// program may still be in the making.
std::expected<GuiRenderer*, std::string> window_renderer() {
  if (renderer) return &*renderer;
  upload_font_coverage(*ImGui::GetIO().Fonts);
  // A GPU compiles in a few milliseconds what a renderer on the processor
  // takes a hundred for: there the window's draw does not wait on the thread.
  if (software_renderer()) first_draw.reset();
  auto program = program_maker->take();
  if (!program) return std::unexpected(program.error());
  return &renderer.emplace(*program);
}

// What Dear ImGui asks of a renderer it draws through: ours draws each
// command from its own vertex offset, so lists may pass 65,536 vertices.
void declare_renderer() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "brelva_opengl3";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

// Dear ImGui's own reads of the clipboard (a paste the window's keys did not
// turn into a later one) take only what needs no other program's answer.
const char* clipboard_text_without_waiting(void*) {
  static std::string text;
  text = own_clipboard_text().value_or(std::string());
  return text.c_str();
}
// A field copies the text it holds, stand-ins included: the clipboard gets
// the characters they hold the place of, which other programs can read.
void set_clipboard_text_as_shown(void*, const char* field_text) {
  if (running_window) glfwSetClipboardString(running_window, from_field_text(field_text).c_str());
}
void read_clipboard_without_waiting() {
  ImGuiIO& io = ImGui::GetIO();
  io.GetClipboardTextFn = clipboard_text_without_waiting;
  io.SetClipboardTextFn = set_clipboard_text_as_shown;
}

// Enter, Escape or Space (which presses the focused button) went down in
// this frame of the current context.
bool answer_key_pressed() {
  for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Escape, ImGuiKey_Space})
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) return true;
  return false;
}

}  // namespace

GLFWwindow* running_glfw_window() { return running_window; }

bool same_draw_data(const ImDrawData& a, const ImDrawData& b) {
  const auto same_vec2 = [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; };
  if (a.CmdListsCount != b.CmdListsCount || !same_vec2(a.DisplayPos, b.DisplayPos) ||
      !same_vec2(a.DisplaySize, b.DisplaySize) || !same_vec2(a.FramebufferScale, b.FramebufferScale))
    return false;
  for (int n = 0; n < a.CmdListsCount; ++n)
    if (!same_draw_list(*a.CmdLists[n], *b.CmdLists[n])) return false;
  return true;
}

bool settle_frame_unchanged(const SettleFrame& frame) {
  return frame.settling && frame.quiet && frame.same_draw_lists && frame.picture_key &&
         frame.picture_key == frame.shown_picture_key && !frame.size_settling;
}

namespace {

// A child window scrolled out of its parent's sight (the History list below
// the inspector's fold) is hidden anew at every frame until a scroll brings
// it back: it shows in no next frame of its own.
bool clipped_out_of_sight(const ImGuiWindow& window) {
  const ImRect& seen = window.OuterRectClipped;
  return (window.Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
         (window.Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) == 0 &&
         (seen.Min.x >= seen.Max.x || seen.Min.y >= seen.Max.y);
}

}  // namespace

bool window_shows_next_frame() {
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if (window->Active && ((window->HiddenFramesCanSkipItems > 0 && !clipped_out_of_sight(*window)) ||
                           window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesForRenderOnly > 0))
      return true;
  return false;
}

namespace {

// No button held, pressed or let go, no wheel and no item active: what
// this frame's input started has shown itself.
bool interface_quiet() {
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::GetCurrentContext()->ActiveId != 0 || io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f) return false;
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button)
    if (io.MouseDown[button] || io.MouseClicked[button] || io.MouseReleased[button]) return false;
  return true;
}

}  // namespace

// The dialog gets a Dear ImGui context of its own, so the frame that asked
// (which may be halfway through its windows) stays as it is; the toolkit's
// callbacks feed whichever context is current.
bool run_modal_frames(std::string_view shown, kyr_core::FunctionRef<bool()> draw, ModalQuit quit) {
  if (!running_window) return false;
  const auto window_gui = window_renderer();
  if (!window_gui) return false;
  GuiRenderer& gui = **window_gui;
  ImGuiContext* outer = ImGui::GetCurrentContext();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const ImGuiStyle style = ImGui::GetStyle();
  ImGuiContext* modal = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(modal);
  ImGui::GetIO().IniFilename = nullptr;
  // Tab and the arrow keys move between the dialog's buttons, Space presses one.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::GetStyle() = style;
  ImGui_ImplGlfw_InitForOpenGL(running_window, false);
  declare_renderer();
  read_clipboard_without_waiting();

  // The keys of the window's frame that asked for the dialog, given back with it.
  const FrameKeys outer_keys = current_frame_keys();
  bool answered = false;
  bool answered_by_key = false;
  bool list_shown = false;
  // A first frame settles the layout before anything is shown: the dialog
  // stands at its size, its focus set, once the second is on screen.
  constexpr int shown_frame = 1;
  // Pointer events from before the dialog were the window's.
  running_toolkit->drop_pointer_events();
  for (int frame = 0; !answered; ++frame) {
    const double wait_start = glfwGetTime();
    glfwWaitEventsTimeout(
        frame < 2 || running_toolkit->pointer_pending() || running_toolkit->key_input_held() ? 0.0 : 0.05);
    const double frame_start = glfwGetTime();
    if (running_toolkit->take_close_button()) break;
    // Quit from a file chooser: the chooser goes as if cancelled, and the
    // window's next frame takes the close, with its review of unsaved images.
    if (quit == ModalQuit::EndsDialog) {
      if (const std::optional<KeyChord> chord = quit_chord(); chord && running_toolkit->chord_typed(*chord)) {
        kyr_core::log_info("brelva::platform::dialogs", fmt::format("quit ends dialog: {}", shown));
        running_toolkit->request_close();
        break;
      }
    }
    running_toolkit->take_pasted_text();
    ImGui_ImplGlfw_NewFrame();
    running_toolkit->feed_pointer_for_modal_frame();
    ImGui::NewFrame();
    // The window stays visible beneath the dialog, dimmed, so it is plain what the dialog is about.
    if (!last_frame.empty()) {
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      const ImVec2 end(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y);
      ImGui::GetBackgroundDrawList()->AddRectFilled(viewport->Pos, end, IM_COL32(0, 0, 0, 120));
    }
    begin_frame_keys();
    answered = draw();
    answered_by_key = answered && answer_key_pressed();
    // Window tests wait for these rather than for a fixed time.
    if (const bool list_now = list_drawn(); list_now != list_shown) {
      list_shown = list_now;
      kyr_core::log_debug("brelva::platform::dialogs",
                          fmt::format("{} in dialog: {}", list_now ? "list shown" : "list closed", shown));
    }
    ImGui::Render();
    // Once answered, the dialog takes nothing more: what still waits was typed after its answer.
    if (!answered) running_toolkit->release_held_keys(running_window);
    const auto [width, height] = running_toolkit->framebuffer_size();
    glViewport(0, 0, width, height);
    glClearColor(0.12f, 0.12f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    last_frame.draw(gui);
    gui.render(*ImGui::GetDrawData());
    glfwSwapBuffers(running_window);
    // The window's frames stand still while a dialog is up: its own frames,
    // on the same clock, tell that the program still draws. Worded apart from
    // the window's frame lines, which the frame-time benchmarks read.
    if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::frame"))
      kyr_core::log_trace("brelva::frame", fmt::format("dialog drawn, {:.3f} ms at {:.3f} idle {:.3f}",
                                                       (glfwGetTime() - frame_start) * 1000.0,
                                                       glfwGetTime() * 1000.0, (frame_start - wait_start) * 1000.0));
    if (frame == shown_frame && !answered)
      kyr_core::log_debug("brelva::platform::dialogs", fmt::format("dialog shown: {}", shown));
  }

  screen_overwritten = true;
  running_toolkit->cursor_set_elsewhere();
  running_toolkit->forget_field_paste(modal);
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(modal);
  ImGui::SetCurrentContext(outer);
  restore_frame_keys(outer_keys);
  // Keys typed into the dialog are not shortcuts of the window, and what was
  // pressed or let go meanwhile reached only the dialog's context: a Ctrl
  // still down there would turn the next click on a slider into typing. A
  // Return typed right after the one that answered is the sheet's it opens.
  running_toolkit->end_dialog_keys();
  running_toolkit->drop_pointer_events();
  running_toolkit->input_behind_in(outer);
  // Answered with Enter or Escape, the dialog left no press aimed at it.
  if (!answered_by_key) running_toolkit->dialog_closed();
  // From here on keys and clicks reach the window again.
  kyr_core::log_debug("brelva::platform::dialogs", fmt::format("dialog closed: {}", shown));
  return answered;
}

void start_first_draw_compile() {
  if (!first_draw) first_draw.emplace();
}

std::expected<void, std::string> run_native(const WindowOptions& options, CreateApplication create_app) {
  start_first_draw_compile();
  const auto opened = detail::open_window(options);
  if (!opened) {
    first_draw.reset();
    return std::unexpected(opened.error());
  }
  GLFWwindow* window = *opened;
  // The OpenGL driver is loaded by now; it keeps a few bytes the sanitizer build must be able to name.
  kyr_core::keep_drivers_loaded("_dri.so");
  // Made beside what the main thread does until the first frame is drawn.
  program_maker.emplace();
  log_startup_step("renderer started");
  glfwSwapInterval(1);
  detail::finish_window(window, options);
  // Where the renderer rasterizes on the processor, a frame draws and
  // presents only the part of the window it changes, and the back buffer
  // keeps the rest of the last frame: a whole swap there is a copy of the
  // whole window, and the pixels under it drawn again, for each dab of a
  // stroke. A GPU keeps the plain swap, paced by the display.
  const bool present_parts = software_renderer() && can_present_part(window);
  glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { window_exposed = true; });
  kyr_core::log_debug("brelva::frame", present_parts ? "frames present the part of the window they change"
                                                     : "frames present the whole window");
  // A swap waits for the display; a part presented does not, and frames that
  // animate would then follow each other as fast as the processor allows.
  // They keep the display's pace instead.
  const double present_period = [] {
    const GLFWvidmode* mode = glfwGetPrimaryMonitor() ? glfwGetVideoMode(glfwGetPrimaryMonitor()) : nullptr;
    return 1.0 / (mode && mode->refreshRate > 0 ? mode->refreshRate : 60);
  }();
  double last_paced_present = 0.0;

  IMGUI_CHECKVERSION();
  // Built on a worker while the window opened; taken before the context
  // exists, since Dear ImGui counts every allocation into the current context
  // and the worker's would race the main thread's.
  ImFontAtlas* fonts = options.font_atlas ? options.font_atlas() : nullptr;
  log_startup_step("font atlas ready");
  ImGui::CreateContext(fonts);
  // No settings file of Dear ImGui's own: the panels keep no window settings, and the
  // sections' open flags and the inspector's width travel in the stored window record.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  declare_renderer();
  read_clipboard_without_waiting();
  log_startup_step("GL context and GUI backends");

  detail::GlfwToolkit toolkit(window);
  detail::install_input_callbacks(window, toolkit);
  running_window = window;
  running_toolkit = &toolkit;
  std::string renderer_failure;
  {
    std::unique_ptr<Application> app = create_app();
    std::optional<kyr_settings::WindowPlacement> placement = app->stored_window_placement();
    if (placement) detail::place_window(window, *placement, options);
    glfwShowWindow(window);
    log_startup_step("window shown");
    const auto save = [&] {
      if (auto now = detail::window_placement(window, toolkit, placement)) {
        placement = now;
        app->remember_window_placement(*now);
      }
      app->save_state();
    };
    std::string title_sent = options.title;
    double last_save = glfwGetTime();
    // ImGui settles hover and animation state over a few frames after input.
    int settle_frames = 2;
    // The steps of the first two frames go to the start-up log.
    int frames_drawn = 0;
    const auto first_frame_step = [&](std::string_view step) {
      if (frames_drawn < 2) log_startup_step(fmt::format("frame {}: {}", frames_drawn + 1, step));
    };
    // What the picture on screen shows beyond its draw lists (kept in `last_frame`).
    std::optional<std::uint64_t> shown_picture_key;
    bool keys_settling = false;
    // The framebuffer's size and the colour under the panels at the last frame presented.
    int shown_width = 0, shown_height = 0;
    std::array<float, 4> shown_clear{};
    // Frames left to swap whole, and whether the last frame did.
    int plain_swaps = 0;
    bool last_plain_swap = true;
    for (;;) {
      // Only a frame of the settling that follows a drawn frame may be left
      // undrawn: a frame woken by an event or a request always reaches the screen.
      bool settling = false;
      // The time spent asleep for want of input: the frame-time benchmark
      // leaves it out of the interval a user sees between two frames.
      double idle = 0.0;
      if (settle_frames > 0) {
        glfwPollEvents();
        --settle_frames;
        settling = frames_drawn > 0 && !keys_settling;
      } else {
        const double until = std::min(last_save + app->auto_save_interval_seconds() - glfwGetTime(),
                                      toolkit.until_repaint());
        const double wait_start = glfwGetTime();
        glfwWaitEventsTimeout(until > 0.0 ? until : 0.0);
        idle = glfwGetTime() - wait_start;
        settle_frames = 2;
        keys_settling = false;
      }
      // A key met while settling gets its own frames too: Tab moves the focus
      // a frame later, and a field made active in the frame that also brings
      // the next typed character drops that character. Those frames are all drawn.
      const bool keys_arrived = toolkit.take_keys_arrived();
      if (keys_arrived) {
        settle_frames = 2;
        keys_settling = true;
      }
      // So does the pointer: a click whose press and release came together
      // is seen pressed in this frame and let go in the next, and what the
      // release asks for runs in the frame after that.
      if (toolkit.pointer_pending()) settle_frames = std::max(settle_frames, 2);
      // This frame answers input: the pace below does not hold it back.
      const bool answers_input = keys_arrived || toolkit.pointer_pending();

      const double frame_start = glfwGetTime();
      const bool frame_traced = kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::frame");
      // How long the frame's oldest pointer event waited for it, for the frame-time log.
      const std::optional<double> input_waited =
          frame_traced ? toolkit.oldest_pointer_event_wait() : std::optional<double>();
      toolkit.take_delayed_repaint();
      toolkit.begin_frame();
      first_frame_step("events taken");
      app->on_raw_input(toolkit);
      if (!ImGui::GetIO().Fonts->IsBuilt()) {
        ImGui::GetIO().Fonts->Build();
        first_frame_step("font atlas built");
      } else if (app->refresh_fonts()) {
        upload_changed_font_coverage(*ImGui::GetIO().Fonts);
      }
      if (font_coverage_texture == 0) name_font_texture(*ImGui::GetIO().Fonts);
      first_frame_step("GL objects ready");
      toolkit.new_gui_frame();
      toolkit.place_pointer_for_frame();
      ImGui::NewFrame();
      app->per_frame_logic(toolkit);
      first_frame_step("frame logic");
      const double logic_done = glfwGetTime();
      app->per_frame_ui(toolkit);
      first_frame_step("frame layout");
      ImGui::Render();
      toolkit.release_held_keys(window);
      // Laid out again in a frame of its own, the frames that follow it as before.
      if (app->complete_fonts_for(*ImGui::GetDrawData())) {
        upload_changed_font_coverage(*ImGui::GetIO().Fonts);
        ++settle_frames;
        continue;
      }
      const double built = glfwGetTime();

      // A settling frame that would draw the picture already on screen is not
      // drawn, and the settling ends: nothing changed, so nothing moves on.
      const std::optional<std::uint64_t> picture_key = app->picture_key();
      const bool overwritten = std::exchange(screen_overwritten, false);
      if (overwritten) shown_picture_key.reset();
      if (settle_frame_unchanged(
              {settling && !window_exposed, settling && interface_quiet(),
               settling && last_frame.same_as(*ImGui::GetDrawData()),
               picture_key, shown_picture_key, plain_swaps > 0})) {
        settle_frames = 0;
        app->frame_presented();
        if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::frame"))
          kyr_core::log_trace("brelva::frame",
                              fmt::format("unchanged frame not drawn, {:.3f} ms at {:.3f} idle {:.3f}",
                                          (glfwGetTime() - frame_start) * 1000.0, glfwGetTime() * 1000.0,
                                          idle * 1000.0));
      } else {
        const auto [width, height] = toolkit.framebuffer_size();
        // What this frame changes over the one on screen, which the back
        // buffer still holds; none: the whole window. Taken every frame, so
        // that the writes do not pile up.
        const std::optional<std::vector<TextureWrite>> writes = take_texture_writes();
        std::optional<Damage> damage;
        const std::array<float, 4> clear = app->clear_color();
        // The renderer takes the window's new size for its back buffer only
        // after a plain swap: the frames of a new size swap whole until the
        // size has held for a few frames, and the frame after a swap, whose
        // back buffer holds nothing known, draws whole.
        const bool resized = width != shown_width || height != shown_height;
        if (resized || frames_drawn == 0) plain_swaps = 3;
        const bool plain_swap = !present_parts || plain_swaps > 0;
        const bool whole = frames_drawn == 0 || overwritten || std::exchange(window_exposed, false) || resized ||
                           clear != shown_clear || plain_swap || last_plain_swap;
        if (present_parts && !whole) damage = last_frame.damage_to(*ImGui::GetDrawData(), writes);
        const ImDrawData& data = *ImGui::GetDrawData();
        std::vector<PixelRect> areas;
        if (damage) areas = framebuffer_parts(*damage, data, height);
        glViewport(0, 0, width, height);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        if (!damage) glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        for (const PixelRect& part : areas) {
          glScissor(part.x, part.y, part.width, part.height);
          glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        const auto gui = window_renderer();
        if (!gui) {
          renderer_failure = gui.error();
          break;
        }
        first_frame_step("renderer ready");
        // After the frame's last request that waits for the X server's answer (the size above).
        if (frames_drawn == 0) detail::paint_before_first_frame();
        if (!damage || !areas.empty()) (*gui)->render(data, damage ? &areas : nullptr);
        shown_picture_key = picture_key;
        first_frame_step("drawn");
        const double drawn = glfwGetTime();
        if (plain_swap) {
          glfwSwapBuffers(window);
          plain_swaps = std::max(plain_swaps - 1, 0);
        } else {
          // The pace holds back only the frames that follow on their own
          // (animation, settling), and only while no input comes: a frame
          // that answers an event is presented at once, as a program that
          // draws at each event would, and an event during the wait ends it
          // so that the frame taking it is not queued behind the pace.
          const double paced = last_paced_present + present_period;
          // Other events (the presents' own among them) wake the wait too and leave it waiting.
          for (double early = paced - glfwGetTime(); early > 0.0 && !answers_input; early = paced - glfwGetTime()) {
            glfwWaitEventsTimeout(early);
            if (toolkit.input_pending()) {
              settle_frames = std::max(settle_frames, 1);
              break;
            }
          }
          last_paced_present = glfwGetTime();
          if (damage) {
            present_window_parts(window, areas);
          } else {
            const PixelRect all{0, 0, width, height};
            present_window_parts(window, {&all, 1});
          }
        }
        last_plain_swap = plain_swap;
        // Pixels presented, for the frame-time log.
        int presented = damage ? 0 : width * height;
        for (const PixelRect& part : areas) presented += part.width * part.height;
        shown_width = width;
        shown_height = height;
        // The window tests wait for a frame of each size they give the window.
        if (resized) kyr_core::log_debug("brelva::frame", fmt::format("frame drawn at {} x {}", width, height));
        shown_clear = clear;
        first_frame_step("swapped");
        const double swapped = glfwGetTime();
        // Kept for the next frame's damage once this one is out: the copy
        // does not hold back the pixels that answer the input.
        last_frame.keep(data);
        forget_kept_frame_font_texture();
        // Once the first frame is out of the way the maker goes; its context
        // is kept for the next work beside the window's (the canvas's pages).
        if (program_maker) {
          keep_spare_shared_context(program_maker->give_up_context());
          program_maker.reset();
          first_draw.reset();
        }
        app->frame_presented();
        ++frames_drawn;
        // The frame's own work, from its input to the swap, and its parts: the
        // frame logic (commands, finished jobs), the interface built (of it the
        // inspector and the canvas with its tile uploads), the renderer's draw
        // calls and the swap (where a CPU renderer rasterizes); then when it
        // ended, how long the loop slept before it and the pixels it drew and
        // presented, in how many parts, and how long its oldest pointer event
        // had waited when it began. The frame-time benchmarks read these lines.
        if (frame_traced) {
          const Application::UiParts parts = app->last_ui_parts();
          const auto ms = [](double seconds) { return seconds * 1000.0; };
          kyr_core::log_trace(
              "brelva::frame",
              fmt::format("frame {:.3f} ms, {} vertices; logic {:.3f} ui {:.3f} inspector {:.3f} canvas {:.3f} "
                          "draw {:.3f} swap {:.3f} at {:.3f} idle {:.3f} presented {} px in {}{}",
                          ms(glfwGetTime() - frame_start), ImGui::GetDrawData()->TotalVtxCount,
                          ms(logic_done - frame_start), ms(built - logic_done), ms(parts.inspector), ms(parts.canvas),
                          ms(drawn - built), ms(swapped - drawn), ms(swapped), ms(idle), presented,
                          damage ? areas.size() : 1,
                          input_waited ? fmt::format(" input waited {:.3f}", ms(*input_waited)) : std::string()));
        }
      }

      if (std::string title = app->window_title(); title != title_sent) {
        glfwSetWindowTitle(window, title.c_str());
        title_sent = std::move(title);
      }
      if (toolkit.should_exit()) break;
      // A press taken in the settling's last frame may have opened a menu
      // that this frame only measured.
      if (toolkit.take_repaint() || window_shows_next_frame()) settle_frames = std::max(settle_frames, 1);
      if (glfwGetTime() - last_save >= app->auto_save_interval_seconds()) {
        save();
        last_save = glfwGetTime();
      }
    }
    save();
    app->on_exit();
  }

  running_window = nullptr;
  running_toolkit = nullptr;
  last_frame = LastFrame();
  forget_kept_frame_font_texture();
  glDeleteTextures(1, &font_coverage_texture);
  font_coverage_texture = 0;
  renderer.reset();
  program_maker.reset();
  first_draw.reset();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  if (!renderer_failure.empty()) return std::unexpected(renderer_failure);
  return {};
}

}  // namespace brelva::platform
