// The window's renderer of Dear ImGui's draw lists against Dear ImGui's own
// OpenGL 3 backend: the same draw data gives the same pixels. Needs a display
// (ctest runs it in an X server of its own as brelva_gui_renderer); skipped without one.

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
// clang-format off
#include <GL/glext.h>
// clang-format on
#include <gtest/gtest.h>
#include <unistd.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gl_test_window.hpp"
#include "kyr_core/leak_suppressions.hpp"
#include "platform/first_draw.hpp"
#include "platform/gui_renderer.hpp"
#include "platform/native_window.hpp"
#include "ui/canvas/gl_textures.hpp"

// Last: Xlib's macros (None, Status, …) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace brelva::platform {
namespace {

constexpr int width = 320, height = 240;

ImTextureID texture_id(GLuint name) { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name)); }

// A picture with every alpha, premultiplied, for the draws that blend it as such.
GLuint gradient_texture() {
  std::vector<std::uint8_t> rgba(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int a = y * 4;
      std::uint8_t* p = &rgba[static_cast<std::size_t>((y * 64 + x) * 4)];
      p[0] = static_cast<std::uint8_t>(x * 4 * a / 255);
      p[1] = static_cast<std::uint8_t>(128 * a / 255);
      p[2] = static_cast<std::uint8_t>((255 - x * 4) * a / 255);
      p[3] = static_cast<std::uint8_t>(a);
    }
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

// Text, a clipped child, a picture drawn straight and premultiplied, and
// one list of more than 65,536 vertices, whose commands start at vertex offsets.
void lay_out(ImTextureID picture) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(220, 200), ImGuiCond_Always);
  ImGui::Begin("Renderer", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("Straight and premultiplied");
  ImGui::Button("A button");
  ImGui::Image(picture, ImVec2(48, 48));
  ImGui::SameLine();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ui::canvas::begin_premultiplied(draw);
  draw.AddImage(picture, at, ImVec2(at.x + 48, at.y + 48));
  ui::canvas::end_premultiplied(draw);
  ImGui::Dummy(ImVec2(48, 48));
  ImGui::BeginChild("clipped", ImVec2(120, 40), true);
  for (int line = 0; line < 6; ++line) ImGui::Text("A clipped line %d", line);
  ImGui::EndChild();
  ImGui::End();
  ImDrawList& many = *ImGui::GetForegroundDrawList();
  for (int i = 0; i < 20000; ++i) {
    const float x = 240.0f + static_cast<float>(i % 70), y = 10.0f + static_cast<float>(i / 70) * 0.7f;
    many.AddRectFilled(ImVec2(x, y), ImVec2(x + 1.0f, y + 1.0f), IM_COL32(i % 256, 90, 200, 160));
  }
  ImGui::Render();
}

std::vector<std::uint8_t> read_pixels() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// A Dear ImGui context of the test window's size.
void make_gui_context() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
}

// The context's font atlas as the window uploads it: its coverage alone.
GLuint uploaded_coverage() {
  unsigned char* coverage = nullptr;
  int atlas_width = 0, atlas_height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&coverage, &atlas_width, &atlas_height);
  GLuint name = 0;
  glGenTextures(1, &name);
  upload_coverage(name, coverage, atlas_width, atlas_height);
  return name;
}

void clear() {
  glViewport(0, 0, width, height);
  glClearColor(0.1f, 0.2f, 0.3f, 0.7f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The toolkit started and a window of the tests' size with the editor's
// context, or why a test cannot have them (and skips).
std::expected<GLFWwindow*, std::string> started_window(const char* title, bool visible) {
  if (!glfwInit()) return std::unexpected("no display");
  GLFWwindow* window = editor_gl_window(width, height, title, visible);
  if (!window) {
    glfwTerminate();
    return std::unexpected("no OpenGL 3.3 context");
  }
  return window;
}

TEST(GuiRenderer, DrawsWhatDearImGuisOwnBackendDraws) {
  const auto started = started_window("renderer test", false);
  if (!started) GTEST_SKIP() << started.error();
  GLFWwindow* window = *started;
  glfwMakeContextCurrent(window);
  kyr_core::keep_drivers_loaded("_dri.so");
  // Both draw into the same framebuffer of a known format.
  GLuint framebuffer = 0, colour = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  // The program made on the worker's context, as the window makes it.
  std::optional<GuiProgramMaker> maker(std::in_place);
  auto program = maker->take();
  ASSERT_TRUE(program.has_value()) << program.error();

  make_gui_context();
  ImGuiIO& io = ImGui::GetIO();
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  ImGui_ImplOpenGL3_NewFrame();
  const ImTextureID backend_font = io.Fonts->TexID;
  const GLuint coverage_texture = uploaded_coverage();
  const GLuint picture = gradient_texture();

  // A few frames settle the window's size and the child's scroll.
  for (int frame = 0; frame < 3; ++frame) lay_out(texture_id(picture));
  ImDrawData& data = *ImGui::GetDrawData();
  int vertices_past_16_bits = 0;
  for (int n = 0; n < data.CmdListsCount; ++n)
    for (const ImDrawCmd& command : data.CmdLists[n]->CmdBuffer) vertices_past_16_bits += command.VtxOffset > 0;
  EXPECT_GT(vertices_past_16_bits, 0);

  clear();
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  const std::vector<std::uint8_t> expected = read_pixels();

  for (int n = 0; n < data.CmdListsCount; ++n)
    for (ImDrawCmd& command : data.CmdLists[n]->CmdBuffer)
      if (command.TextureId == backend_font) command.TextureId = texture_id(coverage_texture);
  {
    GuiRenderer renderer(*program);
    clear();
    renderer.render(data);
    EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_FALSE) << "a clear after the interface must reach the whole window";
    const std::vector<std::uint8_t> drawn = read_pixels();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    // Something was drawn: not all of it is the clear colour.
    clear();
    EXPECT_NE(read_pixels(), drawn);
  }

  // The context the program was made on serves another thread next, as the
  // canvas's page maker takes it: what that thread makes, the window's reads.
  std::unique_ptr<SharedContext> context = maker->give_up_context();
  ASSERT_NE(context, nullptr);
  GLuint made = 0;
  std::thread([&] {
    if (!context->make_current()) return;
    made = gradient_texture();
    glFinish();
    context->release();
  }).join();
  // Gone while the display it was made on is still open.
  context.reset();
  ASSERT_NE(made, 0u);
  const auto texels = [](GLuint name) {
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return rgba;
  };
  EXPECT_EQ(texels(made), texels(picture));
  glDeleteTextures(1, &made);

  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  glDeleteTextures(1, &coverage_texture);
  glDeleteTextures(1, &picture);
  glDeleteRenderbuffers(1, &colour);
  glDeleteFramebuffers(1, &framebuffer);
  maker.reset();
  glfwDestroyWindow(window);
  glfwTerminate();
}

// Before its first frame the window shows a colour the X server paints: each
// channel in its own bits of the visual, whatever the colour.
TEST(GuiRenderer, TheWindowShowsThePaintedColourBeforeItsFirstFrame) {
  const auto started = started_window("painted window test", true);
  if (!started) GTEST_SKIP() << started.error();
  GLFWwindow* window = *started;
  Display* display = glfwGetX11Display();
  const Window x11_window = glfwGetX11Window(window);
  struct Case {
    std::array<int, 3> rgb;
  };
  for (const Case& test : {Case{{0x1E, 0x1E, 0x20}}, Case{{0xC8, 0x40, 0x08}}, Case{{0x00, 0xFF, 0x80}}}) {
    paint_window_now({display, x11_window}, static_cast<float>(test.rgb[0]) / 255.0f,
                     static_cast<float>(test.rgb[1]) / 255.0f, static_cast<float>(test.rgb[2]) / 255.0f);
    XSync(display, False);
    XImage* image = XGetImage(display, x11_window, 0, 0, width, height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::size_t differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int red = static_cast<int>((pixel & image->red_mask) >> std::countr_zero(image->red_mask));
        const int green = static_cast<int>((pixel & image->green_mask) >> std::countr_zero(image->green_mask));
        const int blue = static_cast<int>((pixel & image->blue_mask) >> std::countr_zero(image->blue_mask));
        differing += red != test.rgb[0] || green != test.rgb[1] || blue != test.rgb[2];
      }
    XDestroyImage(image);
    EXPECT_EQ(differing, 0u) << test.rgb[0] << ", " << test.rgb[1] << ", " << test.rgb[2];
  }
  // No window on X11 to paint: nothing happens.
  paint_window_now({}, 1.0f, 1.0f, 1.0f);
  glfwDestroyWindow(window);
  glfwTerminate();
}

// Work that waits for the early compile's driver (the fonts) goes on however
// the compile ends: with its context made, or given up on a display that
// cannot be opened; else the window would wait for that work for ever.
TEST(GuiRenderer, WorkWaitingForTheFirstDrawsDriverGoesOnHoweverTheCompileEnds) {
  const char* shown = std::getenv("DISPLAY");
  const std::string display = shown ? shown : "";
  // The wait is only where the driver surely renders on the processor.
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // A compile notes itself in the program's cache folder: the test's own, not the user's.
  namespace fs = std::filesystem;
  const fs::path cache = fs::temp_directory_path() / ("brelva-first-draw-wait-" + std::to_string(::getpid()));
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  struct Restore {
    const std::string& display;
    const std::filesystem::path& cache;
    ~Restore() {
      ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
      ::unsetenv("XDG_CACHE_HOME");
      std::error_code ignored;
      std::filesystem::remove_all(cache, ignored);
      if (display.empty())
        ::unsetenv("DISPLAY");
      else
        ::setenv("DISPLAY", display.c_str(), 1);
    }
  } restore{display, cache};
  // On a thread of its own, left behind where it never ends.
  const auto wait_ends = [] {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> end = ended->get_future();
    std::thread([ended] {
      FirstDrawCompile::wait_for_driver();
      ended->set_value();
    }).detach();
    return end.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  EXPECT_TRUE(wait_ends()) << "no compile started";
  struct Case {
    const char* name;
    std::string display;
  };
  for (const Case& test : {Case{"a display that cannot be opened", ":4093"}, Case{"the test's display", display}}) {
    ::setenv("DISPLAY", test.display.c_str(), 1);
    FirstDrawCompile compile;
    EXPECT_TRUE(wait_ends()) << test.name;
  }
}

// The first frame's code is compiled on a connection and context of its own
// before the window exists, in the window's configuration and the state the
// window's text is drawn in: the window's first frame of text and shapes then
// finds all it needs in the driver's shader cache and adds nothing to it.
TEST(GuiRenderer, TheFirstFramesCodeIsCompiledBeforeTheWindowDrawsIt) {
  namespace fs = std::filesystem;
  const fs::path cache = fs::temp_directory_path() / ("brelva-first-draw-" + std::to_string(::getpid()));
  fs::remove_all(cache);
  fs::create_directories(cache);
  // Read by each connection's driver screen when it is made.
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
  // Where the compile notes itself, so that a later start would skip it: the test's, not the user's.
  const fs::path program_cache = cache.string() + "-program";
  ::setenv("XDG_CACHE_HOME", program_cache.c_str(), 1);
  // Gone however the test ends.
  struct Cleanup {
    const fs::path& folder;
    const fs::path& program_folder;
    ~Cleanup() {
      ::unsetenv("MESA_SHADER_CACHE_DIR");
      ::unsetenv("XDG_CACHE_HOME");
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      fs::remove_all(program_folder, ignored);
    }
  } cleanup{cache, program_cache};
  const auto entries = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(cache)) count += entry.is_regular_file();
    return count;
  };
  { FirstDrawCompile compile; }
  const std::size_t compiled = entries();

  const auto started = started_window("first draw test", false);
  if (!started) GTEST_SKIP() << started.error();
  GLFWwindow* window = *started;
  glfwMakeContextCurrent(window);
  const auto* renderer_name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer_name || std::string(renderer_name).find("llvmpipe") == std::string::npos) {
    glfwDestroyWindow(window);
    glfwTerminate();
    GTEST_SKIP() << "not the renderer on the processor, whose cache this counts";
  }
  // The driver keeps what it compiles when it has the time to: on a busy
  // machine it may keep nothing of the early draw, and the window's first
  // draw then compiles it as it would without it. What this checks is that
  // what it keeps is all the window's first draw needs.
  if (compiled == 0) {
    glfwDestroyWindow(window);
    glfwTerminate();
    GTEST_SKIP() << "the driver kept nothing of the draw before the window";
  }
  // So the next start of the program over this cache makes no such context.
  EXPECT_TRUE(detail::first_draw_code_kept());
  kyr_core::keep_drivers_loaded("_dri.so");
  std::optional<GuiProgramMaker> maker(std::in_place);
  auto program = maker->take();
  ASSERT_TRUE(program.has_value()) << program.error();
  make_gui_context();
  const GLuint coverage_texture = uploaded_coverage();
  ImGui::GetIO().Fonts->SetTexID(texture_id(coverage_texture));
  ImGui::NewFrame();
  ImGui::Begin("First");
  ImGui::TextUnformatted("No image open");
  ImGui::Button("Open...");
  ImGui::End();
  ImGui::GetForegroundDrawList()->AddCircle(ImVec2(100, 100), 40.0f, IM_COL32(200, 100, 50, 255), 0, 1.5f);
  ImGui::Render();
  {
    GuiRenderer renderer(*program);
    clear();
    renderer.render(*ImGui::GetDrawData());
    glFinish();
  }
  ImGui::DestroyContext();
  glDeleteTextures(1, &coverage_texture);
  maker.reset();
  glfwDestroyWindow(window);
  // The driver's cache writes are done when its screen goes with the connection.
  glfwTerminate();
  EXPECT_EQ(entries(), compiled) << "the window's first draw compiled code of its own";
}

}  // namespace
}  // namespace brelva::platform
