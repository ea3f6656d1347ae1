// tests/server/hr_test.cpp: the HR tab's records and postings against the
// real binary. An HR user's employee, attendance and overtime are stored;
// an attendance row is never changed and must name a stored employee; no two
// employees share a number; a salary advance sent twice under one key lands
// once in the journal and once in hrAdjustments; a wage lands in the
// journal and the expenses; an unknown employee, another credit account, a
// reused key and a Cashier are refused. A payroll rule version is stored
// for HR, and one payroll could not be computed from is refused by its id.
#include <gtest/gtest.h>

#include "people/payroll_rules.h"
#include "tests/server/selling_shop.h"

namespace {

// Records go through /api/sync, one status per change, while advances and wages go through
// /api/hr/postings, where the server writes the journal and its companion record itself. Most
// tests first store one employee, because attendance and postings must name one the server knows.
class HrRecords : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed();
    start();
  }

  // The postings draw on this record: employeeNo ends up in the journal references, and
  // payrollAccount is the account a wage is debited to.
  const json employee = {{"id", "e-1"}, {"employeeNo", "EMP-00001"}, {"name", "Wanjiru"}, {"status", "ACTIVE"},
                         {"grossSalary", 30000}, {"payrollAccount", "5400"}};
  const json attendance = {{"id", "a-1"}, {"employeeId", "e-1"}, {"employeeName", "Wanjiru"}, {"date", "2025-05-10"},
                           {"status", "PRESENT"}, {"hours", 8}, {"notes", ""}};
  // The amount is hours times rate, 2.5 x 333.33 = 833.325, rounded to 833.33. The record is
  // compared whole after storing, so the server must keep these figures as sent.
  const json overtime = {{"id", "OT-1"}, {"type", "OVERTIME"}, {"employeeId", "e-1"}, {"employeeName", "Wanjiru"},
                         {"date", "2025-05-10"}, {"hours", 2.5}, {"rate", 333.33}, {"amount", 833.33},
                         {"status", "PENDING"}};

  // The id is passed with its "i:" prefix already on it, unlike the body's own id. A null body
  // leaves the "body" key out altogether, which is how a delete is sent.
  json change(const char* collection, const char* op, const json& body, const std::string& id) {
    json made = {{"collection", collection}, {"id", id}, {"op", op}, {"base_version", 1}};
    if (!body.is_null()) made["body"] = body;
    return made;
  }
  // Returns the statuses in the order of the changes, so a test can compare a whole batch at once.
  // A refused change does not alter the HTTP status, and a result without a status shows up as an
  // empty string.
  std::vector<std::string> statuses(const std::string& who, const std::string& key, const std::vector<json>& changes) {
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", key}, {"changes", json(changes)}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    std::vector<std::string> found;
    for (const json& result : (answer ? bodyOf(answer) : json()).value("results", json::array()))
      found.push_back(result.value("status", ""));
    return found;
  }
  // Must run before anything that names e-1. It is sent as HR, so it also relies on that role
  // being allowed to add employees.
  void storeTheEmployee() {
    ASSERT_EQ(statuses("HR", "employee", {change("employees", "add", employee, "i:e-1")}),
              std::vector<std::string>{"applied"});
  }
  // A valid advance for the stored employee. Calling it twice with one key gives the same body, a
  // plain retry; another amount under that key gives a conflicting request.
  json advance(const std::string& key, double amount = 1500) {
    return {{"shop", "duka"}, {"kind", "SALARY_ADVANCE"}, {"employeeId", "e-1"}, {"date", "2025-06-30"},
            {"amount", amount}, {"account", "1000"}, {"note", "Two months"}, {"idempotencyKey", key}};
  }
};

TEST_F(HrRecords, AnHrUsersEmployeeAttendanceAndOvertimeReachTheServer) {
  storeTheEmployee();
  EXPECT_EQ(statuses("HR", "day", {change("attendance", "add", attendance, "i:a-1"),
                                   change("hrAdjustments", "add", overtime, "i:OT-1")}),
            (std::vector<std::string>{"applied", "applied"}));
  // Whole lists are compared, so an extra row or a field changed on the way in fails as well.
  EXPECT_EQ(collection("tavoni:employees").first, json::array({employee}));
  EXPECT_EQ(collection("tavoni:attendance").first, json::array({attendance}));
  EXPECT_EQ(collection("tavoni:hrAdjustments").first, json::array({overtime}));

  // Each copy breaks one rule and keeps the rest valid: changed alters a stored row, stranger has
  // a fresh id but an unknown employee, and twin has a fresh id but still carries EMP-00001.
  json changed = attendance, stranger = attendance, twin = employee;
  changed["hours"] = 12;
  stranger["id"] = "a-2";
  stranger["employeeId"] = "e-404";
  twin["id"] = "e-2";
  // The results are matched by position, so each of the four must be refused by itself. The delete
  // passes nullptr and so goes out without a body.
  EXPECT_EQ(statuses("HR", "bad", {change("attendance", "put", changed, "i:a-1"),
                                   change("attendance", "delete", nullptr, "i:a-1"),
                                   change("attendance", "add", stranger, "i:a-2"),
                                   change("employees", "add", twin, "i:e-2")}),
            (std::vector<std::string>{"refused", "refused", "refused", "refused"}));
  // The stored row must still show 8 hours, not 12, and must not have been deleted.
  EXPECT_EQ(collection("tavoni:attendance").first, json::array({attendance}));
  EXPECT_EQ(collection("tavoni:employees").first.size(), 1u);
}

TEST_F(HrRecords, AnAdvanceSentTwiceUnderOneKeyIsPostedOnce) {
  storeTheEmployee();
  auto first = post("/api/hr/postings", "HR", advance("adv-1"));
  ASSERT_TRUE(first && first->status == 200) << (first ? first->body : "no answer");
  auto again = post("/api/hr/postings", "HR", advance("adv-1"));
  ASSERT_TRUE(again && again->status == 200);
  // The repeat has to return the first answer, including the id the server made up; a second
  // posting would come back with records of its own.
  EXPECT_EQ(bodyOf(again), bodyOf(first)) << "the same records answered";

  json journal = collection("tavoni:journal").first, adjustments = collection("tavoni:hrAdjustments").first;
  ASSERT_EQ(journal.size(), 1u);
  ASSERT_EQ(adjustments.size(), 1u);
  EXPECT_EQ(journal[0]["ref"], "ADV-EMP-00001");
  // The credit goes to account 1000, which the request named, and the debit to 1400, which it did
  // not. Both sides are 1500, so the entry balances.
  EXPECT_EQ(journal[0]["lines"], json::parse(R"([{"account":"1400","debit":1500,"credit":0},
                                                 {"account":"1000","debit":0,"credit":1500}])"));
  EXPECT_EQ(adjustments[0]["type"], "ADVANCE");
  // The request carries no author, so this value is filled in by the server.
  EXPECT_EQ(adjustments[0]["createdBy"], "hr");
  // Only the prefix is checked because the rest of the id is made by the server and not known to
  // the test.
  EXPECT_TRUE(text(adjustments[0], "id").starts_with("ADV-"));
  json records = bodyOf(first)["records"];
  ASSERT_EQ(records.size(), 2u);
  // The answer lists the journal entry first and the adjustment second, each exactly as stored, so
  // a page can take over both without reading them again.
  EXPECT_EQ(records[0]["body"], journal[0]);
  EXPECT_EQ(records[1]["body"], adjustments[0]);

  // Same key, 2000 instead of 1500: neither a retry nor a new posting. It must be refused with
  // 409, and the journal must still hold the single first entry.
  auto reused = post("/api/hr/postings", "HR", advance("adv-1", 2000));
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 409);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

TEST_F(HrRecords, AWageDebitsThePayrollAccountIntoTheExpenses) {
  storeTheEmployee();
  json wage = {{"shop", "duka"}, {"kind", "WAGE_PAYMENT"}, {"employeeId", "e-1"}, {"date", "2025-06-30"},
               {"amount", 30000}, {"account", "2050"}, {"description", "June wages"}, {"idempotencyKey", "w-1"}};
  auto answer = post("/api/hr/postings", "HR", wage);
  ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
  json journal = collection("tavoni:journal").first, expenses = collection("tavoni:expenses").first;
  ASSERT_EQ(journal.size(), 1u);
  ASSERT_EQ(expenses.size(), 1u);
  // A wage reference ends in the payment date, which an advance's reference does not.
  EXPECT_EQ(journal[0]["ref"], "PAY-EMP-00001 2025-06-30");
  // 5400 appears nowhere in the request. It comes from the stored employee's payrollAccount, while
  // the request's own account, 2050, is kept on the expense as payAccount.
  EXPECT_EQ(journal[0]["lines"][0]["account"], "5400");
  EXPECT_EQ(expenses[0]["payAccount"], "2050");
  EXPECT_EQ(expenses[0]["description"], "June wages");
}

TEST_F(HrRecords, PostingsAreRefusedForAStrangerAnotherAccountOrATill) {
  storeTheEmployee();
  // Every case starts from an advance that would be accepted, under a key of its own, so the one
  // thing changed afterwards is what gets it refused.
  json unknown = advance("u-1"), otherAccount = advance("o-1"), wageFromSales = advance("s-1"), nothing = advance("z-1");
  unknown["employeeId"] = "e-404";
  otherAccount["account"] = "1020";
  // Here two fields change, because the account rule of a wage is the one being tested: 2050 is
  // accepted in the test above, 4000 is not.
  wageFromSales["kind"] = "WAGE_PAYMENT";
  wageFromSales["account"] = "4000";
  nothing["amount"] = 0;
  struct Case { const char* name; std::string who; json body; int status; };
  // The first four are sent by HR, who may post, and fail on their content with 400. The last
  // three carry a valid advance and fail on the caller: 403 for the wrong role or shop, 401
  // without a session.
  for (const auto& c : {Case{"unknown employee", "HR", unknown, 400}, Case{"advance from the bank", "HR", otherAccount, 400},
                        Case{"wage from sales", "HR", wageFromSales, 400}, Case{"nothing advanced", "HR", nothing, 400},
                        Case{"a cashier", "Cashier", advance("c-1"), 403},
                        Case{"another shop's admin", "other Admin", advance("x-1"), 403},
                        Case{"no session", "", advance("n-1"), 401}}) {
    SCOPED_TRACE(c.name);
    auto answer = post("/api/hr/postings", c.who, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  // Checked once after all seven cases, so a posting that was answered with an error but written
  // anyway is still caught.
  EXPECT_TRUE(collection("tavoni:journal").first.empty()) << "nothing was ever posted";
}

TEST_F(HrRecords, PayrollRuleVersionsAreStoredOnlyWhenPayrollCanBeComputedFromThem) {
  // A default rule serves as the base, so the version is complete; the id takes the new effective
  // date as its ending.
  json relief = defaultPayrollRules()[0];
  relief["id"] = "PAYE-2026-07-01";
  relief["effectiveFrom"] = "2026-07-01";
  relief["personalRelief"] = 2500;
  ASSERT_EQ(statuses("HR", "relief", {change("payrollRules", "add", relief, "i:PAYE-2026-07-01")}),
            std::vector<std::string>{"applied"});
  EXPECT_EQ(collection("tavoni:payrollRules").first, json::array({relief}));

  // Both start from rules that are otherwise valid. The rate is a fraction, so 6 means 600 % of
  // pay. The script version keeps the id of the relief stored above, so it tries to replace a good
  // record.
  json sixTimesPay = defaultPayrollRules()[2], script = relief;
  sixTimesPay["id"] = "NSSF-2026-08-01";
  sixTimesPay["effectiveFrom"] = "2026-08-01";
  sixTimesPay["employeeRate"] = 6;
  script["sourceUrl"] = "javascript:alert(document.cookie)";
  struct Case { const char* name; json version; const char* id; };
  for (const auto& c : {Case{"a rate of 600 %", sixTimesPay, "NSSF-2026-08-01"},
                        Case{"a script as the source", script, "PAYE-2026-07-01"}}) {
    SCOPED_TRACE(c.name);
    auto answer = post("/api/sync", "HR", {{"shop", "duka"}, {"idempotency_key", c.name},
                                           {"changes", {change("payrollRules", "put", c.version, std::string("i:") + c.id)}}});
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    json result = bodyOf(answer)["results"][0];
    EXPECT_EQ(result["status"], "refused");
    // The reason must open with the id of the version, so that someone who sent several can tell
    // which was refused.
    EXPECT_TRUE(text(result, "reason").starts_with(std::string("The payroll rule version ") + c.id)) << result;
  }
  // The relief still has its original source, and the NSSF version, which was sent as a put for an
  // id never stored, was not created.
  EXPECT_EQ(collection("tavoni:payrollRules").first, json::array({relief})) << "nothing refused was stored";
}

}  // namespace
