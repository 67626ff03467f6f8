#pragma once
// The window the GUI benchmarks draw into: hidden, 1280 × 820, an OpenGL 3.3
// core context without vertical sync, a Dear ImGui context on it, and the
// canvas frame they time in it.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "app/state.hpp"
#include "ui/canvas/canvas_view.hpp"

namespace brelva {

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
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(opened.window, false);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  return opened;
}

// One whole frame of the canvas filling the window, the GPU's work included.
inline void canvas_frame(AppState& state) {
  glfwPollEvents();
  ImGui_ImplOpenGL3_NewFrame();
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
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glFinish();
}

}  // namespace brelva
