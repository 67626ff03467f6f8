#include "app/core/field_text.hpp"

#include <gtest/gtest.h>

namespace brelva {
namespace {

TEST(FieldText, EveryCharacterComesBackAndTheFieldHoldsOnlyThePlaneItCanShow) {
  for (const std::string text : {"a\U0001F600b", "\U0001F600\U0001F600", "plain", "\uE000 private \U0001F680",
                                 "\u0645\u0631\u062D\u0628\u0627", ""}) {
    SCOPED_TRACE(text);
    const std::string field = to_field_text(text);
    EXPECT_EQ(field.find('\xF0'), std::string::npos) << "no four-byte sequence reaches the field";
    EXPECT_EQ(from_field_text(field), text);
  }
  // A character typed between two stand-ins, and what the field left after a NUL.
  std::string field = to_field_text("a\U0001F600b");
  field.insert(1, "x");
  EXPECT_EQ(from_field_text(field + std::string(1, '\0') + "?"), "ax\U0001F600b");
}

}  // namespace
}  // namespace brelva
