#pragma once
// The per-thread font collection and the layout engine's reusable state.

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kyr_content/fonts.hpp"
#include "kyr_content/text_layout.hpp"

typedef struct _FcFontSet FcFontSet;
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace kyr_content {

struct Axis {
  bool present = false;
  float min = 0, max = 0;
};

// One face of a registered font file.
struct RegisteredFace {
  std::shared_ptr<const FontData> data;
  std::uint32_t index = 0;
  hb_face_t* hb_face = nullptr;
  std::uint16_t weight = 400;
  bool upright = true;
  Axis wght, ital, slnt;
};

// How far an italic request leans, in degrees: the most a slant axis is set to,
// and the shear given to a face that has neither an italic nor a slant axis.
inline constexpr float synthetic_slant_degrees = 14;

// A face at a requested weight and style: the variations that reach them and
// the synthesis that makes up for what the face lacks.
struct StyledFace {
  std::size_t face = 0;
  hb_font_t* font = nullptr;  // scaled to font units
  std::vector<FontVariation> variations;
  bool synthetic_bold = false;
  bool synthetic_slant = false;
  std::uint32_t upem = 1000;
  bool covers(char32_t cp) const {
    hb_codepoint_t glyph;
    return hb_font_get_nominal_glyph(font, cp, &glyph) != 0;
  }
};

struct TextStyle {
  std::uint16_t weight = 400;
  bool italic = false;
  friend bool operator==(TextStyle, TextStyle) = default;
};

class TextContext {
 public:
  TextContext();
  ~TextContext();
  TextContext(const TextContext&) = delete;
  TextContext& operator=(const TextContext&) = delete;

  // Registers every face of the file under `family`, or under the name each
  // face's own name table gives.
  void register_font(std::shared_ptr<const FontData> data, std::optional<std::string_view> family);
  // The private family under which this installed font file is registered on
  // this thread, registering it on first use.
  std::string installed_family(const InstalledFontData& font);

  // The family's face that best matches the style, or none for an unknown family.
  std::optional<std::size_t> styled(std::string_view family, TextStyle style);
  // A system font that has the character, through the system's font matching.
  std::optional<std::size_t> fallback(char32_t cp, TextStyle style);
  const StyledFace& styled_face(std::size_t i) const { return *styled_[i]; }
  const RegisteredFace& face(std::size_t i) const { return *faces_[i]; }

  // Scratch state of the layout builder.
  hb_buffer_t* buffer = nullptr;
  UBreakIterator* graphemes = nullptr;
  UBreakIterator* words = nullptr;
  UBiDi* bidi = nullptr;
  bool busy = false;

  // A FreeType face for outlines, by font id and face index; none when
  // FreeType cannot open it.
  FT_Face ft_face(const std::shared_ptr<const FontData>& data, std::uint32_t index);

 private:
  std::size_t styled_of(std::size_t face, TextStyle style);
  // The system's scalable fonts in its order of preference for the style.
  const FcFontSet* system_fonts(TextStyle style);
  // Adds every face of the file; `listed` files them under their family name.
  std::vector<std::size_t> add_faces(std::shared_ptr<const FontData> data, std::optional<std::string_view> family,
                                     bool listed);

  std::vector<std::unique_ptr<RegisteredFace>> faces_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> families_;
  std::unordered_map<std::uint64_t, std::string> installed_;
  std::vector<std::unique_ptr<StyledFace>> styled_;
  std::map<std::tuple<std::size_t, std::uint16_t, bool>, std::size_t> styled_index_;
  std::map<std::uint32_t, FcFontSet*> system_fonts_;
  std::map<std::pair<std::string, int>, std::size_t> fallback_files_;
  std::map<std::pair<char32_t, std::uint32_t>, std::optional<std::size_t>> fallback_chars_;
  FT_Library ft_ = nullptr;
  struct FtFace {
    std::shared_ptr<const FontData> data;  // FreeType reads the bytes in place
    FT_Face face;
  };
  std::map<std::pair<std::uint64_t, std::uint32_t>, FtFace> ft_faces_;
};

// The calling thread's context, created with the embedded fonts on first use.
TextContext& thread_text_context();
std::unique_ptr<TextContext> init_font_context();

}  // namespace kyr_content
