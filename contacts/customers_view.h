// contacts/customers_view.h: the Accounts workspace's "Customers" subview
// (list and detail) and "Credit follow-up" subview, and the customer form,
// the payment dialog and the reminder draft dialog. The figures come from
// contacts/customers.h; records go in through the change API and numbers
// from the device's counter blocks (`nextCustomerId`,
// `nextCustomerPaymentId`). A change is offered only to a role that may
// write every collection the operation saves, so nothing is made that
// vanishes at the next load. Drafts are never sent.
#pragma once

#include <string>
#include <vector>

#include "accounting/accounts_view.h"
#include "core/async.h"
#include "core/json.h"

// Which customer the subview shows: empty for the list. Held for the page's
// life; tests reset it.
struct CustomersScreen {
  std::string customerId;
};
CustomersScreen& customersScreen();

// The Customers subview of `state` as the signed-in role sees it: the list,
// or the detail of customersScreen()'s customer ("Customer not found." when
// there is none). Ages are counted to the page's clock.
std::vector<TitledCard> renderCustomersMarkup(const json& state, const AccountsScreen& screen);
// The Credit follow-up subview.
std::vector<TitledCard> renderCreditManagement(const json& state, const AccountsScreen& screen);

// Opens the customer form: adding when `id` is empty.
Task<void> openCustomerModal(std::string id);
Task<void> saveCustomer(Action action);
Task<void> deleteCustomer(std::string id);
Task<void> openCustomerPaymentModal(std::string id);
Task<void> saveCustomerPayment(Action action);
Task<void> openCustomerReminderModal(std::string id);
Task<void> saveCustomerReminderDraft(Action action);

void registerCustomerActions();
