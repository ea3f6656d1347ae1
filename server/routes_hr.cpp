// server/routes_hr.cpp: POST /api/hr/postings, the HR tab's two journal
// postings (a salary advance, a manual wage), and POST /api/payroll/runs,
// one employee's month posted as a payroll accrual (payroll_command.h),
// recorded by the server for a role that writes the HR collections (Admin,
// Manager, HR), which need not write the journal or the expenses itself.
// The page's own hrPosting builds the entry and its record from the stored
// employee; both are written in one transaction through the record store's
// rules, with the reply kept under the request's idempotency key (table
// hr_postings): the same key and request answer the same records, another
// request under it is refused.
#include <algorithm>
#include <cmath>

#include "core/access_policy.h"
#include "core/dates.h"
#include "core/money.h"
#include "people/employees.h"
#include "people/payroll_posting.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/payroll_command.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/sales_register.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

constexpr std::size_t hrPostingBodyLimit = 16 * 1024;
constexpr std::size_t noteLimit = 500;

// The caller of the shop the body names whose role writes `collection`, one
// of the HR records; nothing after answering, the refusal naming `deed`.
std::optional<Caller> admitHrRole(Store& store, const httplib::Request& req, httplib::Response& res, const json& body,
                                  const char* collection, const char* deed) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  std::string shop = text(body, "shop");
  if (!isShopId(shop)) {
    replyError(res, 400, "Name the shop: the shop is missing or not a shop identifier.");
    return std::nullopt;
  }
  if (shop != caller->shop) {
    replyError(res, 403, "This session belongs to another shop.");
    return std::nullopt;
  }
  if (!roleCanWriteKey(caller->role, collection)) {
    replyError(res, 403, "Your role (" + caller->role + ") may not " + deed + ".");
    return std::nullopt;
  }
  return caller;
}

bool boundedText(const json& body, const char* key, std::size_t limit) {
  auto value = body.find(key);
  return value == body.end() || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().size() <= limit);
}

// The request a body describes; the posting's own rules are hrPosting's.
Result<HrPostingRequest> requestOf(const json& body) {
  HrPostingRequest request;
  request.kind = text(body, "kind");
  if (request.kind != kSalaryAdvance && request.kind != kWagePayment)
    return Error{"The posting's kind must be SALARY_ADVANCE or WAGE_PAYMENT."};
  const json& employeeId = field(body, "employeeId");
  if (idIdentity(employeeId).empty() || !boundedText(body, "employeeId", 128))
    return Error{"Name the employee by their id."};
  request.employeeId = text(body, "employeeId");
  const json& amount = field(body, "amount");
  if (!amount.is_number() || !std::isfinite(amount.get<double>())) return Error{"The amount must be a number."};
  request.amount = amount.get<double>();
  bool advance = request.kind == kSalaryAdvance;
  const char* noteField = advance ? "note" : "description";
  if (!boundedText(body, "date", 10) || !boundedText(body, "account", 8) || !boundedText(body, noteField, noteLimit))
    return Error{"The date, the account and the note must be short texts."};
  request.date = text(body, "date");
  request.account = text(body, "account");
  request.note = text(body, noteField);
  return request;
}

// 32 random hex digits written as a UUID.
std::string randomUuid() {
  std::string hex = randomIdentifier().substr(0, 32);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string shopToday(Store& store, const std::string& shopId, const std::string& now) {
  json settings = json::object();
  if (auto zone = findRecordLocked(store, shopId, "settings", "m:timeZone"); zone && !zone->deleted)
    settings["timeZone"] = zone->body;
  return shopDay(settings, now);
}

struct PostingCall {
  std::string shop, key, payload, username;
  HrPostingRequest request;
};

enum class PostingOutcome { Recorded, KeyReused };
struct RecordedPosting {
  PostingOutcome outcome = PostingOutcome::Recorded;
  json reply;
};

void keep(Store& store, const PostingCall& call, const json& reply, const std::string& at) {
  auto insert = prepare(store,
                        "INSERT INTO hr_postings (shop_id, idempotency_key, payload, reply, username, recorded_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  const std::string replyText = reply.dump();  // bound, not copied: must outlive the insert
  bindText(insert.get(), 1, call.shop);
  bindText(insert.get(), 2, call.key);
  bindText(insert.get(), 3, call.payload);
  bindText(insert.get(), 4, replyText);
  bindText(insert.get(), 5, call.username);
  bindText(insert.get(), 6, at);
  execute(store, insert.get());
}

// Refused (nothing written) with the sentence to show: an unknown employee,
// or what hrPosting or the record store refuses.
Result<RecordedPosting> recordPosting(Store& store, const PostingCall& call) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto existing = prepare(store, "SELECT payload, reply FROM hr_postings WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, call.shop);
  bindText(existing.get(), 2, call.key);
  if (stepRow(store, existing.get())) {
    if (textColumn(existing.get(), 0) != call.payload) return RecordedPosting{PostingOutcome::KeyReused, nullptr};
    return RecordedPosting{PostingOutcome::Recorded, parseJson(textColumn(existing.get(), 1).value_or(""))};
  }

  auto employee = findRecordLocked(store, call.shop, "employees", idIdentity(json(call.request.employeeId)));
  if (!employee || employee->deleted || !employee->body.is_object())
    return Error{"The employee " + call.request.employeeId + " is not one of the shop's employees."};
  std::string now = isoUtcNow();
  bool advance = call.request.kind == kSalaryAdvance;
  std::string recordId = advance ? hrOpId("ADV", randomUuid()) : randomUuid();
  HrPostingIds ids{randomUuid(), recordId, now, call.username, shopToday(store, call.shop, now)};
  Result<HrPosting> posting = hrPosting(call.request, employee->body, ids);
  if (!posting) return posting.error();

  std::vector<RecordChange> changes = {
      {"journal", idIdentity(posting->entry["id"]), ChangeOp::Add, posting->entry, 0, 0, 0, call.username},
      {posting->collection, idIdentity(posting->record["id"]), ChangeOp::Add, posting->record, 0, 0, 0, call.username}};
  // The server's own write: HR may not write the journal, the command may.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, call.shop, "Admin", changes))
    if (outcome.verdict != Verdict::Apply) return Error{"The posting could not be recorded: " + outcome.reason};
  json records = json::array();
  for (const RecordChange& change : changes)
    records.push_back({{"collection", change.collection}, {"id", change.id}, {"op", "add"}, {"body", change.body}});
  json reply = {{"ok", true}, {"ref", posting->entry["ref"]}, {"records", std::move(records)}};
  keep(store, call, reply, now);
  transaction.commit();
  return RecordedPosting{PostingOutcome::Recorded, std::move(reply)};
}

void postHrPosting(Store& store, const httplib::Request& req, httplib::Response& res) {
  if (req.body.size() > hrPostingBodyLimit) return replyError(res, 413, "The posting is too large.");
  json body = parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the posting as a JSON object.");
  auto caller = admitHrRole(store, req, res, body, "hrAdjustments", "post HR payments");
  if (!caller) return;
  std::string key = text(body, "idempotencyKey");
  if (key.empty() || key.size() > idempotencyKeyLimit)
    return replyError(res, 400, "The posting needs an idempotency key of at most 128 characters.");
  auto request = requestOf(body);
  if (!request) return replyError(res, 400, request.error().message);
  PostingCall call{caller->shop, key, body.dump(), caller->username, *request};
  auto recorded = recordPosting(store, call);
  if (!recorded) return replyError(res, 400, recorded.error().message);
  if (recorded->outcome == PostingOutcome::KeyReused)
    return replyError(res, 409, "This posting key was already used for a different posting.");
  replyJson(res, recorded->reply);
}

// The payroll request a body describes: the employee, the period and the
// gross override (none when not typed); its posting rules are the command's.
Result<PayrollCommand> payrollCommandOf(const json& body) {
  PayrollCommand command;
  command.employeeId = field(body, "employeeId");
  if (idIdentity(command.employeeId).empty() || !boundedText(body, "employeeId", 128))
    return Error{"Name the employee by their id."};
  command.period = text(body, "period");
  if (!field(body, "period").is_string() || !isPayrollPeriod(command.period))
    return Error{"The payroll month must be a month's first day written YYYY-MM-01."};
  const json& gross = field(body, "gross");
  if (gross.is_number()) {
    if (auto refusal = amountRefusal(gross.get<double>(), "The gross override")) return Error{*refusal};
    command.gross = gross.get<double>();
  } else if (!gross.is_null()) {
    return Error{"The gross override must be an amount."};
  }
  command.payload = json{{"employeeId", command.employeeId}, {"period", command.period}, {"gross", gross}}.dump();
  return command;
}

void postPayrollRun(Store& store, const httplib::Request& req, httplib::Response& res) {
  if (req.body.size() > hrPostingBodyLimit) return replyError(res, 413, "The payroll posting is too large.");
  json body = parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the payroll posting as a JSON object.");
  auto caller = admitHrRole(store, req, res, body, "payrollRuns", "post payroll");
  if (!caller) return;
  std::string key = text(body, "idempotencyKey");
  if (key.empty() || key.size() > idempotencyKeyLimit)
    return replyError(res, 400, "The posting needs an idempotency key of at most 128 characters.");
  auto command = payrollCommandOf(body);
  if (!command) return replyError(res, 400, command.error().message);
  command->shop = caller->shop;
  command->idempotencyKey = key;
  command->username = caller->username;
  command->recordedAt = isoUtcNow();
  auto result = runPayrollCommand(store, *command);
  if (!result) return replyError(res, 400, result.error().message);
  switch (result->outcome) {
    case PayrollOutcome::KeyReused:
      return replyError(res, 409, "This posting key was already used for a different posting.");
    case PayrollOutcome::AlreadyPosted: return replyError(res, 409, kPayrollAlreadyPosted);
    default: replyJson(res, result->reply);
  }
}

}  // namespace

void registerHrRoutes(httplib::Server& server, Store& store) {
  server.Post("/api/hr/postings",
              [&store](const httplib::Request& req, httplib::Response& res) { postHrPosting(store, req, res); });
  refuseOtherMethods(server, "/api/hr/postings", {"POST"});
  server.Post("/api/payroll/runs",
              [&store](const httplib::Request& req, httplib::Response& res) { postPayrollRun(store, req, res); });
  refuseOtherMethods(server, "/api/payroll/runs", {"POST"});
}
