#pragma once
// Draws Dear ImGui's draw lists with OpenGL 3.3 core. The program it draws
// with can be made on a second context that shares objects with the
// window's, on a thread of its own: a renderer on the processor spends tens
// of milliseconds compiling it, which then no longer lie on the first
// frame's path.

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_damage.hpp"
#include "platform/shared_context.hpp"

struct ImDrawData;

namespace brelva::platform {

// The linked program and where its projection goes; the vertex inputs sit
// at fixed locations (position 0, texture coordinates 1, colour 2).
struct GuiProgram {
  unsigned int program = 0;
  int projection = -1;
};

// Compiled and linked on the current context.
std::expected<GuiProgram, std::string> make_gui_program();

// The current context's vertex array and buffers, drawing with a program
// that context can use, which it owns from then on. It leaves the program,
// the vertex array, the bound texture and whether blending is on as it
// found them, and the scissor test off.
class GuiRenderer {
 public:
  explicit GuiRenderer(GuiProgram program);
  ~GuiRenderer();
  GuiRenderer(const GuiRenderer&) = delete;
  GuiRenderer& operator=(const GuiRenderer&) = delete;

  // With `only`, just the pixels within those parts of the framebuffer are
  // drawn again, the same pixels as a whole frame has there; the rest keeps
  // what it holds. The parts must not overlap.
  void render(const ImDrawData& data, const std::vector<PixelRect>* only = nullptr);
  // One triangle over a framebuffer of `width` × `height` pixels, in the
  // state a frame draws its text in (blended, from a coverage texture like the
  // font atlas's): what a renderer on the processor compiles for the first
  // frame, it compiles here, and keeps in its shader cache.
  void render_sample(int width, int height);

 private:
  GuiProgram program_;
  unsigned int vertex_array_ = 0;
  unsigned int vertices_ = 0;
  unsigned int indices_ = 0;
};

// The font atlas's coverage, one byte a texel, into `texture`: white texels
// with the coverage as their alpha, by a swizzle. A renderer on the
// processor would copy an atlas widened to RGBA, four times the bytes.
void upload_coverage(unsigned int texture, const unsigned char* pixels, int width, int height);

// The program made beside the main thread, on a context of its own shared
// with the window's, while the main thread makes the application and lays
// out the first frame. Made and taken on the main thread, the window's
// context current there.
class GuiProgramMaker {
 public:
  GuiProgramMaker();
  ~GuiProgramMaker();
  GuiProgramMaker(const GuiProgramMaker&) = delete;
  GuiProgramMaker& operator=(const GuiProgramMaker&) = delete;

  // Waits for the worker: the program is then complete for the window's
  // context. Made on the window's context instead when no context or thread
  // could be had beside it. Once.
  std::expected<GuiProgram, std::string> take();
  // After `take`: the context the program was made on, current on no
  // thread, for other work beside the window's; null where there was none.
  std::unique_ptr<SharedContext> give_up_context();

 private:
  void run();

  std::unique_ptr<SharedContext> context_;
  // Whether the worker made the program on its context (or failed to compile it there).
  bool made_there_ = false;
  std::thread thread_;
  std::expected<GuiProgram, std::string> made_ = std::unexpected(std::string("no program was made"));
};

}  // namespace brelva::platform
