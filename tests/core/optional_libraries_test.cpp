// The optional-facility loader: one load per facility at a time, retried
// after a failure, primed when the page is idle.
#include <gtest/gtest.h>

#include "core/optional_libraries.h"
#include "platform/native/native_host.h"

namespace {

// Drives the optional library loader against a scripted host whose loads take 200 ms on the
// virtual clock. The loader callback records each requested name in loads and answers with
// available, so a test can count real loads and switch between success and failure. Each test
// starts a call, advances the clock and then reads the optional result, which stays empty while
// the call is unfinished.
struct OptionalLibrariesTest : ::testing::Test {
  std::vector<std::string> loads;
  bool available = true;
  void SetUp() override {
    nativehost::reset();
    loads.clear();
    nativehost::setScriptLoader([this](const std::string& name) {
      loads.push_back(name);
      return available;
    }, 200);
  }
  void load(const std::string& name, std::optional<Result<void>>& out) {
    // The coroutine receives its values as parameters rather than captures, because the temporary
    // lambda is gone before the coroutine resumes. The name is copied; the result is a reference,
    // so the caller's optional must outlive the load.
    spawn([](std::string library, std::optional<Result<void>>& result) -> Task<void> {
      result.emplace(co_await loadOptionalLibrary(library));
    }(name, out));
  }
};

TEST_F(OptionalLibrariesTest, TwoCallsDuringOneLoadShareIt) {
  std::optional<Result<void>> first, second;
  load("xlsx", first);
  // The second call joins halfway, so both finish at 200 ms, only 100 ms after the second began.
  nativehost::advance(100);
  load("xlsx", second);
  nativehost::advance(100);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  EXPECT_EQ(loads, std::vector<std::string>({"xlsx"}));

  std::optional<Result<void>> third;  // present now: no load at all
  load("xlsx", third);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(OptionalLibrariesTest, FailedLoadIsForgottenSoTheNextCallRetries) {
  available = false;
  std::optional<Result<void>> failed, retried;
  load("barcode", failed);
  nativehost::advance(200);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message, "Could not load barcode library");

  // The failure must not be kept: the second call reaches the loader again, which makes two
  // recorded loads.
  available = true;
  load("barcode", retried);
  nativehost::advance(200);
  ASSERT_TRUE(retried);
  EXPECT_TRUE(*retried);
  EXPECT_EQ(loads.size(), 2u);
}

TEST_F(OptionalLibrariesTest, PrimingLoadsAllFourInOrderWhenIdleOrAfter1200ms) {
  primeOptionalLibraries();
  nativehost::advance(200);
  EXPECT_EQ(loads, std::vector<std::string>({"qrScanner", "xlsx", "barcode", "qrcode"}));

  // Calling SetUp again resets the host, empties loads and installs the loader anew for the second
  // half.
  SetUp();
  nativehost::setIdleSupported(false);
  primeOptionalLibraries();
  // Nothing is requested at 1199 ms. The further 201 ms reach 1400, the 1200 ms wait plus one load
  // time.
  nativehost::advance(1199);
  EXPECT_TRUE(loads.empty());
  nativehost::advance(201);
  EXPECT_EQ(loads.size(), 4u);
}

}  // namespace
