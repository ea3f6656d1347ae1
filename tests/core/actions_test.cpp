// The action dispatcher: arguments arrive as data, handlers run as tasks,
// and failures are logged instead of escaping.
#include <gtest/gtest.h>

#include "core/actions.h"
#include "platform/native/native_host.h"

namespace {

struct ActionsTest : ::testing::Test {
  // A fresh host per test matters for the log check below, which counts lines from zero.
  void SetUp() override { nativehost::reset(); }
};

TEST_F(ActionsTest, HandlerReceivesDataAndFormValuesUntouched) {
  Action seen;
  registerAction("remove-line", [&seen](Action action) -> Task<void> {
    co_await delay(1);  // the action must outlive the handler's first wait
    seen = action;
  });
  dispatchAction("click", "remove-line", R"({"line":"it's \"7\"","action":"remove-line"})", R"({"qty":"2"})");
  // The handler is parked on its one-millisecond delay until the clock moves, so `seen` is filled
  // only by this step.
  nativehost::advance(1);
  EXPECT_EQ(seen.kind, "click");
  EXPECT_EQ(seen.name, "remove-line");
  EXPECT_EQ(text(seen.data, "line"), "it's \"7\"");
  EXPECT_EQ(text(seen.form, "qty"), "2");
}

TEST_F(ActionsTest, MalformedArgumentsBecomeEmptyObjects) {
  json data, form;
  registerAction("probe", [&](Action action) -> Task<void> {
    data = action.data;
    form = action.form;
    co_return;
  });
  // The first text does not parse and the second parses to a list; both reach the handler as {}.
  // The clock is not advanced, because a handler that never waits finishes within the dispatch.
  dispatchAction("click", "probe", "not json", "[1,2]");
  EXPECT_EQ(data, json::object());
  EXPECT_EQ(form, json::object());
}

TEST_F(ActionsTest, UnknownActionAndFailingHandlerAreLogged) {
  registerAction("explode", [](Action) -> Task<void> {
    throw std::runtime_error("bug in handler");
    // Never reached, but it makes the lambda a coroutine, so the exception ends up in the task and
    // not in the call that creates it.
    co_return;
  });
  dispatchAction("click", "nowhere", "{}", "{}");
  dispatchAction("click", "explode", "{}", "{}");
  ASSERT_EQ(nativehost::logLines().size(), 2u);
  EXPECT_EQ(nativehost::logLines()[0].text, "No handler for action nowhere");
  EXPECT_NE(nativehost::logLines()[1].text.find("bug in handler"), std::string::npos);
}

}  // namespace
