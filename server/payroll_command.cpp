// server/payroll_command.cpp: runPayrollCommand (see payroll_command.h).
// Everything is read and written inside one BEGIN IMMEDIATE transaction
// with the store locked, so ten presses on ten devices are decided one
// after the other: the first posts, the rest find its run. The duplicate
// check and the number's floor are single indexed queries over the shop's
// runs, not a reading of them all.
#include "server/payroll_command.h"

#include "core/records.h"
#include "people/payroll_posting.h"
#include "people/payroll_rules.h"
#include "server/credentials.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// The employee id bound as the run records store it: a whole number or text.
void bindEmployeeId(sqlite3_stmt* statement, int index, const json& employeeId) {
  if (employeeId.is_number_integer()) sqlite3_bind_int64(statement, index, employeeId.get<std::int64_t>());
  else if (employeeId.is_number()) sqlite3_bind_double(statement, index, employeeId.get<double>());
  else bindText(statement, index, employeeId.is_string() ? employeeId.get_ref<const std::string&>() : std::string_view());
}

bool monthPosted(Store& store, const std::string& shop, const json& employeeId, const std::string& period) {
  auto posted = prepare(store,
                        "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'payrollRuns' "
                        "AND json_extract(body, '$.employeeId') = ?2 AND json_extract(body, '$.period') = ?3 LIMIT 1");
  bindText(posted.get(), 1, shop);
  bindEmployeeId(posted.get(), 2, employeeId);
  bindText(posted.get(), 3, period);
  return stepRow(store, posted.get());
}

// One past the highest PAY- number stored, so runs that reached the shop
// before any number was drawn here are never numbered again.
std::int64_t runNumberFloor(Store& store, const std::string& shop) {
  auto highest = prepare(store,
                         "SELECT coalesce(max(CAST(substr(json_extract(body, '$.runNo'), 5) AS INTEGER)), 0) "
                         "FROM records WHERE shop_id = ?1 AND collection = 'payrollRuns' AND body IS NOT NULL "
                         "AND json_extract(body, '$.runNo') GLOB 'PAY-[0-9]*'");
  bindText(highest.get(), 1, shop);
  stepRow(store, highest.get());
  return sqlite3_column_int64(highest.get(), 0) + 1;
}

json storedRules(Store& store, const std::string& shop) {
  json rules = json::array();
  for (RecordRow& row : readCollectionLocked(store, shop, "payrollRules"))
    if (!row.record.deleted) rules.push_back(std::move(row.record.body));
  return rules;
}

void keep(Store& store, const PayrollCommand& command, const json& reply) {
  auto insert = prepare(store,
                        "INSERT INTO payroll_commands (shop_id, idempotency_key, payload, reply, username, recorded_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  const std::string replyText = reply.dump();  // bound, not copied: must outlive the insert
  bindText(insert.get(), 1, command.shop);
  bindText(insert.get(), 2, command.idempotencyKey);
  bindText(insert.get(), 3, command.payload);
  bindText(insert.get(), 4, replyText);
  bindText(insert.get(), 5, command.username);
  bindText(insert.get(), 6, command.recordedAt);
  execute(store, insert.get());
}

}  // namespace

Result<PayrollCommandResult> runPayrollCommand(Store& store, const PayrollCommand& command) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto existing = prepare(store, "SELECT payload, reply FROM payroll_commands WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, command.shop);
  bindText(existing.get(), 2, command.idempotencyKey);
  if (stepRow(store, existing.get())) {
    if (textColumn(existing.get(), 0) != command.payload) return PayrollCommandResult{PayrollOutcome::KeyReused, nullptr};
    return PayrollCommandResult{PayrollOutcome::Repeated, parseJson(textColumn(existing.get(), 1).value_or(""))};
  }

  auto employee = findRecordLocked(store, command.shop, "employees", idIdentity(command.employeeId));
  if (!employee || employee->deleted || !employee->body.is_object())
    return Error{"The employee this payroll names is not one of the shop's employees."};
  const json& employeeId = employee->body["id"];
  if (text(employee->body, "status") != "ACTIVE") return Error{kChooseActiveEmployee};
  if (monthPosted(store, command.shop, employeeId, command.period))
    return PayrollCommandResult{PayrollOutcome::AlreadyPosted, nullptr};

  double gross = payrollGross(employee->body, command.gross ? json(*command.gross) : json());
  PayrollResult pay = calculatePayroll(storedRules(store, command.shop), gross, command.period);
  std::int64_t number =
      reserveCounterBlockLocked(store, command.shop, "nextPayrollNo", "server", 1, runNumberFloor(store, command.shop));
  PayrollPostingIds ids{randomIdentifier(), randomIdentifier(), randomIdentifier(), number, command.recordedAt,
                        command.username};
  Result<PayrollPosting> posting = payrollPosting(employee->body, pay, command.period, ids);
  if (!posting) return posting.error();

  std::vector<RecordChange> changes = {
      {"journal", idIdentity(posting->entry["id"]), ChangeOp::Add, posting->entry, 0, 0, 0, {}},
      {"payrollRuns", idIdentity(posting->run["id"]), ChangeOp::Add, posting->run, 0, 0, 0, {}},
      {"expenses", idIdentity(posting->expense["id"]), ChangeOp::Add, posting->expense, 0, 0, 0, {}},
      {"settings", "m:nextPayrollNo", ChangeOp::Put, number + 1, 0, 0, 0, {}},
  };
  // The server's own changes (no author): HR may not write the journal, and
  // no device may write a run, but this command may.
  json records = json::array();
  std::vector<ChangeOutcome> outcomes = applyChangesLocked(store, command.shop, "Admin", changes);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].verdict == Verdict::Refused || outcomes[i].verdict == Verdict::Conflict)
      return Error{"The payroll could not be posted: " +
                   (outcomes[i].reason.empty() ? std::string("a record changed meanwhile.") : outcomes[i].reason)};
    if (outcomes[i].verdict == Verdict::Apply) records.push_back(changeAsRecord(changes[i]));
  }
  json reply = {{"ok", true}, {"run", posting->run}, {"entry", posting->entry}, {"expense", posting->expense},
                {"records", std::move(records)}};
  keep(store, command, reply);
  transaction.commit();
  return PayrollCommandResult{PayrollOutcome::Posted, std::move(reply)};
}
