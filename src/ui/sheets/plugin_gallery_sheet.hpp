#pragma once
// The Plugin Gallery sheet: the installed plugins, their detail and actions,
// the template chooser, the source editor and the two questions.

#include <memory>
#include <string>

#include "app/plugins/plugin_gallery.hpp"
#include "app/sheets/sheet.hpp"

namespace brelva::ui {

struct PreviewTextures;

class PluginGalleryDialog final : public Sheet {
 public:
  PluginGalleryDialog();
  ~PluginGalleryDialog() override;
  std::string title() const override { return "Plugin Gallery"; }
  SheetOutcome ui(SheetEnv& env) override;

  GalleryState& state() { return gallery_; }

 private:
  GalleryState gallery_;
  std::unique_ptr<PreviewTextures> previews_;
  std::string last_logged_;
  std::string shown_page_;
};

}  // namespace brelva::ui
