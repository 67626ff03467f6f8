#include "kyr_core/late_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kyr_core::LateLibrary;

TEST(LateLibrary, BindsTheFunctionsOfALibraryOpenedByItsSoname) {
  LateLibrary math("libm.so.6");
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(math.bind(cosine, "cos"));
  EXPECT_TRUE(math.loaded());
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_TRUE(math.error().empty());
}

// What a codec's reader says when its library is not installed: nothing
// bound, nothing called, and the loader's reason naming what is missing.
TEST(LateLibrary, AMissingLibraryOrFunctionIsToldNotBound) {
  LateLibrary absent("libkyr-no-such-library.so.9");
  double (*cosine)(double) = reinterpret_cast<double (*)(double)>(1);
  EXPECT_FALSE(absent.bind(cosine, "cos"));
  EXPECT_EQ(cosine, nullptr);
  EXPECT_FALSE(absent.loaded());
  EXPECT_NE(absent.error().find("libkyr-no-such-library.so.9"), std::string::npos) << absent.error();

  LateLibrary math("libm.so.6");
  void (*missing)() = nullptr;
  double (*sine)(double) = nullptr;
  EXPECT_FALSE(math.bind(missing, "kyr_no_such_function"));
  EXPECT_EQ(missing, nullptr);
  // The first failure is the one told; the functions that are there still bind.
  EXPECT_TRUE(math.bind(sine, "sin"));
  EXPECT_FALSE(math.loaded());
  EXPECT_NE(math.error().find("kyr_no_such_function"), std::string::npos) << math.error();
}

// A table as the codecs keep theirs: every function bound, or the reason
// the first one could not be, with the functions after it still bound.
struct MathTable {
  double (*cos)(double) = nullptr;
  double (*kyr_no_such_function)(double) = nullptr;
  double (*sin)(double) = nullptr;
  std::string error;
};

TEST(LateLibrary, ATableOfFunctionsIsBoundWholeOrTellsWhatIsMissing) {
#define KYR_MATH_FUNCTIONS(X) X(cos) X(kyr_no_such_function) X(sin)
  const auto bind_each = [](LateLibrary& library, MathTable& table) { KYR_MATH_FUNCTIONS(KYR_LATE_BIND) };
#undef KYR_MATH_FUNCTIONS
  const MathTable math = kyr_core::late_table<MathTable>("libm.so.6", bind_each);
  EXPECT_NE(math.error.find("kyr_no_such_function"), std::string::npos) << math.error;
  ASSERT_NE(math.sin, nullptr);
  EXPECT_EQ(math.sin(0.0), 0.0);

  const MathTable absent = kyr_core::late_table<MathTable>("libkyr-no-such-library.so.9", bind_each);
  EXPECT_NE(absent.error.find("libkyr-no-such-library.so.9"), std::string::npos) << absent.error;
  EXPECT_EQ(absent.cos, nullptr);
  EXPECT_EQ(absent.sin, nullptr);
}

}  // namespace
