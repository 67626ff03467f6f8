/*
 * Draws Dear ImGui's draw data with OpenGL, either the whole frame or only given pixel rectangles
 * of it, and prepares the shader program that does so. GuiProgramMaker may link that program on a
 * worker thread with a context shared with the window's; take hands it over, and a GuiRenderer
 * built from it owns it from then on. Both render and render_sample go through set_render_state,
 * and glyph coverage reaches textures through coverage_image. The functions that draw or upload
 * need the window's context current on the calling thread.
 */
#include "platform/gui_renderer.hpp"

// It asks the OpenGL header for the prototypes past 1.1 before including it.
#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
// clang-format off
#include <GL/glext.h>
// clang-format on
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace brelva::platform {

namespace {

// These must equal the layout locations in vertex_source: nothing looks the attributes up by name.
constexpr GLuint position_input = 0, uv_input = 1, colour_input = 2;

constexpr const char* vertex_source = R"(#version 330 core
uniform mat4 projection;
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
out vec2 fragment_uv;
out vec4 fragment_colour;
void main() {
  fragment_uv = uv;
  fragment_colour = colour;
  gl_Position = projection * vec4(position, 0.0, 1.0);
}
)";

// The vertex colour is multiplied by the texel. A coverage texture reads as white with the
// coverage as alpha (see coverage_image), so one program serves glyphs and pictures alike.
constexpr const char* fragment_source = R"(#version 330 core
uniform sampler2D picture;
in vec2 fragment_uv;
in vec4 fragment_colour;
layout(location = 0) out vec4 colour;
void main() { colour = fragment_colour * texture(picture, fragment_uv); }
)";

std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the closing NUL and is 0 when there is no log, hence at least one
  // byte. Returning through c_str() cuts the text at that NUL.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  return log.c_str();
}

// On success the caller owns the shader and deletes it; on failure it is deleted here, after its
// log was read.
std::expected<GLuint, std::string> compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  std::string log = shader_log(shader);
  glDeleteShader(shader);
  return std::unexpected("the interface's shader did not compile: " + log);
}

// Straight alpha, as Dear ImGui's colours are; pictures drawn premultiplied
// switch it by a draw callback until the next reset.
void straight_blending() {
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Alpha has factors of its own so that coverage adds up: 0.5 drawn over 0.5 gives 0.5 + 0.5 ×
  // 0.5 = 0.75, where the colour's factors would give 0.5.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Records the layout of ImDrawVert in the bound vertex array, reading from whichever buffer is
// bound to GL_ARRAY_BUFFER at the call, so both must be bound first. The colour's four bytes are
// normalised: 255 reaches the shader as 1.0.
void describe_vertices() {
  glEnableVertexAttribArray(position_input);
  glEnableVertexAttribArray(uv_input);
  glEnableVertexAttribArray(colour_input);
  const auto offset = [](std::size_t bytes) { return reinterpret_cast<const void*>(bytes); };
  glVertexAttribPointer(position_input, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), offset(offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(uv_input, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), offset(offsetof(ImDrawVert, uv)));
  glVertexAttribPointer(colour_input, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                        offset(offsetof(ImDrawVert, col)));
}

// Dear ImGui's points from `origin` over `size` fill the framebuffer of `width` × `height` pixels.
void set_render_state(const GuiProgram& program, ImVec2 origin, ImVec2 size, int width, int height) {
  straight_blending();
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_PRIMITIVE_RESTART);
  glEnable(GL_SCISSOR_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glViewport(0, 0, width, height);
  // The top maps to +1 and the bottom to -1, which turns Dear ImGui's downward y around. With
  // origin (0, 0) and size 800 × 600, x = 800 gives 2 - 1 = 1 and y = 600 gives -2 + 1 = -1. A
  // side of zero would divide by zero.
  const float left = origin.x, right = origin.x + size.x;
  const float top = origin.y, bottom = origin.y + size.y;
  // Dear ImGui's points, from the display's top left, to clip space; column by column.
  // clang-format off
  const std::array<float, 16> projection = {
      2.0f / (right - left), 0.0f, 0.0f, 0.0f,
      0.0f, 2.0f / (top - bottom), 0.0f, 0.0f,
      0.0f, 0.0f, -1.0f, 0.0f,
      (right + left) / (left - right), (top + bottom) / (bottom - top), 0.0f, 1.0f};
  // clang-format on
  glUseProgram(program.program);
  // Sets the uniform of the program in use, so it has to follow glUseProgram.
  glUniformMatrix4fv(program.projection, 1, GL_FALSE, projection.data());
  glActiveTexture(GL_TEXTURE0);
  // A sampler object left on the unit would override the texture's own filters.
  glBindSampler(0, 0);
}

// Into the bound texture.
void coverage_image(const unsigned char* pixels, int width, int height) {
  // Only level 0 is uploaded; the default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The single channel is read as alpha and the colours as one: a coverage of 255 samples as (1,
  // 1, 1, 1), a coverage of 0 as (1, 1, 1, 0).
  const std::array<GLint, 4> swizzle = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle.data());
  // Rows are packed tightly. With the default alignment of 4, the second row of a picture 2 pixels
  // wide would be read from byte 4 instead of byte 2.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
}

// A command's clip rectangle in framebuffer pixels, rows from the bottom;
// none when it is empty.
std::optional<PixelRect> command_clip(const ImDrawCmd& command, ImVec2 origin, ImVec2 scale, int height) {
  // At scale 2 and height 1200, a clip from (10, 20) to (110, 70) becomes x 20, y 1200 - 140 =
  // 1060, 200 wide and 100 high. The casts drop fractions, so a sliver thinner than a pixel can
  // come out with a side of 0, which has_area turns away later.
  const ImVec2 low((command.ClipRect.x - origin.x) * scale.x, (command.ClipRect.y - origin.y) * scale.y);
  const ImVec2 high((command.ClipRect.z - origin.x) * scale.x, (command.ClipRect.w - origin.y) * scale.y);
  if (high.x <= low.x || high.y <= low.y) return std::nullopt;
  return PixelRect{static_cast<int>(low.x), static_cast<int>(static_cast<float>(height) - high.y),
                   static_cast<int>(high.x - low.x), static_cast<int>(high.y - low.y)};
}

// Rectangles that do not meet give a side of zero or less: x from 0 to 10 against 20 to 30 gives x
// 20, width -10. Test the result with has_area before using it as a scissor, as a negative size is
// a GL error.
PixelRect overlap(const PixelRect& a, const PixelRect& b) {
  const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return {x, y, std::min(a.x + a.width, b.x + b.width) - x, std::min(a.y + a.height, b.y + b.height) - y};
}

bool has_area(const PixelRect& r) { return r.width > 0 && r.height > 0; }

// Whether any of the list's commands draws within the parts; a callback of
// its own (not the reset of the render state) may draw anywhere.
bool draws_within(const ImDrawList& list, ImVec2 origin, ImVec2 scale, int height,
                  const std::vector<PixelRect>& parts) {
  for (const ImDrawCmd& command : list.CmdBuffer) {
    // The reset marker is no function to call and draws nothing, so it must be told apart before
    // the test for a callback.
    if (command.UserCallback == ImDrawCallback_ResetRenderState) continue;
    if (command.UserCallback) return true;
    const std::optional<PixelRect> clip = command_clip(command, origin, scale, height);
    if (clip && std::ranges::any_of(parts, [&](const PixelRect& part) { return has_area(overlap(*clip, part)); }))
      return true;
  }
  return false;
}

}  // namespace

// Needs a current context, the window's or one that shares objects with it. The caller owns the
// program returned; on failure no shader or program is left behind.
std::expected<GuiProgram, std::string> make_gui_program() {
  auto vertex = compile(GL_VERTEX_SHADER, vertex_source);
  if (!vertex) return std::unexpected(vertex.error());
  auto fragment = compile(GL_FRAGMENT_SHADER, fragment_source);
  if (!fragment) {
    glDeleteShader(*vertex);
    return std::unexpected(fragment.error());
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vertex);
  glAttachShader(program, *fragment);
  glLinkProgram(program);
  // The linked program keeps its executable. A shader still attached would only be marked for
  // deletion and live as long as the program.
  glDetachShader(program, *vertex);
  glDetachShader(program, *fragment);
  glDeleteShader(*vertex);
  glDeleteShader(*fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    glDeleteProgram(program);
    return std::unexpected("the interface's shaders did not link: " + std::string(log.c_str()));
  }
  // The sampler reads texture unit 0, its default.
  return GuiProgram{program, glGetUniformLocation(program, "projection")};
}

// Takes over the program, which the destructor deletes. Vertex arrays, unlike programs and
// buffers, are not shared between contexts, so this must run on the context that will render.
GuiRenderer::GuiRenderer(GuiProgram program) : program_(program) {
  glGenVertexArrays(1, &vertex_array_);
  glGenBuffers(1, &vertices_);
  glGenBuffers(1, &indices_);
  GLint bound_array = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound_array);
  glBindVertexArray(vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, vertices_);
  // This binding is part of the vertex array's state, so render gets the index buffer back by
  // binding the array alone.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_);
  describe_vertices();
  glBindVertexArray(static_cast<GLuint>(bound_array));
}

GuiRenderer::~GuiRenderer() {
  glDeleteProgram(program_.program);
  glDeleteBuffers(1, &indices_);
  glDeleteBuffers(1, &vertices_);
  glDeleteVertexArrays(1, &vertex_array_);
}

// Without `only` the whole frame is drawn; otherwise just its parts, in framebuffer pixels with
// rows from the bottom. The parts must not overlap: a pixel in two of them would be blended twice.
void GuiRenderer::render(const ImDrawData& data, const std::vector<PixelRect>* only) {
  const int width = static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x);
  const int height = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
  if (width <= 0 || height <= 0) return;
  const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
  GLint program = 0, texture = 0, vertex_array = 0, array_buffer = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);

  glBindVertexArray(vertex_array_);
  // The vertex array does not carry this binding, and the glBufferData calls below write to
  // whatever is bound here.
  glBindBuffer(GL_ARRAY_BUFFER, vertices_);
  set_render_state(program_, data.DisplayPos, data.DisplaySize, width, height);
  const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
  constexpr GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    // A list with nothing in the parts drawn is not handed to the renderer at all.
    if (only && !draws_within(list, origin, scale, height, *only)) continue;
    // Fresh storage for every list: the renderer need not wait for the last draw from the old one.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.VtxBuffer.size_in_bytes()), list.VtxBuffer.Data,
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.IdxBuffer.size_in_bytes()),
                 list.IdxBuffer.Data, GL_STREAM_DRAW);
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.UserCallback == ImDrawCallback_ResetRenderState) {
        // Undoes what a callback before it changed, such as the blending or the program; until
        // this marker, later commands draw with the callback's state.
        set_render_state(program_, data.DisplayPos, data.DisplaySize, width, height);
        continue;
      }
      if (command.UserCallback) {
        // Runs once for the list, not once per part, and is not cut to the parts.
        command.UserCallback(&list, &command);
        continue;
      }
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(command.GetTexID())));
      const std::optional<PixelRect> clip = command_clip(command, origin, scale, height);
      if (!clip) continue;
      const auto draw_within = [&](const PixelRect& r) {
        if (!has_area(r)) return;
        glScissor(r.x, r.y, r.width, r.height);
        // IdxOffset counts indices while GL wants bytes: 300 becomes 600 with 16-bit indices.
        // VtxOffset is added to each index, which lets 16-bit indices reach past the first 65536
        // vertices of a list.
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount), index_type,
                                 reinterpret_cast<const void*>(command.IdxOffset * sizeof(ImDrawIdx)),
                                 static_cast<GLint>(command.VtxOffset));
      };
      if (!only) {
        draw_within(*clip);
        continue;
      }
      // The whole frame's scissor cut to each part, so that the pixels drawn are the same.
      for (const PixelRect& part : *only) draw_within(overlap(*clip, part));
    }
  }

  // A clear after it must reach the whole window.
  glDisable(GL_SCISSOR_TEST);
  if (!blending) glDisable(GL_BLEND);
  glUseProgram(static_cast<GLuint>(program));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glBindVertexArray(static_cast<GLuint>(vertex_array));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
}

// Draws one triangle over the upper right half of the framebuffer with the program, vertex layout,
// blending and texture format that render uses for glyphs. Both sides must be above zero. The
// program, vertex array and vertex buffer stay bound afterwards.
void GuiRenderer::render_sample(int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Sides of a power of two, as the atlas's: a renderer may compile other code for other sides.
  const std::array<unsigned char, 4> coverage = {0, 255, 255, 0};
  coverage_image(coverage.data(), 2, 2);
  const ImVec2 size(static_cast<float>(width), static_cast<float>(height));
  const std::array<ImDrawVert, 3> corners = {ImDrawVert{ImVec2(0.0f, 0.0f), ImVec2(0.0f, 0.0f), IM_COL32_WHITE},
                                             ImDrawVert{ImVec2(size.x, 0.0f), ImVec2(1.0f, 0.0f), IM_COL32_WHITE},
                                             ImDrawVert{size, ImVec2(1.0f, 1.0f), IM_COL32_WHITE}};
  const std::array<ImDrawIdx, 3> order = {0, 1, 2};
  glBindVertexArray(vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, vertices_);
  set_render_state(program_, ImVec2(0.0f, 0.0f), size, width, height);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners.data(), GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof order, order.data(), GL_STREAM_DRAW);
  glScissor(0, 0, width, height);
  constexpr GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(order.size()), index_type, nullptr, 0);
  glDisable(GL_SCISSOR_TEST);
  glDeleteTextures(1, &texture);
}

// Gives the texture new storage of this size, from width × height bytes of one coverage value
// each, and leaves the caller's texture binding as it was.
void upload_coverage(unsigned int texture, const unsigned char* pixels, int width, int height) {
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  coverage_image(pixels, width, height);
  texture_written({texture, 0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// Call with the window's context current, as the shared context is derived from it. Without a
// shared context no thread starts, and take does the work itself.
GuiProgramMaker::GuiProgramMaker() : context_(shared_context_for_current()) {
  if (!context_) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without the thread, take makes it on the window's context.
  }
}

GuiProgramMaker::~GuiProgramMaker() {
  // Destroying a std::thread that is still joinable ends the program.
  if (thread_.joinable()) thread_.join();
}

void GuiProgramMaker::run() {
  if (!context_->make_current()) return;
  made_ = make_gui_program();
  // Complete before the window's context uses it.
  glFinish();
  // A context can be current on one thread at a time, so it is let go here before give_up_context
  // passes it on.
  context_->release();
  // Set even when made_ holds an error: take then reports that error rather than compiling again.
  // It is a plain handover, read only after the join.
  made_there_ = true;
}

// Waits for the worker, then moves its result out. After a program made there, a second call gets
// the "taken already" error, so that no two renderers own the same program.
std::expected<GuiProgram, std::string> GuiProgramMaker::take() {
  if (thread_.joinable()) thread_.join();
  // No context beside the window's: made on the window's.
  if (!made_there_) return make_gui_program();
  return std::exchange(made_, std::unexpected(std::string("the interface's program was taken already")));
}

// Null when the worker did not get as far as releasing the context; the maker then keeps it. The
// join comes first because the worker uses context_ until it ends.
std::unique_ptr<SharedContext> GuiProgramMaker::give_up_context() {
  if (thread_.joinable()) thread_.join();
  // Released by the worker only where it made the program there.
  return made_there_ ? std::move(context_) : nullptr;
}

}  // namespace brelva::platform
