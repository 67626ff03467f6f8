#include <gtest/gtest.h>

#include "wgsl/token.hpp"

namespace wgsl {
namespace {

TEST(Lexer, Placeholder) { EXPECT_TRUE(tokenize("fn").has_value()); }

}  // namespace
}  // namespace wgsl
