// The modal area and the awaited boxes.
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dialogs.h"
#include "platform/native/native_host.h"

namespace {

struct DialogsTest : ::testing::Test {
  void SetUp() override {
    nativehost::reset();
    // A box left open by an earlier test would otherwise still fill the modal area, and the
    // actions must be registered for the clicks below to find a handler.
    closeModal();
    registerDialogActions();
  }
  void click(const std::string& action, const std::string& form = "{}") {
    dispatchAction("click", action, "{}", form);
    // Lets the coroutine waiting on the box run on, so the answer is in place when click()
    // returns.
    nativehost::runUntilIdle();
  }
};

TEST_F(DialogsTest, ConfirmBoxResolvesWithTheAnswerAndClosesTheArea) {
  // An empty `expected` means the click settles nothing: the box stays open and the caller keeps
  // waiting.
  struct Case { const char* name; const char* action; std::optional<bool> expected; };
  for (auto c : {Case{"OK", "box-ok", true}, Case{"Cancel", "box-cancel", false},
                 Case{"overlay click", "modal-backdrop", false}, Case{"click on the sheet", "modal-inside", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::optional<bool> answer;
    spawn([](std::optional<bool>& out) -> Task<void> { out = co_await confirmBox("Delete it?"); }(answer));
    EXPECT_NE(nativehost::html("modalRoot").find("Delete it?"), std::string::npos);
    click(c.action);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(modalOpen(), !c.expected.has_value());
    // Needed for the click on the sheet, which leaves its box open for the next case.
    closeModal();
  }
}

// Enter answers the box that has focus: a message closes, a question is
// never agreed to by a stray Enter (a scanner's), and the labels are the
// caller's.
TEST_F(DialogsTest, BoxesTakeFocusOnTheirSafeButton) {
  spawn(messageBox("Saved."));
  EXPECT_EQ(nativehost::focused(), "boxOk");
  closeModal();
  std::optional<bool> answer;
  spawn([](std::optional<bool>& out) -> Task<void> {
    // The second text labels the agreeing button and the third the declining one, which takes the
    // focus.
    out = co_await confirmBox("Cancel the prompt?", "Cancel the prompt", "Keep waiting");
  }(answer));
  EXPECT_EQ(nativehost::focused(), "boxCancel");
  EXPECT_NE(nativehost::html("modalRoot").find(">Keep waiting</button>"), std::string::npos);
  click("box-cancel");
  EXPECT_EQ(answer, false);
}

TEST_F(DialogsTest, InputBoxGivesTheTrimmedAnswer) {
  // The outer optional shows that the box was settled; the inner one is what inputBox returned.
  std::optional<std::optional<std::string>> answer;
  spawn([](auto& out) -> Task<void> { out = co_await inputBox("Quantity", "1"); }(answer));
  click("box-ok", R"({"answer":"  3 "})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "3");
}

TEST_F(DialogsTest, ForcedDialogIgnoresOverlayClicksAndANewDialogReplacesABox) {
  // With this setting a backdrop click, which answers a confirm box with false, has no effect.
  openModal(paragraph({}, {"Set a new password"}), Dismiss::OnlyByButton);
  click("modal-backdrop");
  EXPECT_TRUE(modalOpen());

  bool finished = false;
  spawn([](bool& done) -> Task<void> {
    co_await messageBox("Saved.");
    done = true;
  }(finished));
  openModal(paragraph({}, {"Another"}));  // replaces the message box
  nativehost::runUntilIdle();
  // Replacing a box must wake whoever awaits it, or that coroutine would hang for good. Its
  // completion must not close the dialog that took its place, which the next check confirms.
  EXPECT_TRUE(finished);
  EXPECT_NE(nativehost::html("modalRoot").find("Another"), std::string::npos);
}

}  // namespace
