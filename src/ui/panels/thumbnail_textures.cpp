/*
 * Puts RGBA bytes into OpenGL textures and refills them under the same id, telling the platform
 * layer of each upload. Creation sets the sampling state once, then shares its upload path with
 * replacement.
 */
#include "ui/panels/thumbnail_textures.hpp"

#include <GLFW/glfw3.h>

#include "platform/frame_damage.hpp"
#include "ui/canvas/gl_textures.hpp"

namespace brelva::ui {

namespace {

void upload(GLuint id, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  glBindTexture(GL_TEXTURE_2D, id);
  // Unpack alignment is context state that other code can change, so each upload sets it again.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  platform::texture_written({id, 0, 0, width, height, width, height});
}

class GlThumbnailMaker final : public TileTextureMaker {
 public:
  std::unique_ptr<TileTexture> create(std::string_view, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba) override {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload(id, width, height, rgba);
    return canvas::owned_gl_texture(id, width, height);
  }
  void replace(TileTexture& texture, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba) override {
    upload(static_cast<GLuint>(texture.handle()), width, height, rgba);
    // The upload allocates storage anew, so the size may differ and the recorded one must follow.
    texture.width = width;
    texture.height = height;
  }
  void replace_part(TileTexture& texture, std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> rgba) override {
    // The two unnamed arguments are ignored: the whole texture becomes width by height.
    replace(texture, width, height, rgba);
  }
};

}  // namespace

TileTextureMaker* thumbnail_texture_maker() {
  static GlThumbnailMaker maker;
  // Asked on each call, as a context can appear or go away later.
  return glfwGetCurrentContext() ? &maker : nullptr;
}

}  // namespace brelva::ui
