// The Plugin Gallery: the installed plugins with their state, the detail of
// the selected one with its actions, the template chooser, the source editor
// and the two questions, all in one sheet with a toolbar and a message line.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fmt/format.h>

#include "app/plugins/plugin_gallery.hpp"
#include "app/state.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/log.hpp"
#include "kyr_io/open.hpp"
#include "ui/canvas/gl_textures.hpp"
#include "ui/palette.hpp"
#include "ui/plugins/plugin_widgets.hpp"
#include "ui/sheets/plugin_gallery_sheet.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/theme.hpp"
#include "ui/visible_rows.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

// The detail pane's before / after pictures of the last report, uploaded
// once per plugin and compiled version.
struct PreviewTextures {
  // Together with compiled this is the cache key: a change in either one makes
  // plugin_preview_images upload both pictures again.
  std::string id;
  // Held, so that its address names no later version.
  std::shared_ptr<const kyr_plugins::CompiledPlugin> compiled;
  // Null when there is no texture maker; captioned_image then draws an empty frame instead.
  std::unique_ptr<TileTexture> before;
  std::unique_ptr<TileTexture> after;
};

namespace {

// The columns must fit the sheet: 270 for the list and 586 for the detail make 856, which leaves
// 24 of the 880 points for the separator and the spacing around it.
constexpr float gallery_width = 880.0f;
constexpr float body_height = 500.0f;
constexpr float list_width = 270.0f;
constexpr float detail_width = 586.0f;

// ImGui adds its item spacing after the Dummy, so that much is taken off first: with a spacing of
// 4, space(12) makes a Dummy 8 high. A request smaller than the spacing gives height 0, not a
// negative one.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y))); }

// A description may run to any length.
void wrapped_text(std::string_view text) {
  // A wrap position of 0 means the right edge of the window's content, so the text follows the
  // width of the column it is drawn in.
  ImGui::PushTextWrapPos(0.0f);
  wrapped_text_in_view(text);
  ImGui::PopTextWrapPos();
}

// The font may be null. Then nothing is pushed, and the pop is skipped under the same test to keep
// the font stack balanced.
void styled_text(TextStyle style, std::uint32_t hex, std::string_view text) {
  ImFont* font = text_font(style);
  if (font) ImGui::PushFont(font);
  coloured_text(hex, text);
  if (font) ImGui::PopFont();
}

// Right-aligns what follows on this line, `width` points wide.
void from_right(float width) {
  // The offset counts from the window's left: with the content ending at 880, a width of 200
  // starts at 680. The cursor's x is the lower bound, so something wider than the line starts
  // there and not outside the window.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
}

// Measures a button before it is drawn, so that from_right can be told the width of a whole row. A
// 30 point label with 8 points of padding a side comes to 46 and is raised to 72; one of 80 points
// gives 96.
float button_width(std::string_view label) {
  return std::max(72.0f, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x +
                             ImGui::GetStyle().FramePadding.x * 2.0f);
}

// Hovered and pressed use the same fill as the resting state, so the red never changes to a theme
// colour. The five colours and two style variables pushed here must match the counts popped below;
// change them together.
bool delete_button() {
  const std::uint32_t fill = palette::rgb(0xD03B32);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, fill);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::primary_text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImFont* font = text_font(TextStyle::Button);
  if (font) ImGui::PushFont(font);
  const bool clicked = ImGui::Button("Delete", ImVec2(button_width("Delete"), std::max(24.0f, ImGui::GetFrameHeight())));
  if (font) ImGui::PopFont();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  return clicked;
}

// The status word in its colour inside an outline of the same colour.
void status_badge(const kyr_plugins::ValidationStatus& status) {
  const std::string_view word = status_word(status);
  const ImU32 colour = palette::rgb(status_colour(status));
  const ImVec2 text = ImGui::CalcTextSize(word.data(), word.data() + word.size());
  // Five points of room on the left and right, one above and below: a word of 40 by 14 gets a box
  // of 50 by 16. The offsets of the text below are half of these sums and keep it centred.
  const ImVec2 size(text.x + 10.0f, text.y + 2.0f);
  from_right(size.x);
  // The position is read before the Dummy moves the cursor. The Dummy reserves the room in the
  // layout, because drawing through the draw list does not.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), colour, 4.0f, 0, 1.0f);
  draw->AddText(ImVec2(at.x + 5.0f, at.y + 1.0f), colour, word.data(), word.data() + word.size());
}

// The toolbar; false once Close was clicked.
bool plugin_gallery_toolbar(GalleryState& gallery, PluginStore& store, Dialogs* dialogs) {
  styled_text(TextStyle::Heading, 0xECECF0, "Plugin Gallery");
  // While a source is being edited the toolbar is only the heading, so the editor page cannot be
  // left by Close from here.
  if (std::holds_alternative<std::unique_ptr<EditorState>>(gallery.mode)) return true;
  // Read once, before the buttons: New Plugin… changes the mode halfway through the row, yet the
  // rest of the row is still drawn as measured.
  const bool browse = std::holds_alternative<GalleryBrowse>(gallery.mode);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The row is measured first and then placed from the right. Four buttons have three gaps between
  // them, hence the 3 * spacing; on the other pages Close stands alone. A new button must be added
  // to this sum too.
  float width = button_width("Close");
  if (browse)
    width += button_width("Link Folder…") + button_width("Import Folder…") + button_width("New Plugin…") + 3 * spacing;
  from_right(width);
  bool keep_open = true;
  if (browse) {
    if (accent_button("New Plugin…")) {
      gallery.mode = GalleryTemplates{};
      gallery.clear_message();
    }
    ImGui::SameLine();
    // The last argument tells a plain import from a linked one; Link Folder… below makes the same
    // call with true.
    if (secondary_button("Import Folder…")) import_folder_with_dialog(gallery, store, dialogs, false);
    ImGui::SameLine();
    if (secondary_button("Link Folder…")) import_folder_with_dialog(gallery, store, dialogs, true);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Import a plugin folder and reload it whenever its files change");
    ImGui::SameLine();
  }
  if (secondary_button("Close")) keep_open = false;
  return keep_open;
}

void plugin_list(GalleryState& gallery, PluginStore& store) {
  if (store.entries.empty()) {
    ImGui::PushTextWrapPos(list_width - 8.0f);
    coloured_text(plugin_notice_colour, "No plugins yet. Create one with New Plugin…, or import a folder.");
    ImGui::PopTextWrapPos();
    return;
  }
  // A click on a checkbox is kept until the loop has ended, so that the store is not changed while
  // its entries are being walked.
  std::optional<std::pair<std::string, bool>> toggled;
  for (const PluginEntry& entry : store.entries) {
    // The cards and their checkboxes have the same names in each round; the plugin's id keeps
    // their ImGui ids apart.
    ImGui::PushID(entry.id.c_str());
    const bool selected = gallery.selected == entry.id;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::rgb(selected ? 0x1D4E89 : 0x303033));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    // One framed line for the checkbox and name, one text line for the details, and 16 for the
    // padding of 8 above and below. Changing the padding pushed above means changing this too.
    const float card_height = ImGui::GetFrameHeight() + ImGui::GetTextLineHeightWithSpacing() + 16.0f;
    ImGui::BeginChild("card", ImVec2(list_width - 14.0f, card_height), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    // The checkbox edits a copy; the entry itself changes through set_enabled after the loop.
    bool enabled = entry.stored.enabled;
    if (ImGui::Checkbox("##enabled", &enabled)) toggled.emplace(entry.id, enabled);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show in the menus");
    // Taken now because the hover test speaks of the last item, and the name drawn next replaces
    // the checkbox in that role. The click test below needs it so that switching a plugin on or
    // off does not select its card.
    const bool on_checkbox = ImGui::IsItemHovered();
    ImGui::SameLine();
    styled_text(TextStyle::Button, 0xECECF0, entry.display_name());
    // A running validation hides the badge of an earlier report, which may no longer hold for the
    // current sources.
    if (entry.validating) {
      from_right(ImGui::GetTextLineHeight());
      spinner();
    } else if (entry.report) {
      status_badge(entry.report->status);
    }
    coloured_text(plugin_notice_colour,
                  entry.manifest ? fmt::format("{} · {} · v{}", kyr_plugins::category_name(entry.manifest->category),
                                               entry.manifest->author, entry.manifest->version)
                                 : std::string("effect.toml does not parse"));
    // The hover test is about the card's child window, so it must come before EndChild. A click
    // anywhere on the card but the checkbox selects the plugin.
    if (!on_checkbox && ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      gallery.selected = entry.id;
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::PopID();
    space(4.0f);
  }
  if (toggled) store.set_enabled(toggled->first, toggled->second);
}

// Converts the surface to the pixel form the texture maker takes and returns the new texture to
// the caller, who owns it. The result is null without a maker.
std::unique_ptr<TileTexture> load_rgba_texture(std::string_view name, const kyr_core::Surface& surface) {
  TileTextureMaker* maker = canvas::gl_tile_textures();
  if (!maker) return nullptr;  // headless frames draw no pictures
  return maker->create(name, surface.width(), surface.height(), kyr_io::rgba8_to_pixels(surface.pixels()));
}

void captioned_image(std::string_view caption, const TileTexture* texture) {
  ImGui::BeginGroup();
  styled_text(TextStyle::Small, plugin_notice_colour, caption);
  // Pictures are shown at twice their size. Without a texture the placeholder is 192 by 128, the
  // room a 96 by 64 picture would take.
  const ImVec2 size = texture ? ImVec2(texture->width * 2.0f, texture->height * 2.0f) : ImVec2(192.0f, 128.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (texture)
    ImGui::Image(reinterpret_cast<ImTextureID>(texture->handle()), size);
  else
    ImGui::Dummy(size);
  // The outline lies one point outside the picture, so it covers none of its edge.
  ImGui::GetWindowDrawList()->AddRect(ImVec2(at.x - 1.0f, at.y - 1.0f), ImVec2(at.x + size.x + 1.0f, at.y + size.y + 1.0f),
                                      palette::border);
  ImGui::EndGroup();
}

// Needs an entry whose report has both a preview and a compiled plugin; neither is tested here,
// the detail pane does so before the call. Uploads happen only when the cache key changes, not in
// each frame.
void plugin_preview_images(PreviewTextures& cache, const PluginEntry& entry) {
  const kyr_plugins::ValidationReport& report = *entry.report;
  if (cache.id != entry.id || cache.compiled != report.compiled) {
    // The key is stored even if the uploads return null, so without a texture maker they are not
    // tried again until the plugin or its version changes.
    cache.id = entry.id;
    cache.compiled = report.compiled;
    cache.before = load_rgba_texture("plugin_before", report.preview->before);
    cache.after = load_rgba_texture("plugin_after", report.preview->after);
  }
  space(8.0f);
  captioned_image("Test image", cache.before.get());
  ImGui::SameLine();
  captioned_image("Default settings", cache.after.get());
}

// What a click in the action row asks for. The row only reports it; plugin_detail_pane carries it
// out once the pane is drawn.
enum class DetailAction : std::uint8_t { Edit, Validate, Duplicate, Export, Unlink, Delete };

// Draws the whole row and returns the clicked action, or nothing. Unlink appears only for a plugin
// that has a linked folder.
std::optional<DetailAction> plugin_actions_row(const PluginEntry& entry) {
  std::optional<DetailAction> action;
  if (accent_button("Edit")) action = DetailAction::Edit;
  ImGui::SameLine();
  if (secondary_button("Validate")) action = DetailAction::Validate;
  ImGui::SameLine();
  if (secondary_button("Duplicate")) action = DetailAction::Duplicate;
  ImGui::SameLine();
  if (secondary_button("Export Folder…")) action = DetailAction::Export;
  if (entry.stored.linked_folder) {
    ImGui::SameLine();
    if (secondary_button("Unlink")) action = DetailAction::Unlink;
  }
  ImGui::SameLine();
  if (secondary_button("Delete…")) action = DetailAction::Delete;
  return action;
}

// The result points either to a literal or into storage, which the caller must keep alive as long
// as it uses the text. Only the line with a reason is built in storage.
std::string_view detail_status(const PluginEntry& entry, std::string& storage) {
  if (entry.validating) return "Validating…";
  if (!entry.report) return "Not validated yet.";
  using Status = kyr_plugins::ValidationStatus;
  const auto& status = entry.report->status.value;
  if (std::holds_alternative<Status::Valid>(status)) return "Valid: passed the checks and the smoke render.";
  if (std::holds_alternative<Status::Warnings>(status)) return "Works, with warnings.";
  if (std::holds_alternative<Status::Invalid>(status)) return "Invalid: cannot be used.";
  // The three other states have returned by now, so the status must be NotRun; std::get would
  // throw on a state added later without its own test above.
  storage = fmt::format("Passed the checks; not run: {}", std::get<Status::NotRun>(status).reason);
  return storage;
}

// Draws the selected plugin from top to bottom and gathers clicks on the way in jump and action.
// They are carried out last, when nothing more is drawn from the entry they may change.
void plugin_detail_pane(GalleryState& gallery, PluginStore& store, Dialogs* dialogs, PreviewTextures& previews) {
  if (!gallery.selected) {
    coloured_text(plugin_notice_colour, "Select a plugin.");
    return;
  }
  const PluginEntry* found = store.find(*gallery.selected);
  if (!found) return;
  const PluginEntry& entry = *found;
  // A copy, so the actions below get an id that does not depend on the entry staying in the store.
  const std::string id = entry.id;
  ImGui::PushTextWrapPos(detail_width);
  styled_text(TextStyle::Heading, 0xECECF0, entry.display_name());
  if (entry.manifest) {
    styled_text(TextStyle::Small, plugin_notice_colour, entry.id);
    ImGui::TextUnformatted(fmt::format("by {} · version {} · {}", entry.manifest->author, entry.manifest->version,
                                       kyr_plugins::category_name(entry.manifest->category))
                               .c_str());
    if (!entry.manifest->description.empty()) {
      space(4.0f);
      wrapped_text(entry.manifest->description);
    }
  }
  if (entry.stored.linked_folder)
    styled_text(TextStyle::Small, 0x0A84FF, fmt::format("Linked to {}", entry.stored.linked_folder->string()));
  space(8.0f);
  std::string storage;
  styled_text(TextStyle::Button, 0xECECF0, detail_status(entry, storage));
  // Invalid sources and a running version can exist together: the extra line tells the user why
  // the menus still offer a plugin that is marked invalid.
  const bool invalid =
      entry.report && std::holds_alternative<kyr_plugins::ValidationStatus::Invalid>(entry.report->status.value);
  if (invalid && entry.running)
    styled_text(TextStyle::Small, plugin_warning_colour,
                "The menus keep running the last version that passed validation.");
  ImGui::PopTextWrapPos();
  std::optional<SourceJump> jump;
  if (entry.report && !entry.report->diagnostics.empty()) {
    space(4.0f);
    // The list is as high as its rows, up to 140 points: three rows of 17 give 55, ten would need
    // 174 and scroll inside 140.
    const float rows = static_cast<float>(entry.report->diagnostics.size()) * ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("plugin_diagnostics", ImVec2(detail_width, std::min(140.0f, rows + 4.0f)), false);
    plugin_diagnostics_list(entry.report->diagnostics, jump);
    ImGui::EndChild();
  }
  // These three tests are what plugin_preview_images relies on when it reads the report without
  // checks of its own.
  if (entry.report && entry.report->preview && entry.report->compiled) plugin_preview_images(previews, entry);
  space(12.0f);
  const std::optional<DetailAction> action = plugin_actions_row(entry);
  // A clicked diagnostic goes first and opens the editor on its tab with the place to jump to. The
  // action row has been drawn already, so the pane does not lose it for a frame.
  if (jump) {
    open_plugin_editor(gallery, entry, jump, jump->tab);
    return;
  }
  if (!action) return;
  switch (*action) {
    case DetailAction::Edit: open_plugin_editor(gallery, entry, std::nullopt, SourceTab::EffectWgsl); break;
    case DetailAction::Validate: store.revalidate(id); break;
    case DetailAction::Duplicate: duplicate_selected(gallery, store, id); break;
    case DetailAction::Export: export_plugin(gallery, store, id, dialogs); break;
    case DetailAction::Unlink: unlink_plugin(gallery, store, id); break;
    // Nothing is deleted here. The mode carries the id to the question, and delete_prompt does the
    // work once it is confirmed.
    case DetailAction::Delete: gallery.mode = GalleryConfirmDelete{id}; break;
  }
}

// The list is drawn before the detail, so a card clicked in this frame already shows its detail in
// the same frame. EndChild is called whatever BeginChild returned, as ImGui requires.
void browse_layout(GalleryState& gallery, PluginStore& store, Dialogs* dialogs, PreviewTextures& previews) {
  ImGui::BeginChild("plugin_list_column", ImVec2(list_width, body_height), false);
  plugin_list(gallery, store);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::BeginChild("plugin_detail_column", ImVec2(detail_width, body_height), false);
  plugin_detail_pane(gallery, store, dialogs, previews);
  ImGui::EndChild();
}

// The template chooser; the mode stays unless Use or Back changed it.
void template_chooser(GalleryState& gallery, const PluginStore& store) {
  ImGui::TextUnformatted("Start a new plugin from one of the examples. Each shows a different kind of effect:");
  space(8.0f);
  for (const kyr_plugins::PluginTemplate& plugin_template : kyr_plugins::plugin_templates()) {
    ImGui::PushID(plugin_template.title.data());
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::raised);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 10.0f));
    // The height is that of the button, at least 24, plus the padding of 10 above and below.
    ImGui::BeginChild("card", ImVec2(gallery_width, std::max(24.0f, ImGui::GetFrameHeight()) + 20.0f), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    ImGui::AlignTextToFramePadding();
    styled_text(TextStyle::Button, 0xECECF0, plugin_template.title);
    from_right(button_width("Use"));
    // The click is only noted here. The child, the styles and the id must be closed before
    // use_template runs and the function returns, or ImGui's stacks would be left unbalanced.
    const bool use = accent_button("Use");
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::PopID();
    if (use) {
      use_template(gallery, store, plugin_template);
      return;
    }
    space(6.0f);
  }
  space(8.0f);
  if (secondary_button("Back")) gallery.mode = GalleryBrowse{};
}

// The id must not refer into gallery.mode, because both buttons replace the mode. The caller
// passes a copy.
void delete_prompt(GalleryState& gallery, PluginStore& store, const std::string& id) {
  wrapped_text(fmt::format("Delete “{}”? This cannot be undone; export it first to keep a copy.",
                           delete_display_name(store, id)));
  space(12.0f);
  if (delete_button()) {
    delete_plugin(gallery, store, id);
    gallery.mode = GalleryBrowse{};
    return;
  }
  ImGui::SameLine();
  if (secondary_button("Cancel")) gallery.mode = GalleryBrowse{};
}

// The reference points into gallery.mode, so it is dead once the mode changes. Replace therefore
// moves the import out first, then returns to the list, then works from its own pointer.
void replace_prompt(GalleryState& gallery, PluginStore& store, std::unique_ptr<PendingImport>& pending) {
  wrapped_text(replace_question(*pending));
  space(12.0f);
  if (accent_button("Replace")) {
    const std::unique_ptr<PendingImport> taken = std::move(pending);
    gallery.mode = GalleryBrowse{};
    replace_from_folder(gallery, store, *taken);
    return;
  }
  ImGui::SameLine();
  if (secondary_button("Cancel")) gallery.mode = GalleryBrowse{};
}

void plugin_gallery_body(GalleryState& gallery, PluginStore& store, Dialogs* dialogs, Toolkit& toolkit,
                         PreviewTextures& previews) {
  if (std::holds_alternative<GalleryBrowse>(gallery.mode)) {
    // Repairs the selection before the list is drawn: when nothing is selected, or the selected
    // plugin has left the store, the first entry is taken, or none if the store is empty.
    if (!gallery.selected || !store.find(*gallery.selected))
      gallery.selected = store.entries.empty() ? std::nullopt : std::optional(store.entries.front().id);
    browse_layout(gallery, store, dialogs, previews);
  } else if (std::holds_alternative<GalleryTemplates>(gallery.mode)) {
    template_chooser(gallery, store);
  } else if (auto* editor = std::get_if<std::unique_ptr<EditorState>>(&gallery.mode)) {
    // The editor's state leaves the mode while it draws, so that it may close itself.
    std::unique_ptr<EditorState> open = std::move(*editor);
    // The list is the mode while the editor draws. The editor goes back only if it asks to stay
    // open and the mode is still the list; a page chosen meanwhile wins, and the editor's state is
    // then freed at the end of this block.
    gallery.mode = GalleryBrowse{};
    if (plugin_source_editor(*open, gallery, store, toolkit) && std::holds_alternative<GalleryBrowse>(gallery.mode))
      gallery.mode = std::move(open);
  } else if (auto* confirm = std::get_if<GalleryConfirmDelete>(&gallery.mode)) {
    // Copied because the prompt assigns a new mode, which destroys the string held in the old one.
    const std::string id = confirm->id;
    delete_prompt(gallery, store, id);
  } else if (auto* pending = std::get_if<std::unique_ptr<PendingImport>>(&gallery.mode)) {
    replace_prompt(gallery, store, *pending);
  }
}

// What the gallery's body shows, in the words its log line uses.
std::string gallery_page(const GalleryState& gallery) {
  // The editor's page includes the file of its open tab, so switching tabs counts as a new page
  // and is logged again.
  if (const auto* editor = std::get_if<std::unique_ptr<EditorState>>(&gallery.mode))
    return fmt::format("editing {}", source_file_name((*editor)->tab));
  if (std::holds_alternative<GalleryTemplates>(gallery.mode)) return "templates";
  if (std::holds_alternative<GalleryConfirmDelete>(gallery.mode)) return "delete question";
  if (std::holds_alternative<GalleryBrowse>(gallery.mode)) return "list";
  return "replace question";
}

}  // namespace

// Constructor and destructor are defined here because the header only declares PreviewTextures,
// and a unique_ptr needs the full type to delete it.
PluginGalleryDialog::PluginGalleryDialog() : previews_(std::make_unique<PreviewTextures>()) {}
PluginGalleryDialog::~PluginGalleryDialog() = default;

// Draws one frame in a fixed order: toolbar, body, message, then the reasons to close. A message
// set by the toolbar or the body thus shows in the same frame, and the result is returned only
// after the window has been ended.
SheetOutcome PluginGalleryDialog::ui(SheetEnv& env) {
  if (!begin_sheet_window(title(), gallery_width, SheetAnchor::Centre)) return SheetKeep{};
  PluginStore& store = env.app.plugins;
  bool keep_open = plugin_gallery_toolbar(gallery_, store, env.dialogs);
  space(10.0f);
  ImGui::BeginChild("plugin_gallery_body", ImVec2(gallery_width, body_height), false);
  // Window tests click into a page once it is drawn.
  if (std::string page = gallery_page(gallery_); page != shown_page_) {
    kyr_core::log_debug("brelva::plugins", fmt::format("plugin gallery page: {}", page));
    shown_page_ = std::move(page);
  }
  plugin_gallery_body(gallery_, store, env.dialogs, env.toolkit, *previews_);
  ImGui::EndChild();
  if (gallery_.message) {
    space(8.0f);
    coloured_text(gallery_.message_is_error ? plugin_error_colour : plugin_notice_colour, *gallery_.message);
  }
  // A quit closes the gallery from any page, as its Cancel and Close buttons would.
  if (sheet_giving_way()) keep_open = false;
  // Escape goes one step back: from the list it closes the gallery, from the templates and the two
  // questions it returns to the list. In the editor it does nothing here, so the edited text is
  // not dropped.
  if (sheet_escape_pressed()) {
    if (std::holds_alternative<GalleryBrowse>(gallery_.mode)) keep_open = false;
    else if (!std::holds_alternative<std::unique_ptr<EditorState>>(gallery_.mode)) gallery_.mode = GalleryBrowse{};
  }
  // The popup is closed while its window is still the current one, so this must stay before
  // end_sheet_window.
  if (!keep_open) {
    kyr_core::log_debug("brelva::plugins", "plugin gallery closed");
    ImGui::CloseCurrentPopup();
  }
  end_sheet_window();
  // Compared with the last logged text because the message stays up for many frames; one that
  // repeats the same words is not logged a second time.
  if (gallery_.message && *gallery_.message != last_logged_) {
    last_logged_ = *gallery_.message;
    kyr_core::log_debug("brelva::plugins", fmt::format("plugin gallery: {}", last_logged_));
  }
  // The spinners turn while validations run; each report wakes the window too.
  if (keep_open && std::any_of(store.entries.begin(), store.entries.end(),
                               [](const PluginEntry& entry) { return entry.validating; }))
    env.toolkit.request_repaint_after(0.1);
  // Both branches are turned into SheetOutcome because the conditional needs one common type.
  return keep_open ? SheetOutcome{SheetKeep{}} : SheetOutcome{SheetClose{}};
}

std::unique_ptr<Sheet> make_sheet(PluginGallerySheet) { return std::make_unique<PluginGalleryDialog>(); }

}  // namespace brelva::ui
