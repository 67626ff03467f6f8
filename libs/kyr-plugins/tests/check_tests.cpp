#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyr_plugins/check.hpp"

namespace kyr_plugins {
namespace {

TEST(ErrorChainText, AppendsEachCauseNotAlreadyInTheText) {
  const std::vector<std::string> causes = {"function `f` is invalid", "type mismatch", "mismatch", "in `f`",
                                           "type mismatch"};
  EXPECT_EQ(error_chain_text("entry point `main` is invalid", causes),
            "entry point `main` is invalid: function `f` is invalid: type mismatch: in `f`");
  EXPECT_EQ(error_chain_text("alone", {}), "alone");
  EXPECT_EQ(error_chain_text(wgsl::Error("no cause", wgsl::Span{1, 2}, "a label is no cause")), "no cause");
}

struct TidyCase {
  const char* name;
  std::string raw;
  std::string tidy;
};

void PrintTo(const TidyCase& c, std::ostream* os) { *os << c.name; }

class TidyValidatorMessage : public testing::TestWithParam<TidyCase> {};

TEST_P(TidyValidatorMessage, WritesTypesAndHandlesInWgslNotation) {
  EXPECT_EQ(tidy_validator_message(GetParam().raw), GetParam().tidy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TidyValidatorMessage,
    testing::Values(
        TidyCase{"Vectors",
                 "Vector { size: Bi, scalar: Scalar { kind: Float, width: 4 } } or Vector { size: Quad, "
                 "scalar: Scalar { kind: Sint, width: 8 } } or Vector { size: Tri, scalar: Scalar { kind: "
                 "Bool, width: 1 } }",
                 "vec2<f32> or vec4<i64> or vec3<bool>"},
        TidyCase{"Scalars",
                 "Scalar(Scalar { kind: Uint, width: 4 }) vs Scalar { kind: Float, width: 2 } vs Scalar { "
                 "kind: Bool, width: 1 }",
                 "u32 vs f16 vs bool"},
        TidyCase{"HandleOfType", "expression [12] (of type vec2<f32>) is wrong", "expression vec2<f32> is wrong"},
        TidyCase{"HandleIsInvalid", "Function [3] is invalid: Expression [7] is invalid: bad", "Function bad"},
        TidyCase{"HandleStaysOtherwise", "call [4] failed; [x] and [] and [5 stay",
                 "call [4] failed; [x] and [] and [5 stay"},
        TidyCase{"OfTypeWithoutClosingParenthesisStays", "[2] (of type f32", "[2] (of type f32"},
        TidyCase{"EntryPointMain", "Entry point main at Compute is invalid: Call [1] is invalid: bad", "Call bad"},
        TidyCase{"OtherEntryPointOnlyOnce", "Entry point blur at Compute is invalid: x at Compute is invalid: y",
                 "Entry point blur: x at Compute is invalid: y"},
        TidyCase{"HandleAtTheVeryEnd", "value [9]", "value [9]"}),
    [](const testing::TestParamInfo<TidyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kyr_plugins
