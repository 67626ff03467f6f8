#include "startup.hpp"

#include <GLFW/glfw3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/commands/shortcuts.hpp"
#include "app/core/jobs.hpp"
#include "app/files/card_cache.hpp"
#include "app/files/launch.hpp"
#include "app/shell/key_routing.hpp"
#include "app/shell/shell.hpp"
#include "app/tools/canvas_input.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/open.hpp"
#include "kyr_plugins/gpu.hpp"
#include "kyr_settings/store.hpp"
#include "platform/application_bus.hpp"
#include "platform/desktop_dialogs.hpp"
#include "platform/clipboard.hpp"
#include "platform/event_loop.hpp"
#include "platform/first_draw.hpp"
#include "platform/native_window.hpp"
#include "platform/pen_monitor.hpp"
#include "platform/open_documents.hpp"
#include "ui/canvas/gl_textures.hpp"
#include "ui/font_atlas_cache.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"

extern "C" {
extern const std::uint8_t brelva_icon_png_begin[], brelva_icon_png_end[];
}

namespace brelva {

namespace {

// The level filter is spdlog's own variable; the colouring is ours.
constexpr const char* log_filter_variable = "SPDLOG_LEVEL";
constexpr const char* log_style_variable = "BRELVA_LOG_STYLE";

void install_logging() {
  if (const char* spec = std::getenv(log_filter_variable))
    for (const std::string& part : invalid_log_spec_parts(spec))
      std::fprintf(stderr, "warning: invalid logging spec '%s', ignoring it\n", part.c_str());
  const char* style = std::getenv(log_style_variable);
  const std::string_view value = style ? style : "";
  kyr_core::set_log_colors(value == "always"  ? kyr_core::LogColors::Always
                           : value == "never" ? kyr_core::LogColors::Never
                                              : kyr_core::LogColors::Automatic);
}

// The embedded PNG as RGBA; empty when it does not decode.
platform::WindowIcon decode_window_icon() {
  const std::span<const std::uint8_t> bytes(brelva_icon_png_begin, brelva_icon_png_end);
  auto document = kyr_io::decode_by_format(bytes, kyr_io::ImageFormat::Png);
  if (!document) return {};
  const kyr_core::Surface flat =
      kyr_doc::flatten_document(*document, kyr_core::RectI{0, 0, document->width, document->height});
  return {kyr_io::rgba8_to_pixels(flat.pixels()), flat.width(), flat.height()};
}

// On a thread of its own; on the caller's when taken, if no thread can start.
template <typename Work>
auto beside_main_thread(Work work) -> std::future<decltype(work())> {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, work);
  }
}

// The desktop entry, the icon and the bus name all carry it.
constexpr const char* app_id = "brelva.builtin";

class ShellApplication final : public platform::Application {
 public:
  ShellApplication(EventReceiver events, EventSender sender) : shell_(std::move(events), std::move(sender)) {
    log_startup_step("application state made");
    // The fonts came with the context (run_startup builds them while the window opens).
    ui::install_theme();
    log_startup_phase("theme and fonts");
    log_startup_phase("menus and shortcuts");
    if (std::optional<std::filesystem::path> folder = kyr_settings::KeyValueStore::default_folder())
      store_.emplace(std::move(*folder));
    shell_.restore_stored_state(store_ ? &*store_ : nullptr);
    shell_.records_store = store_ ? &*store_ : nullptr;
    // Frames are presented here, and each one says so (`frame_presented`).
    shell_.state.job_starts.hold_until_presented(true);
    shell_.state.recent_thumbnails.keep_cards_in(default_card_folder());
    // The half-minute saves write on the store's thread: a flush waits for
    // whatever else the disk is writing, and a frame must not.
    if (store_) store_->write_in_background();
    log_startup_phase("settings, brushes and plugins");
  }

  AppShell& shell() { return shell_; }
  void make_whole_fonts_later(std::optional<ui::WholeFonts> whole) { whole_fonts_ = std::move(whole); }

  void on_raw_input(Toolkit& toolkit) override { shell_.on_raw_input(toolkit); }
  void per_frame_logic(Toolkit& toolkit) override { shell_.per_frame_logic(toolkit); }
  void per_frame_ui(Toolkit& toolkit) override {
    ui::per_frame_ui(shell_, frame_, toolkit);
    // The glyphs it asked for are drawn in the next frame, also without input.
    if (ui::interface_fonts_stale()) toolkit.request_repaint();
  }
  bool refresh_fonts() override {
    if (whole_fonts_building_.valid() &&
        whole_fonts_building_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      take_whole_fonts();
      return true;
    }
    return ui::refresh_interface_fonts(*ImGui::GetIO().Fonts);
  }
  bool complete_fonts_for(const ImDrawData& frame) override {
    // A name in a script the atlas did not hold yet is laid out again with its
    // glyphs, rather than shown for a frame with the fallback's.
    if (ui::refresh_interface_fonts(*ImGui::GetIO().Fonts)) return true;
    if (!whole_fonts_ || !ui::draws_glyphs_the_fonts_lack(*ImGui::GetIO().Fonts, frame)) return false;
    kyr_core::log_debug("brelva::startup", "a frame draws glyphs beyond the first screen's: it waits for the whole font atlas");
    start_whole_fonts();
    take_whole_fonts();
    return true;
  }
  void frame_presented() override {
    shell_.frame_drawn();
    // A first start's whole font atlas is made once its first frame is out,
    // and written there for the next start.
    start_whole_fonts();
    // The pen monitor's own X connection and device queries take from a few
    // to tens of milliseconds of round trips to the X server: they start
    // once the first frame is out, beside the main thread.
    if (!pen_monitor_.valid()) {
      const platform::NativeWindow native = platform::running_native_window();
      pen_monitor_ = beside_main_thread([native, sender = shell_.event_sender] {
        return platform::start_pen_monitor(native.x11_display, native.x11_window, sender);
      });
    }
    // While a file opens, its progress frames have time to spare: the canvas
    // makes there what the picture's first frame would otherwise make. Not
    // right after the process's first frame, whose wake the second one is.
    if (++frames_presented_ > 1 && !shell_.state.opening.empty()) ui::canvas::prepare_canvas_textures();
    // The plugin GPU opens in the background once the window shows, so the
    // first plugin effect does not wait for it. Opening it is a few hundred
    // milliseconds of a processor (a software Vulkan compiles its shaders):
    // at a lower priority it leaves the next frames theirs. Not while a file
    // opens or its picture arrives, though: loading its drivers holds the
    // program's library lock for tens of milliseconds, and the window's own
    // renderer takes that lock each time it compiles a shader, which the
    // frames of an opening do, the second frame and the picture's first.
    const AppState& state = shell_.state;
    if (!gpu_prewarm_started_ && state.opening.empty() && shell_.pending_open.empty() &&
        (state.windows.empty() || state.canvas.tiles_complete)) {
      gpu_prewarm_started_ = true;
      try {
        start_worker([] {
          // This thread alone; what it starts inherits the priority.
          setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
          kyr_plugins::prewarm_plugin_gpu();
        });
      } catch (const std::system_error&) {
        // Without the thread the GPU opens at the first plugin render instead.
      }
    }
  }
  std::optional<kyr_settings::WindowPlacement> stored_window_placement() const override {
    return shell_.state.window_memory.placement;
  }
  void remember_window_placement(const kyr_settings::WindowPlacement& placement) override {
    shell_.state.window_memory.placement = placement;
  }
  void save_state() override { shell_.save_state(store_ ? &*store_ : nullptr); }
  // Called once the loop has ended, before the application looks for the
  // last files handed over.
  void when_closing(std::function<void()> closing) { closing_ = std::move(closing); }
  void on_exit() override {
    if (closing_) closing_();
    shell_.keep_unopened_files(store_ ? &*store_ : nullptr);
  }
  std::array<float, 4> clear_color() const override {
    const float alpha = 180.0f / 255.0f;
    const float grey = 8.0f / 255.0f * alpha;
    return {grey, grey, grey, alpha};
  }
  std::string window_title() const override { return shell_.window_title(); }
  UiParts last_ui_parts() const override { return {frame_.inspector_seconds, frame_.canvas_seconds}; }
  std::optional<std::uint64_t> picture_key() const override { return ui::settled_picture_key(shell_); }

 private:
  void start_whole_fonts() {
    if (!whole_fonts_ || whole_fonts_building_.valid()) return;
    whole_fonts_building_ = beside_main_thread([whole = *whole_fonts_] { return ui::rasterise_whole_fonts(whole); });
  }
  // Waits for it where it is not made yet.
  void take_whole_fonts() {
    const std::vector<std::uint8_t> encoded = whole_fonts_building_.get();
    ui::take_whole_fonts(*ImGui::GetIO().Fonts, *whole_fonts_, encoded);
    whole_fonts_.reset();
  }

  // The persisted records; none when no configuration folder is known.
  std::optional<kyr_settings::KeyValueStore> store_;
  AppShell shell_;
  ui::FrameMemory frame_;
  // Waited for when the application goes.
  std::future<std::unique_ptr<platform::PenMonitor>> pen_monitor_;
  // A first start's whole font atlas, until it is taken in.
  std::optional<ui::WholeFonts> whole_fonts_;
  std::future<std::vector<std::uint8_t>> whole_fonts_building_;
  std::function<void()> closing_;
  bool gpu_prewarm_started_ = false;
  std::uint64_t frames_presented_ = 0;
};

// How long a quit waits, from the end of the event loop (the settings
// written), for the work still running in the background: the process ends
// within about two seconds of Quit, whatever the work is.
constexpr std::chrono::milliseconds quit_grace{1000};

// Waits until `deadline` at most for the workers, then for the plugin GPU to
// close: its runs end and their finished GPU work is released while the device
// lives. A compile or dispatch past its budget cannot be interrupted: the close
// leaves it running rather than wait, and so does this. The close itself runs
// beside this thread, counted as a worker, and is given up on at the deadline.
// True when all of it ended in time.
bool background_work_settled(std::chrono::steady_clock::time_point deadline) {
  const auto left = [deadline] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  kyr_core::log_debug("brelva::startup",
                      fmt::format("window closed: waiting at most {} ms for the background work", left().count()));
  bool settled = wait_for_workers(left());
  if (settled) {
    try {
      start_worker([] { kyr_plugins::close_plugin_gpu(kyr_plugins::AbandonedWork::LeaveIt); });
      settled = wait_for_workers(left()) && !kyr_plugins::plugin_work_abandoned();
    } catch (const std::system_error&) {
      settled = false;
    }
  }
  if (!settled) kyr_core::log_warn("brelva::startup", "quitting while background work still runs: it is left unfinished");
  return settled;
}

}  // namespace

RunEnd run_startup(std::span<const std::string> arguments) {
  start_instant();
  install_logging();
  log_startup_phase("logger up");

  const std::vector<std::filesystem::path> files = launch_files(arguments);
  EventChannel channel = make_event_channel();
  // Files handed to the program travel as open-documents events; the handler
  // lives for the whole process.
  static std::optional<platform::OpenDocumentsHandler> open_documents;
  open_documents.emplace(channel.sender);
  // An editor already running in this session takes the files instead; this
  // one answers the later starts otherwise.
  platform::ApplicationBusHandlers handlers;
  handlers.open = [sender = channel.sender](std::vector<std::string> uris) {
    open_documents->handle_open_documents(uris);
    send_ui_event(sender, RaiseWindowEvent{});
  };
  handlers.activate = [sender = channel.sender] { send_ui_event(sender, RaiseWindowEvent{}); };
  // This editor takes its own files as a later start would hand them over.
  const std::vector<std::string> handed = uris_to_hand_over(files);
  platform::ApplicationBusStart bus =
      platform::start_application_bus(platform::session_bus_address(), app_id, handed, std::move(handlers));
  log_startup_step("session bus");
  if (bus.handed_over) return {{}};
  open_documents->handle_open_documents(handed);
  log_startup_phase("args and platform hooks");

  // First: the first frame waits for it, and the threads below leave it the processor.
  platform::start_first_draw_compile();
  // The shared pool's threads, made at the program's priority by a thread
  // of its own rather than by whichever job loops first; a millisecond or
  // two that the window's start need not wait for.
  std::future<void> pool_started = beside_main_thread(kyr_core::start_shared_pool);
  // Decoding the icon and rasterising the interface fonts need no window:
  // they run beside the toolkit's and the OpenGL driver's start, which they
  // used to precede, and are taken when the window asks for them.
  std::future<platform::WindowIcon> icon_decoding = beside_main_thread(decode_window_icon);
  std::optional<ui::WholeFonts> whole_fonts;
  std::future<ui::FontAtlasPtr> fonts_building =
      beside_main_thread([&whole_fonts] {
        // Wanted once the window exists, which loads the same driver and comes after it.
        platform::FirstDrawCompile::wait_for_driver();
        return ui::build_start_fonts(ui::font_atlas_cache_file(), whole_fonts);
      });
  platform::WindowOptions options;
  options.title = "Brelva";
  options.app_id = app_id;
  options.icon = [&] {
    platform::WindowIcon icon = icon_decoding.get();
    log_startup_phase("window icon decoded");
    return icon;
  };
  ui::FontAtlasPtr fonts;
  options.font_atlas = [&]() -> ImFontAtlas* {
    fonts = fonts_building.get();
    return fonts.get();
  };

  const bool launch_pending = !files.empty();
  // When the loop ended: the quit's wait for the background work counts from
  // there, the window's own teardown included.
  std::optional<std::chrono::steady_clock::time_point> closed_at;
  auto ran = platform::run_native(options, [&]() -> std::unique_ptr<platform::Application> {
    log_startup_phase("window and GL context ready");
    auto app = std::make_unique<ShellApplication>(std::move(channel.receiver), channel.sender);
    app->shell().events.link->set_repaint(&glfwPostEmptyEvent);
    app->shell().launch_pending = launch_pending;
    app->when_closing([&bus, &closed_at] {
      closed_at = std::chrono::steady_clock::now();
      // No later start may hand a file over after the last look for them:
      // it would answer "taken" for a file nobody opens.
      bus.service.reset();
    });
    // Set by the fonts' thread, which the window waited for before this.
    app->make_whole_fonts_later(std::move(whole_fonts));
    app->shell().dialogs = platform::make_desktop_dialogs();
    app->shell().clipboard = platform::make_system_clipboard();
    log_startup_step("dialogs and clipboard");
    return app;
  });
  // Later starts open their files in an editor of their own from here on
  // (the application stopped answering them already unless its window failed).
  bus.service.reset();
  // A slow teardown still leaves the idle plugin GPU the few milliseconds its close takes.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = std::max(closed_at.value_or(now) + quit_grace, now + std::chrono::milliseconds(200));
  return {std::move(ran), !background_work_settled(deadline)};
}

void leave_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace brelva
