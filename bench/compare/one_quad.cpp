// The least a program with something of its own to draw does before its
// first frame: the editor's window hints (an OpenGL 3.3 core, forward-
// compatible context, hidden until shown, the same X11 class), one shader
// program compiled and linked, one textured quad drawn and swapped. Beside it
// the editor's first frame shows what the editor adds on its way to the
// screen, both counted from the process's start.
//
// It logs "first frame drawn" in the editor's log format, wall-clock time
// first, so bench/brelva-ui/startup_phases.sh reads both programs alike:
//
//   bench/brelva-ui/startup_phases.sh build/src/brelva build/bench/one_quad
//
// It keeps its window open, redrawn on every event, until it is ended.

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
#include <GL/glcorearb.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "editor_hints_window.hpp"

namespace {

const auto started = std::chrono::steady_clock::now();

// "[YYYY-mm-dd HH:MM:SS.mmm] [one_quad] [info] startup: WHAT +MS ms": the
// local time, then the time since the program's own start as the editor
// counts it (after the loader, from its first code).
void log_now(const char* what) {
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "[%s.%03d] [one_quad] [info] startup: %s +%.1f ms\n", stamp, static_cast<int>(ms), what,
               elapsed);
}

constexpr const char* vertex_source = R"(#version 330 core
layout(location = 0) in vec2 position;
out vec2 uv;
void main() {
  uv = position * 0.5 + 0.5;
  gl_Position = vec4(position * 0.5, 0.0, 1.0);
})";

constexpr const char* fragment_source = R"(#version 330 core
in vec2 uv;
uniform sampler2D picture;
out vec4 colour;
void main() { colour = texture(picture, uv) * vec4(uv, 0.5, 1.0); })";

GLuint compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

}  // namespace

int main() {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  if (!glfwInit()) return 1;
  GLFWwindow* window = open_editor_hints_window();
  if (!window) return 1;
  log_now("window created");
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  const GLuint program = glCreateProgram();
  const GLuint vertex = compile(GL_VERTEX_SHADER, vertex_source);
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragment_source);
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return 1;

  const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint array = 0, buffer = 0, texture = 0;
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  const unsigned char texels[] = {255, 255, 255, 255, 128, 128, 128, 255, 128, 128, 128, 255, 255, 255, 255, 255};
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);

  glfwShowWindow(window);
  for (int frame = 1;; ++frame) {
    if (frame > 1) glfwWaitEvents();
    if (glfwWindowShouldClose(window)) break;
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.12f, 0.12f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glfwSwapBuffers(window);
    if (frame == 1) log_now("first frame drawn");
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
