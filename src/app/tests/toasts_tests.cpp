/*
 * Drives the toast list through its whole life: intake from the queues in AppState, the cap, the
 * settling of image errors, and fading. Each test fills the queues, calls take_toasts with a
 * made-up clock time and compares the texts in list order, oldest first. The fixture's list and
 * state carry over from one call to the next within a test, so later expectations build on what
 * earlier calls left behind.
 */
#include "app/toasts.hpp"

#include <gtest/gtest.h>

#include "app/state.hpp"

namespace brelva {
namespace {

struct Toasts : ::testing::Test {
  AppState state = default_editor_state();
  std::vector<Toast> toasts;

  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const Toast& toast : toasts) result.push_back(toast.text);
    return result;
  }
};

TEST_F(Toasts, IntakeReplacesEqualTextsAndReadsErrorsSecond) {
  state.notices = {"a", "b", "a"};
  state.error_notices = {"b"};
  // Traced through: the second "a" removes the first, which leaves b, a. The error "b" then
  // removes the notice "b" and goes to the end, so the list is a, b with b as an error.
  take_toasts(toasts, state, 10.0);
  EXPECT_TRUE(state.notices.empty());
  EXPECT_TRUE(state.error_notices.empty());
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(toasts[1].kind, ToastKind::Error);

  // Posting a shown text again moves it to the newest place with the new kind and time.
  state.notices = {"b"};
  take_toasts(toasts, state, 11.0);
  // The order looks unchanged only because "b" was already the newest; its kind and time show that
  // it was replaced.
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(toasts[1].kind, ToastKind::Notice);
  EXPECT_EQ(toasts[1].created_at, 11.0);
}

TEST_F(Toasts, CapKeepsTheNewestFour) {
  state.error_notices = {"1", "2", "3", "4", "5", "6"};
  take_toasts(toasts, state, 0.0);
  // Six errors exceed the cap by two, so the two oldest, "1" and "2", go.
  EXPECT_EQ(texts(), (std::vector<std::string>{"3", "4", "5", "6"}));
  state.notices = {"n"};
  // Errors have no expiry, so all four are still there after 100 seconds; the new notice then
  // pushes out "3".
  take_toasts(toasts, state, 100.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"4", "5", "6", "n"}));
}

// An error about an image goes with the image's next save or its close;
// the same image's notices and other errors are not touched.
TEST_F(Toasts, AnImagesErrorGoesWhenItIsSavedOrClosed) {
  state.add_untitled_document(8, 8);
  state.add_untitled_document(8, 8);
  const std::uint64_t first = state.windows[0].id;
  const std::uint64_t second = state.windows[1].id;
  state.image_error_notices = {{first, "first failed"}, {second, "second failed"}};
  state.error_notices = {"other"};
  take_toasts(toasts, state, 0.0);
  // Plain errors are posted before image errors, whatever order the test filled the queues in.
  EXPECT_EQ(texts(), (std::vector<std::string>{"other", "first failed", "second failed"}));

  // Both windows stay open here, so only the save can settle the first image's error.
  state.saved_windows = {first};
  take_toasts(toasts, state, 1.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"other", "second failed"}));
  EXPECT_TRUE(state.saved_windows.empty());

  // Failing again after the save shows anew.
  state.image_error_notices = {{first, "first failed"}};
  take_toasts(toasts, state, 2.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"other", "second failed", "first failed"}));

  // Erasing the entry at index 1 closes the second window. Its error goes without a save, because
  // no open window has that id any more.
  state.windows.erase(state.windows.begin() + 1);
  take_toasts(toasts, state, 3.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"other", "first failed"}));
}

TEST_F(Toasts, NoticesFadeAndExpireErrorsStay) {
  state.notices = {"notice"};
  state.error_notices = {"error"};
  take_toasts(toasts, state, 0.0);
  struct Case {
    double now;
    float notice_opacity;
    std::size_t kept;
    std::optional<double> repaint;
  };
  // The fade starts at age 1.975 and takes 2 per second: at 2.1 the opacity is 1 - 2 * 0.125 =
  // 0.75, at 2.299 it is 1 - 2 * 0.324 = 0.352. At 2.3 the notice expires with opacity left, and
  // with only the error remaining no repaint is due.
  for (const Case& c : {Case{0.0, 1.0f, 2, 1.975}, Case{1.0, 1.0f, 2, 0.975}, Case{1.975, 1.0f, 2, 0.0},
                        Case{2.1, 0.75f, 2, 0.0}, Case{2.299, 0.352f, 2, 0.0}, Case{2.3, 0.0f, 1, std::nullopt},
                        Case{500.0, 0.0f, 1, std::nullopt}}) {
    SCOPED_TRACE(c.now);
    // Once the notice has gone, index 0 holds the error, so the notice's opacity can be checked
    // only while both are kept.
    if (c.kept == 2) {
      EXPECT_NEAR(toast_opacity(toasts[0], c.now), c.notice_opacity, 1e-4);
    }
    take_toasts(toasts, state, c.now);
    EXPECT_EQ(toasts.size(), c.kept);
    EXPECT_EQ(toast_opacity(toasts.back(), c.now), 1.0f);  // the error
    const std::optional<double> delay = toast_repaint_delay(toasts, c.now);
    ASSERT_EQ(delay.has_value(), c.repaint.has_value());
    if (delay) {
      EXPECT_NEAR(*delay, *c.repaint, 1e-9);
    }
  }
  // The queues were emptied by the first intake, so clearing the list leaves nothing that could
  // come back.
  toasts.clear();
  take_toasts(toasts, state, 600.0);
  EXPECT_TRUE(toasts.empty());
  EXPECT_FALSE(toast_repaint_delay(toasts, 600.0));
}

}  // namespace
}  // namespace brelva
