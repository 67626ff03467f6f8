// The least OpenGL program with something to draw: GLFW's default window and
// context, one shader program, one quad, one swap; none of the editor's
// window hints (compare one_quad). The editor's first frame is set beside it,
// both counted from the launch:
//
//   COLD=1 bench/brelva-ui/startup_phases.sh build/src/brelva build/bench/least_quad
//
// It logs "first frame drawn" in the editor's log format, wall-clock time
// first, with the time since main() began as the editor counts its own, and
// keeps its window until it is ended.

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
#include <GL/glcorearb.h>

#include <cstdio>
#include <ctime>

int main() {
  timespec began{};
  clock_gettime(CLOCK_MONOTONIC, &began);
  if (!glfwInit()) return 1;
  GLFWwindow* window = glfwCreateWindow(1280, 820, "least_quad", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  const char* sources[] = {"#version 130\nin vec2 p; void main() { gl_Position = vec4(p * 0.5, 0.0, 1.0); }",
                           "#version 130\nout vec4 c; void main() { c = vec4(0.8, 0.4, 0.2, 1.0); }"};
  const GLenum kinds[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  const GLuint program = glCreateProgram();
  for (int i = 0; i < 2; ++i) {
    const GLuint shader = glCreateShader(kinds[i]);
    glShaderSource(shader, 1, &sources[i], nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
  }
  glLinkProgram(program);
  const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glfwSwapBuffers(window);

  timespec drawn{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &drawn);
  clock_gettime(CLOCK_REALTIME, &now);
  const double own_ms = (drawn.tv_sec - began.tv_sec) * 1e3 + (drawn.tv_nsec - began.tv_nsec) / 1e6;
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "[%s.%03ld] [least_quad] [info] startup: first frame drawn +%.1f ms\n", stamp,
               now.tv_nsec / 1000000, own_ms);
  while (!glfwWindowShouldClose(window)) glfwWaitEvents();
  glfwTerminate();
  return 0;
}
