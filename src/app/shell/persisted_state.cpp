// The persisted records: taken over from the key/value store while the
// application object is built, and written back every 30 seconds and at quit.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/shortcuts.hpp"
#include "app/core/paths.hpp"
#include "app/core/shell_utils.hpp"
#include "app/files/launch.hpp"
#include "app/shell/shell.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"
#include "kyr_io/error.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/notation.hpp"
#include "kyr_settings/path_text.hpp"
#include "kyr_settings/plugins.hpp"
#include "kyr_settings/settings.hpp"
#include "kyr_settings/window_memory.hpp"

namespace brelva {

namespace {

// Files handed over while the editor quit, which it never opened: a list of
// paths as the system gives them, kept until the next start has named them.
constexpr std::string_view unopened_files_key = "brelva.unopened";

std::vector<std::filesystem::path> read_unopened_files(const kyr_settings::KeyValueStore& store) {
  auto text = store.get(unopened_files_key);
  if (!text || !*text) return {};
  auto value = kyr_settings::parse_notation(**text);
  if (!value || value->kind != kyr_settings::Value::Kind::List) return {};
  std::vector<std::filesystem::path> files;
  for (const kyr_settings::Value& item : value->items)
    if (item.kind == kyr_settings::Value::Kind::String && !item.broken_escape &&
        kyr_settings::usable_path_text(item.text))
      files.emplace_back(item.text);
  return files;
}

void write_unopened_files(kyr_settings::KeyValueStore& store, const std::vector<std::filesystem::path>& files) {
  kyr_settings::NotationWriter writer;
  writer.begin_list();
  for (const std::filesystem::path& path : files) {
    writer.element();
    writer.write_bytes(path.native());
  }
  writer.end_list();
  if (auto text = std::move(writer).finish(); text) (void)store.set(unopened_files_key, *text);
}

// "“a.png” was handed…", "“a.png” and “b.png” were handed…", "“a.png”, “b.png” and “c.png” were…"
std::string unopened_files_notice(const std::vector<std::filesystem::path>& files) {
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) names += i + 1 == files.size() ? " and " : ", ";
    names += fmt::format("\u201c{}\u201d", display_name(files[i]));
  }
  return files.size() == 1
             ? fmt::format("{} was handed to Brelva while it quit and was not opened: it is in the recent files.", names)
             : fmt::format("{} were handed to Brelva while it quit and were not opened: they are in the recent files.",
                           names);
}

void adopt_stored_settings(AppShell& shell, const kyr_settings::Settings& settings) {
  AppState& state = shell.state;
  // An empty stored family keeps the current one.
  std::string family = state.env.font.family;
  kyr_settings::adopt_settings(state.env, settings);
  if (settings.font_family.empty()) state.env.font.family = std::move(family);

  state.tablet = settings.tablet;
  state.pressure_table = kyr_core::curve_lut(state.tablet.pressure_curve);
  state.popup = settings.popup;
  state.recent_colors.clear();
  for (std::uint32_t color : kyr_settings::adopted_recent_colors(settings.recent_colors))
    state.recent_colors.push_back(kyr_core::ColorBgra::from_u32(color));
  state.shortcut_bindings = kyr_settings::adopted_shortcuts(
      settings.shortcuts, [](std::string_view key) { return parse_shortcut_text(key).has_value(); });
  // The first frame builds the key table and the menus with the kept bindings.
  if (!state.shortcut_bindings.empty()) state.shortcuts_changed = true;
  state.grid_color = settings.grid_color;
  switch_tool(state, settings.tool);
  state.tools_visible = settings.tools_visible;
  state.inspector_visible = settings.inspector_visible;
  state.show_grid = settings.show_grid;
  state.show_rulers = settings.show_rulers;
  state.units = settings.units;
  state.recent_files = kyr_settings::adopted_recent_files(settings.recent);
  shell.new_image_width = settings.new_width;
  shell.new_image_height = settings.new_height;
}

// The plugins a save stores: those installed and those still waiting to be.
std::vector<kyr_settings::StoredPlugin> plugins_to_store(const AppShell& shell) {
  std::vector<kyr_settings::StoredPlugin> plugins = shell.state.plugins.stored_plugins();
  plugins.insert(plugins.end(), shell.plugins_to_install.begin(), shell.plugins_to_install.end());
  return plugins;
}

// The texts of the records a user who cannot keep them is told about: the
// window's place and panels are not among them.
std::vector<std::string> told_record_texts(const AppShell& shell) {
  const AppState& state = shell.state;
  const auto text = [](std::expected<std::string, kyr_settings::SettingsError> written) {
    return written.value_or(std::string());
  };
  return {text(kyr_settings::write_settings(state.collect_settings(shell.new_image_width, shell.new_image_height))),
          text(kyr_settings::write_brush_library(state.brush_library)),
          text(kyr_settings::write_brush_tags(state.brush_tags)),
          text(kyr_settings::write_stored_plugins(plugins_to_store(shell)))};
}

constexpr std::string_view kSettingsLog = "brelva::settings";

}  // namespace

kyr_settings::Settings AppState::collect_settings(std::uint32_t new_width, std::uint32_t new_height) const {
  kyr_settings::Settings settings;
  settings.primary = env.primary.to_u32();
  settings.secondary = env.secondary.to_u32();
  settings.pen_width = env.pen_width;
  settings.antialiasing = env.antialiasing;
  settings.alpha_blending = env.alpha_blending;
  settings.tolerance = env.tolerance;
  settings.font_family = env.font.family;
  settings.font_size = env.font.size;
  settings.tool = tool_kind;
  settings.tools_visible = tools_visible;
  settings.inspector_visible = inspector_visible;
  settings.show_grid = show_grid;
  settings.show_rulers = show_rulers;
  settings.units = units;
  settings.recent = recent_files;
  settings.new_width = new_width;
  settings.new_height = new_height;
  settings.options = kyr_settings::tool_options_from(env);
  settings.tablet = tablet;
  settings.popup = popup;
  for (kyr_core::ColorBgra color : recent_colors) settings.recent_colors.push_back(color.to_u32());
  settings.shortcuts = shortcut_bindings;
  settings.grid_color = grid_color;
  return settings;
}

void AppShell::restore_stored_state(kyr_settings::KeyValueStore* store) {
  // Found out now rather than at the first save half a minute on: a run that
  // ends before it would lose its changes untold.
  kyr_settings::Notices notices;
  if (!store) {
    records_unkept = "it finds no home folder to keep them in";
  } else if (auto writable = store->check_writable(); !writable) {
    records_unkept =
        fmt::format("it cannot write in {}: {}", kyr_io::display_path(store->folder()), writable.error().message());
    unkept_folder = store->folder();
  }
  if (records_unkept) {
    kyr_core::log_warn(kSettingsLog, fmt::format("changes to the settings will not be kept: {}", *records_unkept));
    notices.push_back(fmt::format("Brelva cannot keep changes to its settings, brushes and plugins after it quits: {}.",
                                  *records_unkept));
    // The saves that fail every half minute are what this notice already told.
    store_failure_told = true;
  }
  if (!store) {
    records_at_start = told_record_texts(*this);
    state.error_notices.push_back(notices.front());
    return;
  }
  store->remove_stale_temporaries();
  // Text that cannot be used is set aside before anything is saved over it;
  // the user hears of it once, as a notice.
  if (std::optional<kyr_settings::Settings> settings = kyr_settings::load_settings(*store, notices))
    adopt_stored_settings(*this, *settings);
  log_startup_step("settings restored");
  state.brush_library = kyr_settings::load_brush_library(*store, notices);
  log_startup_step("brush library restored");
  state.brush_tags = kyr_settings::load_brush_tags(*store, state.builtin_brushes, notices);
  log_startup_step("brush tags restored");
  plugins_to_install.clear();
  kyr_settings::load_stored_plugins(
      *store,
      [this](kyr_settings::StoredPlugin plugin) -> std::expected<void, std::string> {
        plugins_to_install.push_back(std::move(plugin));
        return {};
      },
      notices);
  log_startup_step("plugins restored");
  state.window_memory = kyr_settings::load_window_memory(*store, notices);
  if (const std::vector<std::filesystem::path> unopened = read_unopened_files(*store); !unopened.empty()) {
    notices.push_back(unopened_files_notice(unopened));
    write_unopened_files(*store, {});
  }
  if (records_unkept) records_at_start = told_record_texts(*this);
  // Told in one toast that stays until dismissed: a start's notice is often
  // shown before anyone looks at the window, and it names where the old text
  // was kept, which the user may want to take back.
  if (!notices.empty()) state.error_notices.push_back(fmt::format("{}", fmt::join(notices, "\n\n")));
}

void AppShell::install_restored_plugins() {
  if (plugins_to_install.empty()) return;
  for (kyr_settings::StoredPlugin& plugin : std::exchange(plugins_to_install, {}))
    if (auto installed = state.plugins.install(std::nullopt, std::move(plugin)); !installed)
      kyr_core::log_warn("brelva::plugins", fmt::format("stored plugin skipped: {}", installed.error()));
  log_startup_step("stored plugins installed");
}

std::size_t AppShell::keep_unopened_files(kyr_settings::KeyValueStore* store) {
  hold_platform_events();
  // Launch files still waiting were never handed over: the user quit before they opened.
  std::vector<std::filesystem::path> files = launch_pending ? std::vector<std::filesystem::path>{} : pending_open;
  for (PlatformEvent& event : std::exchange(held_events_, {}))
    if (auto* open = std::get_if<OpenFileEvent>(&event); open && open->refusal.empty())
      files.push_back(std::move(open->path));
  pending_open.clear();
  if (files.empty()) return 0;
  kyr_core::log_info("brelva::app", fmt::format("files handed over while quitting, kept for the next start: {}",
                                                files.size()));
  // The first handed over ends up first.
  for (auto it = files.rbegin(); it != files.rend(); ++it) add_recent_file(state.recent_files, *it);
  if (!store) return files.size();
  std::vector<std::filesystem::path> kept = read_unopened_files(*store);
  for (const std::filesystem::path& path : files) kept.push_back(recent_file_path(path));
  write_unopened_files(*store, kept);
  save_state(store);
  return files.size();
}

namespace {

// Each record on its own: one that cannot be written keeps its stored text
// (logged by save_entry) and the others are still saved.
void write_records(AppShell& shell, kyr_settings::KeyValueStore& store) {
  const AppState& state = shell.state;
  kyr_settings::save_settings(store, state.collect_settings(shell.new_image_width, shell.new_image_height));
  kyr_settings::save_brush_library(store, state.brush_library);
  kyr_settings::save_brush_tags(store, state.brush_tags);
  kyr_settings::save_stored_plugins(store, plugins_to_store(shell));
  kyr_settings::save_window_memory(store, state.window_memory);
}

}  // namespace

void AppShell::save_state(kyr_settings::KeyValueStore* store) {
  if (!store) return;
  write_records(*this, *store);
  // A record that cannot be written is tried again at every save, changed or
  // not; one notice says so rather than one every half minute.
  if (const std::optional<kyr_settings::SettingsError> failure = store->take_write_failure();
      failure && !store_failure_told) {
    store_failure_told = true;
    state.error_notices.push_back(
        fmt::format("Brelva could not save its settings, brushes and plugins in {}: {}. It tries again every half "
                    "minute and at quit.",
                    kyr_io::display_path(store->folder()), failure->message()));
  }
}

void AppShell::tell_unkept_records() {
  if (!records_unkept || unkept_told_at_quit) return;
  // A folder that takes writes by now keeps them after all, at the quit's save.
  if (unkept_folder && kyr_settings::KeyValueStore(*unkept_folder).check_writable()) return;
  if (told_record_texts(*this) == records_at_start) return;
  unkept_told_at_quit = true;
  kyr_core::log_warn(kSettingsLog, fmt::format("quitting with changes to the settings that are not kept: {}",
                                               *records_unkept));
  if (dialogs)
    dialogs->show_error("Brelva cannot keep the changes to its settings",
                        fmt::format("The changes made since it started to its settings, brushes and plugins are lost "
                                    "as it quits: {}.",
                                    *records_unkept));
}

void AppShell::keep_records_at_quit() {
  if (records_unkept) {
    tell_unkept_records();
    // Told, or nothing changed: a save would fail as every one did. A folder
    // that takes writes by now is saved in below.
    if (!unkept_folder || !kyr_settings::KeyValueStore(*unkept_folder).check_writable()) return;
  }
  if (!records_store || lost_records_told) return;
  // The save after the window has closed only logs a failure: this one, while
  // the window still shows, is the one the user can be told of. A failure of
  // an earlier save was told by its notice, and its records are written again.
  records_store->flush();
  (void)records_store->take_write_failure();
  write_records(*this, *records_store);
  records_store->flush();
  const std::optional<kyr_settings::SettingsError> failure = records_store->take_write_failure();
  if (!failure) return;
  lost_records_told = true;
  kyr_core::log_warn(kSettingsLog, fmt::format("quitting with changes to the settings that could not be written: {}",
                                               failure->message()));
  if (dialogs)
    dialogs->show_error("Brelva could not save the changes to its settings",
                        fmt::format("The changes to its settings, brushes and plugins since they were last saved are "
                                    "lost as it quits: writing them in {} failed: {}.",
                                    kyr_io::display_path(records_store->folder()), failure->message()));
}

}  // namespace brelva
