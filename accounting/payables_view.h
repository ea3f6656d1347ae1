// accounting/payables_view.h: the Accounts subview "Payables & approvals":
// the shop server's payment vouchers with their prepare, submit and
// decision steps and their printout, above them the procurement approval
// inbox (procurement/approvals_view.h). Vouchers live on the server only:
// the page holds the list it last read and reloads it after every step; the
// buttons follow accounting/payables.h's rules, which the server enforces.
// The register of supplier invoices starts a voucher from a matched invoice.
#pragma once

#include <string>
#include <vector>

#include "accounting/accounts_view.h"
#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/workspace.h"
#include "procurement/approvals_view.h"

// The vouchers as last read, newest first, and the error of the last load
// (the failed reads' texts joined with " · "; empty when both succeeded).
struct PayablesData {
  json vouchers = json::array();
  bool loaded = false, loading = false;
  std::string error;
};
PayablesData& payablesData();

// The badge of a voucher status: APPROVED and PAID green, REJECTED amber,
// every other yellow.
Html payablesStatus(const std::string& status);

// The subview's cards for `role` (`username`): the load error, the heading
// with its buttons, the approval inbox and its history, the vouchers.
std::vector<TitledCard> payablesMarkup(const PayablesData& data, const ApprovalInbox& inbox, const json& state,
                                       const std::string& role, const std::string& username);
// The subview from DB() and the session.
std::vector<TitledCard> renderPayables(const json& state, const AccountsScreen& screen);

// Reads the vouchers and the approvals side by side (a second call while
// one runs is ignored); a failed read keeps its earlier list. Redraws the
// Accounts workspace when it is open.
Task<void> loadPayablesData();

// The "Prepare payment voucher" dialog, its fields filled from `values`
// (the form's names; empty: a blank voucher). Refused to a role that does
// not prepare vouchers.
Task<void> openPaymentVoucherModal(json values = json::object());
// Sends the dialog's voucher; the dialog stays open with the refusal.
Task<void> savePaymentVoucher(Action action);
// The dialog prefilled from a supplier invoice the three-way match posted.
Task<void> openPaymentVoucherFromInvoice(std::string invoiceId);
Task<void> submitPaymentVoucher(std::string voucherId);
// `decision` approve, return or reject; return and reject ask for a reason.
Task<void> decidePaymentVoucher(std::string voucherId, std::string decision);

// The printable voucher: shop, number, parties, amount, narrative and the
// attachment metadata.
std::string paymentVoucherDocument(const json& voucher, const json& suppliers, const json& settings);
Task<void> printPaymentVoucher(std::string voucherId);

void registerPayablesActions();
