#pragma once
// The window the GUI benchmarks draw into: hidden, 1280 × 820, an OpenGL 3.3
// core context without vertical sync, a Dear ImGui context on it, and the
// canvas frame they time in it.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "app/state.hpp"
#include "platform/gui_renderer.hpp"
#include "ui/canvas/canvas_view.hpp"

namespace brelva {

// Dear ImGui's lists drawn as the editor's window draws them: its renderer,
// and the font atlas as coverage, both made at a context's first draw (the
// fonts are installed by then). One per Dear ImGui context, each on its own
// window's GL context; never destroyed, since the GL contexts are gone by
// the time statics are.
inline void render_as_the_editor(const ImDrawData& data) {
  static auto& renderers = *new std::map<ImGuiContext*, platform::GuiRenderer>;
  auto made = renderers.find(ImGui::GetCurrentContext());
  if (made == renderers.end()) {
    auto program = platform::make_gui_program();
    if (!program) std::abort();
    made = renderers.try_emplace(ImGui::GetCurrentContext(), *program).first;
    unsigned int font_texture = 0;
    glGenTextures(1, &font_texture);
    unsigned char* coverage = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&coverage, &width, &height);
    platform::upload_coverage(font_texture, coverage, width, height);
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture)));
  }
  made->second.render(data);
}

struct HiddenImGuiWindow {
  GLFWwindow* window = nullptr;
  ImGuiContext* context = nullptr;
};

// Both null without a display.
inline HiddenImGuiWindow open_hidden_imgui_window(const char* title) {
  HiddenImGuiWindow opened;
  if (!glfwInit()) return opened;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  opened.window = glfwCreateWindow(1280, 820, title, nullptr, nullptr);
  if (!opened.window) return opened;
  glfwMakeContextCurrent(opened.window);
  glfwSwapInterval(0);
  opened.context = ImGui::CreateContext();
  // Made current only when none is: another benchmark's window may be.
  ImGui::SetCurrentContext(opened.context);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(opened.window, false);
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  return opened;
}

// One whole frame of the canvas filling the window, the GPU's work included.
inline void canvas_frame(AppState& state) {
  glfwPollEvents();
  if (!ImGui::GetIO().Fonts->IsBuilt()) ImGui::GetIO().Fonts->Build();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1280, 820));
  ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
  ui::canvas_view(state, ImVec2(0, 0));
  ImGui::End();
  ImGui::Render();
  glViewport(0, 0, 1280, 820);
  glClear(GL_COLOR_BUFFER_BIT);
  render_as_the_editor(*ImGui::GetDrawData());
  glFinish();
}

}  // namespace brelva
