#include "ui/texture_options.hpp"

#include <imgui.h>

#include <initializer_list>
#include <string>

namespace brelva::ui {

namespace {

// A label and one radio button per choice in a row; a click on a choice
// makes its value the setting's.
template <typename Value>
void choice_row(const char* label, Value& value, std::initializer_list<Value> choices,
                std::string_view (*name)(Value)) {
  ImGui::PushID(label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  for (const Value choice : choices) {
    ImGui::SameLine();
    const std::string text(name(choice));
    if (ImGui::RadioButton(text.c_str(), value == choice)) value = choice;
  }
  ImGui::PopID();
}

}  // namespace

void block_compression_options(BlockKind kind, kyr_io::BcCompressor& compressor, kyr_io::ErrorMetric& metric,
                               bool& weight_by_alpha, kyr_io::Bc7Quality& quality) {
  using namespace kyr_io;
  if (kind == BlockKind::Bc7) {
    choice_row("Quality:", quality, {Bc7Quality::Fast, Bc7Quality::Normal, Bc7Quality::Best}, bc7_quality_label);
    return;
  }
  ImGui::BeginGroup();
  ImGui::BeginDisabled(!uses_bc1_to_bc3_settings(kind));
  choice_row("Compressor:", compressor,
             {BcCompressor::RangeFit, BcCompressor::ClusterFit, BcCompressor::IterativeFit}, bc_compressor_label);
  choice_row("Error metric:", metric, {ErrorMetric::Perceptual, ErrorMetric::Uniform}, error_metric_label);
  ImGui::Checkbox("Weight color by alpha", &weight_by_alpha);
  ImGui::EndDisabled();
  ImGui::EndGroup();
}

}  // namespace brelva::ui
