/*
 * Draws a file, folder or save dialog with Dear ImGui and hands back the chosen path together with
 * the chosen file type. Each frame first collects a finished folder listing, then draws the rows,
 * and last reads the keys. Clicks, typed paths and keys either move to another folder, which
 * starts a new listing on a worker, or settle the answer and end the dialog. ChooserSession lets a
 * caller drive it frame by frame, while run_file_chooser blocks in a modal loop until it ends.
 */
#include "platform/file_chooser.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "app/core/jobs.hpp"
#include "kyr_core/log.hpp"
#include "platform/folder_listing.hpp"
#include "platform/frame_keys.hpp"
#include "platform/modal_frames.hpp"
#include "platform/text_field.hpp"

namespace brelva::platform {

namespace {

namespace fs = std::filesystem;

// An unset or empty HOME gives the root, so the result is never an empty path.
fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

// The error_code overload keeps a missing or unreadable path from throwing; such a path counts as
// no folder.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Whatever exists and is not a folder counts, so a device or a socket passes too.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !fs::is_directory(path, error);
}

// A filter named Images with the extensions png and jpg reads "Images (*.png *.jpg)"; without
// extensions the name stands alone.
std::string filter_label(const FileFilter& filter) {
  std::string patterns;
  for (const std::string& extension : filter.extensions)
    patterns += fmt::format("{}*.{}", patterns.empty() ? "" : " ", extension);
  return patterns.empty() ? filter.name : fmt::format("{} ({})", filter.name, patterns);
}

// A place's label: the folder's own name, the whole path for the root.
std::string place_label(const fs::path& folder) {
  const std::string name = folder.filename().string();
  return name.empty() ? folder.string() : name;
}

using Listing = std::expected<std::vector<FolderEntry>, std::string>;

}  // namespace

// Two rules hold the state together: folder_ changes in go() alone, which also starts the listing
// that belongs to it, and selected_ is either -1 or a valid index into entries_. Code that empties
// or replaces entries_ has to keep the second one.
class FileChooser {
 public:
  FileChooser(const FileDialogRequest& request, ChooserMode mode, std::size_t filter,
              const std::vector<fs::path>& extra_folders)
      : request_(request), mode_(mode), filter_(filter < request.filters.size() ? filter : 0), home_(home_folder()) {
    // The extra folders come before the recent ones. A folder in both lists keeps its first
    // position, and one that no longer exists is left out.
    for (const std::vector<fs::path>* list : {&extra_folders, &request.recent_folders})
      for (const fs::path& folder : *list)
        if (std::ranges::find(places_, folder) == places_.end() && is_folder(folder)) places_.push_back(folder);
    name_ = request.file_name;
    // The request's folder, else where the user was last, else the working folder.
    std::error_code error;
    // A requested folder that does not exist is passed over like an absent one. Only current_path
    // can set the error here, which then leads to the home folder below.
    fs::path start = request.folder && is_folder(*request.folder) ? *request.folder
                     : places_.empty()                            ? fs::current_path(error)
                                                                  : places_.front();
    if (error || start.empty()) start = home_;
    // An absolute path lets the Parent button climb to the root. This call already starts the
    // first listing, so the mode, filter and request must be set before it.
    go(fs::absolute(start, error));
  }

  // Draws one frame; true once the chooser is answered or cancelled.
  bool frame() {
    // Taken before anything is drawn, so a listing that has just arrived shows in this very frame.
    take_listing();
    ImGuiIO& io = ImGui::GetIO();
    if (first_frame_) {
      // The chooser's own keys move in the listing; keyboard navigation would move between the widgets as well.
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    }
    // Read before the fields are drawn: an Enter that finishes a text field in this frame still
    // counts as typing, so take_keys does not act on it a second time.
    const bool typing = io.WantTextInput;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // At least 20 pixels stay free on each side of a small window: a viewport 800 wide gives a
    // chooser of 760.
    ImGui::SetNextWindowSize(
        ImVec2(std::min(820.0f, viewport->Size.x - 40.0f), std::min(560.0f, viewport->Size.y - 40.0f)),
        ImGuiCond_Always);
    ImGui::Begin("chooser", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(title().c_str());
    ImGui::Spacing();
    draw_path_row();
    if (!notice_.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", notice_.c_str());

    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetFrameHeightWithSpacing();
    // The height kept free below the two lists: the options row and the buttons, plus the name row
    // when saving. The children take it as a negative height, which means all the room but this.
    const float footer = row * (mode_ == ChooserMode::Save ? 3.0f : 2.0f) + style.ItemSpacing.y;
    draw_places(footer);
    ImGui::SameLine();
    draw_listing(footer);
    draw_options_row();
    if (mode_ == ChooserMode::Save) draw_name_row();
    draw_buttons();

    // With the format list open, its keys are its own (Escape closes it).
    if (!typing && !done_) take_keys();
    // Escape ends the chooser without setting answer_, which is how a cancel is told from a
    // choice.
    if (own_escape_pressed()) done_ = true;
    ImGui::End();
    // Cleared only at the end, since draw_name_row still reads it to place the keyboard focus.
    first_frame_ = false;
    return done_;
  }

  const std::optional<ChooserAnswer>& answer() const { return answer_; }
  // True from the start of a listing until take_listing has its result.
  bool listing() const { return listing_.has_value(); }

  std::string title() const {
    if (!request_.title.empty()) return request_.title;
    switch (mode_) {
      case ChooserMode::Open:
        return "Open File";
      case ChooserMode::Folder:
        return "Choose a Folder";
      case ChooserMode::Save:
        return "Save File";
    }
    return {};
  }

 private:
  // The folder is taken by value, as callers pass paths kept in members. The name being typed for
  // a save is left alone, so it survives a change of folder.
  void go(fs::path folder) {
    folder = folder.lexically_normal();
    // Normalizing "/home/u/docs/.." gives "/home/u/" with a trailing slash. Its parent is
    // "/home/u", the same folder, so without this step the Parent button would seem to do nothing
    // once.
    if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
    folder_ = std::move(folder);
    path_ = folder_.string();
    notice_.clear();
    reload();
  }

  // A folder of a few hundred thousand files takes a second or more to
  // list, so a worker lists it while the chooser keeps drawing; the listing
  // of a folder since left goes with its receiver, unread.
  void reload() {
    // The selection goes with the rows it points into. Until the new listing arrives there are no
    // rows, so nothing can be selected meanwhile.
    entries_.clear();
    error_.clear();
    selected_ = -1;
    // With no filters filter_ is 0 and out of range, and the empty list of extensions is passed
    // on.
    std::vector<std::string> extensions =
        filter_ < request_.filters.size() ? request_.filters[filter_].extensions : std::vector<std::string>();
    // The worker gets copies of the folder and options, never the chooser itself, so the user may
    // move on or close the dialog while it runs. The last function turns an error text into a
    // failed Listing, which take_listing handles like any other failed one.
    listing_ = spawn_one_shot_job<Listing>(
        nullptr,
        [folder = folder_, extensions = std::move(extensions), hidden = show_hidden_,
         files = mode_ != ChooserMode::Folder] {
          ListingOptions options;
          options.extensions = extensions;
          options.show_hidden = hidden;
          options.files = files;
          return std::optional<Listing>(list_folder(folder, options));
        },
        [](const std::string& text) { return Listing(std::unexpected(text)); });
  }

  void take_listing() {
    if (!listing_) return;
    // An empty result means the worker is not done yet; the receiver stays for the next frame.
    std::optional<Listing> listed = listing_->try_recv();
    if (!listed) return;
    listing_.reset();
    entries_ = *listed ? std::move(**listed) : std::vector<FolderEntry>();
    error_ = *listed ? std::string() : listed->error();
    kyr_core::log_debug(
        "brelva::platform::chooser",
        error_.empty() ? fmt::format("the chooser lists {} entries of {}", entries_.size(), folder_.string()) : error_);
  }

  // The one place that sets answer_, always along with done_.
  void choose(fs::path path) {
    answer_ = ChooserAnswer{std::move(path), filter_};
    done_ = true;
  }

  // A folder is entered; a file is the answer, in every mode but the folder chooser.
  void activate(const FolderEntry& entry) {
    if (entry.folder) return go(folder_ / entry.name);
    // Activating an existing file when saving is the same as typing its name and accepting it.
    if (mode_ == ChooserMode::Save) {
      name_ = entry.name;
      return accept_save();
    }
    if (mode_ == ChooserMode::Open) choose(folder_ / entry.name);
  }

  void accept() {
    switch (mode_) {
      case ChooserMode::Open:
        // Enter can get here with nothing selected although the button is disabled then; nothing
        // happens in that case.
        if (selected_ >= 0) activate(entries_[static_cast<std::size_t>(selected_)]);
        break;
      case ChooserMode::Folder:
        // With no row selected the folder being shown is itself the choice.
        choose(selected_ >= 0 ? folder_ / entries_[static_cast<std::size_t>(selected_)].name : folder_);
        break;
      case ChooserMode::Save:
        accept_save();
        break;
    }
  }

  // The name may hold a path of its own; a folder's name opens the folder.
  void accept_save() {
    const std::string typed = name_;
    if (typed.empty()) return;
    const fs::path path = typed_path(folder_, typed, home_);
    if (is_folder(path)) {
      go(path);
      // The typed text named a folder and has been used up, so the suggested file name returns,
      // fitted to the current filter.
      name_ = name_for_filter(request_.file_name, request_.filters, filter_);
      return;
    }
    // The parent folder must exist already, as none is created here. For "/home/u/reports/a.txt"
    // without a reports folder, the notice names "/home/u/reports" and the chooser stays open with
    // the typed name intact.
    if (!path.has_filename() || !is_folder(path.parent_path())) {
      notice_ = fmt::format("There is no folder \u201c{}\u201d.", path.parent_path().string());
      return;
    }
    choose(path.parent_path() / name_to_save(path.filename().string(), request_.filters, filter_));
  }

  // A folder is entered in every mode. An existing file answers the Open chooser, while in Save a
  // path to a file only moves to its folder and fills in the name, leaving the user to confirm.
  // Anything else sets the notice and keeps the typed text for correction.
  void take_typed_path() {
    const fs::path path = typed_path(folder_, path_, home_);
    if (is_folder(path)) return go(path);
    if (mode_ == ChooserMode::Open && is_file(path)) return choose(path);
    if (mode_ == ChooserMode::Save && path.has_filename() && is_folder(path.parent_path())) {
      go(path.parent_path());
      name_ = path.filename().string();
      return;
    }
    notice_ = fmt::format("There is no {} \u201c{}\u201d.", mode_ == ChooserMode::Open ? "file or folder" : "folder",
                          path.string());
  }

  // Typing changes path_ only. The folder follows on Enter, so a half-typed path starts no
  // listing.
  void draw_path_row() {
    // The root is its own parent, so there is nowhere to go from it.
    ImGui::BeginDisabled(folder_ == folder_.root_path());
    if (ImGui::Button("Parent")) go(folder_.parent_path());
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Home")) go(home_);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1.0f);
    // A click selects the whole path, so that typing replaces it.
    if (text_field("##folder", path_, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll))
      take_typed_path();
  }

  void draw_places(float footer) {
    ImGui::BeginChild("places", ImVec2(180.0f, -footer), true);
    const auto place = [&](const std::string& label, const fs::path& folder, int id) {
      // Labels may repeat, as "/a/src" and "/b/src" both show "src", so the index keeps the
      // widgets apart. Home uses -1, which no index can be.
      ImGui::PushID(id);
      if (ImGui::Selectable(label.c_str(), folder_ == folder.lexically_normal())) go(folder);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", folder.string().c_str());
      ImGui::PopID();
    };
    place("Home", home_, -1);
    if (!places_.empty()) {
      ImGui::Spacing();
      ImGui::TextDisabled("Recent");
      for (std::size_t i = 0; i < places_.size(); ++i) place(place_label(places_[i]), places_[i], static_cast<int>(i));
    }
    ImGui::EndChild();
  }

  void draw_listing(float footer) {
    ImGui::BeginChild("listing", ImVec2(0.0f, -footer), true);
    if (!error_.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
      ImGui::TextWrapped("%s", error_.c_str());
      ImGui::PopStyleColor();
    } else if (listing_) {
      ImGui::TextDisabled("Reading the folder\u2026");
    } else if (entries_.empty()) {
      ImGui::TextDisabled(mode_ == ChooserMode::Folder ? "No folders here." : "No matching files here.");
    }
    const float pitch = ImGui::GetTextLineHeightWithSpacing();
    // Done before the rows are drawn, because the clipper may skip the selected one and its place
    // must be computed. With a pitch of 20, row 10 starts 200 pixels below the first; the 0.5
    // brings its middle to the middle of the view.
    if (scroll_to_selected_ && selected_ >= 0) {
      const float middle =
          ImGui::GetCursorScreenPos().y + static_cast<float>(selected_) * pitch + ImGui::GetTextLineHeight() / 2.0f;
      ImGui::SetScrollFromPosY(middle - ImGui::GetWindowPos().y, 0.5f);
    }
    // Scrolling once per key press leaves the wheel free afterwards. take_keys also relies on this
    // reset to tell that an arrow was pressed in the current frame.
    scroll_to_selected_ = false;
    // Only the rows in view are drawn. Entering a folder replaces the
    // listing: the rest of this one's rows are not drawn.
    const fs::path shown = folder_;
    // The folder check in the loop below matters for memory too: entering a folder empties
    // entries_, while the clipper still counts the old rows.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries_.size()), pitch);
    // Starts as an inverted range so that the first step's rows replace it through min and max.
    // With no rows it stays empty and is not logged.
    std::pair<int, int> rows_shown{static_cast<int>(entries_.size()), 0};
    while (clipper.Step()) {
      rows_shown = {std::min(rows_shown.first, clipper.DisplayStart), std::max(rows_shown.second, clipper.DisplayEnd)};
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd && folder_ == shown && !done_; ++i) {
        const FolderEntry& entry = entries_[static_cast<std::size_t>(i)];
        const std::string label = entry.folder ? entry.name + "/" : entry.name;
        ImGui::PushID(i);
        if (ImGui::Selectable(label.c_str(), selected_ == i, ImGuiSelectableFlags_AllowDoubleClick)) {
          selected_ = i;
          if (mode_ == ChooserMode::Save && !entry.folder) name_ = entry.name;
          // The copy is needed because activating a folder clears entries_, where the reference
          // points.
          if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) activate(FolderEntry(entry));
        }
        ImGui::PopID();
      }
    }
    // Window tests wait for where a drag of the scroll thumb left the listing.
    if (rows_shown != rows_shown_ && rows_shown.first < rows_shown.second && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      rows_shown_ = rows_shown;
      // The range is zero-based with an exclusive end: 0 and 12 are logged as rows 1 to 12.
      kyr_core::log_debug("brelva::platform::chooser", fmt::format("the chooser shows rows {} to {} of {}",
                                                                   rows_shown.first + 1, rows_shown.second,
                                                                   entries_.size()));
    }
    ImGui::EndChild();
  }

  void draw_options_row() {
    if (ImGui::Checkbox("Show hidden files", &show_hidden_)) reload();
    // Everything below indexes the filters, so an empty list has to stop here.
    if (request_.filters.empty()) return;
    ImGui::SameLine();
    const float width = std::min(360.0f, ImGui::GetContentRegionAvail().x);
    // Pushes the field to the right edge: with 500 pixels left and a width of 360 it moves by 140.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
    ImGui::SetNextItemWidth(width);
    // The list opens above or below the field wherever it fits whole; one as
    // wide as its longest label (all the image formats) fits nowhere and
    // would run past the window, so it is at most as wide as the chooser up
    // to the field's right edge, and no taller than the room above the field.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 field = ImGui::GetCursorScreenPos();
    const float rows = static_cast<float>(std::min<std::size_t>(request_.filters.size(), 8));
    // Up to eight rows without the spacing after the last, plus the padding above and below. Eight
    // rows at a pitch of 20, a spacing of 4 and a padding of 8 make 160 - 4 + 16 = 172.
    const float tallest =
        rows * ImGui::GetTextLineHeightWithSpacing() - style.ItemSpacing.y + style.WindowPadding.y * 2.0f;
    const float room_above = field.y - ImGui::GetMainViewport()->Pos.y - style.DisplaySafeAreaPadding.y * 2.0f;
    const float widest = field.x + width - ImGui::GetWindowPos().x - style.WindowPadding.x;
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f),
                                        ImVec2(std::max(width, widest), std::max(std::min(tallest, room_above), 0.0f)));
    if (ImGui::BeginCombo("##filter", filter_label(request_.filters[filter_]).c_str())) {
      // The list takes the keys it shows, with the chooser's keyboard
      // navigation off: Up and Down move its highlight, Return picks it.
      if (ImGui::IsWindowAppearing()) highlighted_filter_ = filter_;
      const auto key = [](ImGuiKey k) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(k), true); };
      const std::size_t last = request_.filters.size() - 1;
      // The highlight stops at both ends instead of wrapping, which also keeps the unsigned index
      // from going below zero.
      const bool down = key(ImGuiKey_DownArrow) && highlighted_filter_ < last;
      const bool up = key(ImGuiKey_UpArrow) && highlighted_filter_ > 0;
      highlighted_filter_ = highlighted_filter_ + (down ? 1 : 0) - (up ? 1 : 0);
      const bool returned = key(ImGuiKey_Enter) || key(ImGuiKey_KeyPadEnter);
      for (std::size_t i = 0; i < request_.filters.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string label = filter_label(request_.filters[i]);
        const bool chosen =
            ImGui::Selectable(label.c_str(), i == highlighted_filter_) || (returned && i == highlighted_filter_);
        // Only a key move scrolls, so the wheel can still leave the highlighted row.
        if ((down || up) && i == highlighted_filter_) ImGui::SetScrollHereY();
        if (ImGui::IsItemHovered() && ImGui::GetItemRectSize().x < ImGui::CalcTextSize(label.c_str()).x)
          ImGui::SetTooltip("%s", label.c_str());
        // Picking the current type again neither touches the name nor reads the folder anew.
        if (chosen && i != filter_) {
          filter_ = i;
          if (mode_ == ChooserMode::Save) name_ = name_for_filter(name_, request_.filters, filter_);
          kyr_core::log_debug("brelva::platform::chooser", fmt::format("the chooser's file type: {}", label));
          reload();
        }
        ImGui::PopID();
      }
      if (returned) {
        // take_keys runs later in this frame and answers Enter by accepting the chooser, so the
        // press that picked a file type is taken here first.
        take_key_press(ImGuiKey_Enter);
        take_key_press(ImGuiKey_KeyPadEnter);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndCombo();
    }
  }

  void draw_name_row() {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1.0f);
    if (first_frame_) ImGui::SetKeyboardFocusHere();
    const std::string before = name_;
    const bool answered =
        text_field("##name", name_, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Window tests read what reached the field, key by key.
    if (name_ != before) kyr_core::log_debug("brelva::platform::chooser", fmt::format("the chooser's name: {}", name_));
    if (answered) accept_save();
  }

  void draw_buttons() {
    const char* label = mode_ == ChooserMode::Save ? "Save" : mode_ == ChooserMode::Folder ? "Choose" : "Open";
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = 96.0f;
    // Room for two buttons and the gap between them: with the content ending at 800 and a spacing
    // of 8, Cancel starts at 600.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 2.0f * width - style.ItemSpacing.x);
    if (ImGui::Button("Cancel", ImVec2(width, 0.0f))) done_ = true;
    ImGui::SameLine();
    // A folder chooser can always accept, since the folder shown will do; Save needs a name and
    // Open a selected row.
    const bool can_accept =
        mode_ == ChooserMode::Folder || (mode_ == ChooserMode::Save ? !name_.empty() : selected_ >= 0);
    ImGui::BeginDisabled(!can_accept);
    if (ImGui::Button(label, ImVec2(width, 0.0f))) accept();
    ImGui::EndDisabled();
  }

  void take_keys() {
    const auto pressed = [](ImGuiKey key) { return own_key_pressed(key, true); };
    const int count = static_cast<int>(entries_.size());
    // From no selection, both arrows land on the first row: Down makes -1 into 0, and Up is held
    // at 0.
    if (count > 0 && pressed(ImGuiKey_DownArrow))
      selected_ = std::min(selected_ + 1, count - 1), scroll_to_selected_ = true;
    if (count > 0 && pressed(ImGuiKey_UpArrow)) selected_ = std::max(selected_ - 1, 0), scroll_to_selected_ = true;
    // The flag is set only if an arrow was pressed just now, which also means selected_ is a valid
    // index. Passing over a file puts its name in the field; a folder leaves the name as it is.
    if (scroll_to_selected_ && mode_ == ChooserMode::Save && !entries_[static_cast<std::size_t>(selected_)].folder)
      name_ = entries_[static_cast<std::size_t>(selected_)].name;
    if (pressed(ImGuiKey_Backspace) && folder_ != folder_.root_path()) go(folder_.parent_path());
    if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter)) {
      // Enter opens a selected folder even in the folder chooser, where the Choose button would
      // answer with it instead.
      if (selected_ >= 0 && entries_[static_cast<std::size_t>(selected_)].folder)
        go(folder_ / entries_[static_cast<std::size_t>(selected_)].name);
      else
        accept();
    }
  }

  FileDialogRequest request_;
  ChooserMode mode_;
  // An index into the request's filters, 0 if the caller's was out of range. It is 0 with no
  // filters too, so check for that before indexing.
  std::size_t filter_;
  fs::path home_;
  std::vector<fs::path> places_;
  fs::path folder_;
  std::vector<FolderEntry> entries_;
  std::string error_;
  // What the last typed path or name could not be taken for.
  std::string notice_;
  int selected_ = -1;
  // The file type the open list's highlight stands on.
  std::size_t highlighted_filter_ = 0;
  // The rows in view when the last line about them was logged.
  std::pair<int, int> rows_shown_{};
  bool show_hidden_ = false;
  bool scroll_to_selected_ = false;
  bool first_frame_ = true;
  bool done_ = false;
  std::string path_;
  std::string name_;
  std::optional<ChooserAnswer> answer_;
  // While the folder's listing is read.
  std::optional<kyr_core::Receiver<Listing>> listing_;
};

ChooserSession::ChooserSession(const FileDialogRequest& request, ChooserMode mode, std::size_t filter,
                               const std::vector<std::filesystem::path>& extra_folders)
    : chooser_(std::make_unique<FileChooser>(request, mode, filter, extra_folders)) {}

// Defined here, where FileChooser is complete, as the unique_ptr needs its full type to delete it.
ChooserSession::~ChooserSession() = default;

bool ChooserSession::frame() { return chooser_->frame(); }

bool ChooserSession::listing() const { return chooser_->listing(); }

const std::optional<ChooserAnswer>& ChooserSession::answer() const { return chooser_->answer(); }

std::string ChooserSession::title() const { return chooser_->title(); }

std::optional<ChooserAnswer> run_file_chooser(const FileDialogRequest& request, ChooserMode mode, std::size_t filter,
                                              const std::vector<std::filesystem::path>& extra_folders) {
  ChooserSession chooser(request, mode, filter, extra_folders);
  const auto frame = [&] { return chooser.frame(); };
  // A modal loop that returns false gives no answer. A cancelled chooser ends the same way for the
  // caller, through its empty answer.
  if (!run_modal_frames(chooser.title(), frame, ModalQuit::EndsDialog)) return std::nullopt;
  return chooser.answer();
}

}  // namespace brelva::platform
