// One frame of the editor in a real window with Mesa's OpenGL: the idle
// frame with no image, and the frame with one open 4096 × 4096 image. The
// "logic+layout" figures are our own CPU time (raw input, logic step, layout,
// Dear ImGui's vertex building); "whole" adds the GL draw and the swap.
// Needs a display; run it under xvfb-run.

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <cstdlib>
#include <memory>

#include "app/tests/fake_toolkit.hpp"
#include "hidden_window.hpp"
#include "app/shell/shell.hpp"
#include "app/toolkit.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"

namespace {

// One window, context and application for every benchmark of the run.
struct Editor {
  GLFWwindow* window = nullptr;
  ImGuiContext* context = nullptr;
  std::unique_ptr<brelva::AppShell> shell;
  brelva::ui::FrameMemory memory;
  brelva::testing::FakeToolkit toolkit;

  Editor() {
    if (!glfwInit()) std::abort();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window = glfwCreateWindow(1280, 820, "Brelva frame benchmark", nullptr, nullptr);
    if (!window) std::abort();
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    brelva::ui::install_theme();
    brelva::ui::install_fonts();
    brelva::EventChannel channel = brelva::make_event_channel();
    shell = std::make_unique<brelva::AppShell>(std::move(channel.receiver), channel.sender);
  }

  void logic_and_layout() {
    glfwPollEvents();
    shell->on_raw_input(toolkit);
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    shell->per_frame_logic(toolkit);
    brelva::ui::per_frame_ui(*shell, memory, toolkit);
    ImGui::Render();
  }

  void draw() {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    brelva::render_as_the_editor(*ImGui::GetDrawData());
    glfwSwapBuffers(window);
    shell->frame_drawn();
  }
};

Editor& editor(bool with_image) {
  static Editor instance;
  // Other benchmarks of this program have windows and contexts of their own.
  glfwMakeContextCurrent(instance.window);
  ImGui::SetCurrentContext(instance.context);
  const bool has_image = !instance.shell->state.windows.empty();
  if (with_image && !has_image) instance.shell->state.add_untitled_document(4096, 4096);
  if (!with_image && has_image) instance.shell->state.windows.clear();
  // Settle the layout and the font texture before timing.
  for (int i = 0; i < 3; ++i) {
    instance.logic_and_layout();
    instance.draw();
  }
  return instance;
}

void BM_LogicAndLayout(benchmark::State& state) {
  Editor& e = editor(state.range(0) != 0);
  for (auto _ : state) {
    e.logic_and_layout();
    state.PauseTiming();
    e.draw();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LogicAndLayout)->ArgName("image4096")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WholeFrame(benchmark::State& state) {
  Editor& e = editor(state.range(0) != 0);
  for (auto _ : state) {
    e.logic_and_layout();
    e.draw();
    glFinish();
  }
}
BENCHMARK(BM_WholeFrame)->ArgName("image4096")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
