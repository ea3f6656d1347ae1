// server/payroll_command.h: one employee's month posted as a payroll accrual
// by the shop server (POST /api/payroll/runs), once per (shop, idempotency
// key) in table payroll_commands. In one transaction, with the store
// locked: the stored employee and the shop's stored payroll rules (the
// built-in ones when none are stored) are read, calculatePayroll computes
// the figures, the next PAY- number is drawn as counter blocks are, and the
// page's own payrollPosting (people/payroll_posting.h) makes the run, its
// journal entry and its expense, which are written through the record
// store's rules together with the raised counter. A unique index over the
// runs' (shop, employee, period) keeps one run per employee and month
// whichever device or server instance posts it.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "server/store.h"

struct PayrollCommand {
  std::string shop, idempotencyKey;
  json employeeId;               // as the employee record stores it
  std::string period;            // YYYY-MM-01
  std::optional<double> gross;   // the override typed; none: the employee's salary
  std::string payload;           // canonical JSON of the request
  std::string username, recordedAt;
};

enum class PayrollOutcome { Posted, Repeated, KeyReused, AlreadyPosted };

struct PayrollCommandResult {
  PayrollOutcome outcome = PayrollOutcome::Posted;
  // Posted or Repeated: {ok, run, entry, expense, records}, records being the
  // changes made ({collection, id, op, body}), the counter's among them.
  json reply;
};

// Refused, with the sentence the page shows and nothing changed: an
// employee who is not one of the shop's or not ACTIVE, a gross of 0, what
// payrollPosting or the record store refuses. AlreadyPosted: the employee's
// month has a run. KeyReused: the key came with another request.
Result<PayrollCommandResult> runPayrollCommand(Store& store, const PayrollCommand& command);
