#include "ui/texture_options.hpp"

#include <imgui.h>

#include <initializer_list>
#include <string>

namespace brelva::ui {

namespace {

// Room beside a choice's text inside its highlight.
constexpr float choice_padding = 4.0f;

// A label and one selectable choice per value in a row, their text on the
// label's line; a click on a choice makes its value the setting's. The
// choices are as wide as their text, so the whole row fits a narrow sheet.
template <typename Value>
void choice_row(const char* label, Value& value, std::initializer_list<Value> choices,
                std::string_view (*name)(Value)) {
  ImGui::PushID(label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.0f));
  for (const Value choice : choices) {
    ImGui::SameLine();
    const std::string text(name(choice));
    const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 2.0f * choice_padding, 0.0f);
    if (ImGui::Selectable(text.c_str(), value == choice, 0, size)) value = choice;
  }
  ImGui::PopStyleVar();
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
