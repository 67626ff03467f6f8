#include "platform/event_loop.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace brelva::platform {

namespace {

std::string last_glfw_error;

void remember_glfw_error(int /*code*/, const char* description) { last_glfw_error = description ? description : ""; }

std::string failure(std::string_view what) {
  return last_glfw_error.empty() ? std::string(what) : std::string(what) + ": " + last_glfw_error;
}

// GLFW's codes of the letter and digit keys are their ASCII characters.
bool is_chord_character(int key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

struct NamedKey {
  int code;
  std::string_view name;
};
constexpr std::array<NamedKey, 26> named_keys = {{
    {GLFW_KEY_DOWN, "Down"},          {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_RIGHT, "Right"},        {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_ESCAPE, "Escape"},      {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_SPACE, "Space"},        {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},      {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},            {GLFW_KEY_PAGE_UP, "PageUp"},
    {GLFW_KEY_PAGE_DOWN, "PageDown"}, {GLFW_KEY_COMMA, "Comma"},
    {GLFW_KEY_BACKSLASH, "Backslash"}, {GLFW_KEY_SLASH, "Slash"},
    {GLFW_KEY_LEFT_BRACKET, "OpenBracket"}, {GLFW_KEY_RIGHT_BRACKET, "CloseBracket"},
    {GLFW_KEY_GRAVE_ACCENT, "Backtick"}, {GLFW_KEY_MINUS, "Minus"},
    {GLFW_KEY_EQUAL, "Equals"},       {GLFW_KEY_APOSTROPHE, "Quote"},
    {GLFW_KEY_PERIOD, "Period"},      {GLFW_KEY_SEMICOLON, "Semicolon"},
}};

// The GLFW key code of a key name, or -1.
int glfw_key(std::string_view name) {
  if (name.size() == 1 && is_chord_character(name[0])) return name[0];
  for (const NamedKey& key : named_keys)
    if (key.name == name) return key.code;
  if (name.size() >= 2 && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 25) return GLFW_KEY_F1 + n - 1;
  }
  return -1;
}

// The name of a GLFW key, or empty.
std::string key_name(int key) {
  if (is_chord_character(key)) return std::string(1, static_cast<char>(key));
  for (const NamedKey& named : named_keys)
    if (named.code == key) return std::string(named.name);
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return "F" + std::to_string(key - GLFW_KEY_F1 + 1);
  return {};
}

class GlfwToolkit final : public Toolkit {
 public:
  explicit GlfwToolkit(GLFWwindow* window) : window_(window) {}

  void request_repaint() override {
    repaint_ = true;
    glfwPostEmptyEvent();
  }
  void request_close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
  void inject_input(const InputEvent& event) override {
    ImGuiIO& io = ImGui::GetIO();
    switch (event.kind) {
      case InputEvent::Kind::Paste: io.AddInputCharactersUTF8(event.text.c_str()); break;
      case InputEvent::Kind::Key: {
        const int key = glfw_key(event.key);
        if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) break;
        io.KeysDown[key] = event.pressed;
        io.KeyCtrl = event.modifiers.ctrl;
        io.KeyShift = event.modifiers.shift;
        io.KeyAlt = event.modifiers.alt;
        break;
      }
      case InputEvent::Kind::Cut:
      case InputEvent::Kind::Copy: break;
    }
  }

  std::vector<KeyChord> take_key_presses() override { return std::exchange(presses_, {}); }

  void key_event(int key, int action, int mods) {
    if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
    std::string name = key_name(key);
    if (name.empty()) return;
    presses_.push_back(KeyChord{KeyModifiers{(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
                                             (mods & GLFW_MOD_ALT) != 0},
                                std::move(name)});
  }

  // True once after a repaint request.
  bool take_repaint() { return std::exchange(repaint_, false); }

 private:
  GLFWwindow* window_;
  bool repaint_ = false;
  std::vector<KeyChord> presses_;
};

// Dear ImGui sees every key event first; the presses are kept for the frame
// logic as well, since ImGui's own key state misses a press and release that
// arrive between two frames.
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->key_event(key, action, mods);
}

std::function<void(std::vector<std::string>)> drop_handler;

void drop_callback(GLFWwindow*, int count, const char** paths) {
  if (!drop_handler) return;
  std::vector<std::string> dropped;
  for (int i = 0; i < count; ++i)
    if (paths[i] && *paths[i]) dropped.emplace_back(paths[i]);
  drop_handler(std::move(dropped));
}

}  // namespace

std::expected<void, std::string> run_native(const WindowOptions& options, CreateApplication create_app) {
  glfwSetErrorCallback(remember_glfw_error);
  if (!glfwInit()) return std::unexpected(failure("the event loop could not start"));

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return std::unexpected(failure("the window or its OpenGL 3.3 context could not be created"));
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (!options.icon.rgba.empty()) {
    GLFWimage image{static_cast<int>(options.icon.width), static_cast<int>(options.icon.height),
                    const_cast<unsigned char*>(options.icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // The widget memory is kept with the stored records, not in a file of its own.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  GlfwToolkit toolkit(window);
  glfwSetWindowUserPointer(window, &toolkit);
  glfwSetKeyCallback(window, key_callback);
  drop_handler = options.on_drop;
  glfwSetDropCallback(window, drop_callback);
  {
    std::unique_ptr<Application> app = create_app();
    std::string title_sent = options.title;
    double last_save = glfwGetTime();
    // ImGui settles hover and animation state over a few frames after input.
    int settle_frames = 2;
    while (!glfwWindowShouldClose(window)) {
      if (settle_frames > 0) {
        glfwPollEvents();
        --settle_frames;
      } else {
        const double until_save = last_save + app->auto_save_interval_seconds() - glfwGetTime();
        glfwWaitEventsTimeout(until_save > 0.0 ? until_save : 0.0);
        settle_frames = 2;
      }

      app->on_raw_input(toolkit);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      app->per_frame_logic(toolkit);
      app->per_frame_ui(toolkit);
      ImGui::Render();

      int width = 0, height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      const std::array<float, 4> clear = app->clear_color();
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      app->frame_presented();

      if (std::string title = app->window_title(); title != title_sent) {
        glfwSetWindowTitle(window, title.c_str());
        title_sent = std::move(title);
      }
      if (toolkit.take_repaint()) settle_frames = std::max(settle_frames, 1);
      if (glfwGetTime() - last_save >= app->auto_save_interval_seconds()) {
        app->save_state();
        last_save = glfwGetTime();
      }
    }
    app->save_state();
    app->on_exit();
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return {};
}

}  // namespace brelva::platform
