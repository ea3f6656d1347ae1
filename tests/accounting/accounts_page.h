// tests/accounting/accounts_page.h: the Accounts workspace on a freshly
// loaded native page, talking to a fake shop server that judges changes by
// the real rules, with an empty journal and the workspace's actions
// registered. Tests sign in a role and act as the page's listener would.
#pragma once

#include <gtest/gtest.h>

#include "accounting/accounts_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "tests/core/fake_shop_server.h"

struct AccountsPageTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    accountsScreen() = AccountsScreen{};
    DB()["journal"] = json::array();
    server.install(10);
    registerDialogActions();
    registerAccountsActions();
    nativehost::runUntilIdle();
  }
  void TearDown() override { session() = Session{}; }

  void signIn(const std::string& role) { session() = Session{"token-1", "amina", role, ""}; }
  // An action as the page's listener dispatches it, then three seconds for
  // what it awaits.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
};
