// tests/server/payroll_test.cpp: payroll posted by the real binary. An HR
// user's March lands in the journal, the runs, the expenses and the counter
// (numbered above the highest PAY- number stored), and the same key answers
// it again; the same month is refused with 409 under any other key while
// April is accepted; ten posts of one month at once give one run and one
// entry; an inactive employee, a Cashier and malformed requests are
// refused; and no change batch may add a run, whoever sends it.
#include <thread>

#include <gtest/gtest.h>

#include "people/payroll_posting.h"
#include "tests/server/selling_shop.h"

namespace {

// Employees and one earlier run are in the database before the server starts. Tests build requests
// with payroll() and compare the stored collections afterwards, always allowing for that earlier
// run.
class Payroll : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed();
    seedEmployeesAndAnEarlierRun();
    start();
  }

  // The three employees cover the outcomes: e-1 can be paid, e-2 is inactive, and e-3 is active
  // but has a salary of 0. The earlier run is for e-1 but in December, so it raises the next
  // number to PAY-00042 without blocking March.
  void seedEmployeesAndAnEarlierRun() {
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store) << store.error().message;
    json employees = json::array(
        {{{"id", "e-1"}, {"employeeNo", "EMP-00001"}, {"name", "Achieng Otieno"}, {"status", "ACTIVE"}, {"grossSalary", 50000}},
         {{"id", "e-2"}, {"employeeNo", "EMP-00002"}, {"name", "Former Staff"}, {"status", "INACTIVE"}, {"grossSalary", 30000}},
         {{"id", "e-3"}, {"employeeNo", "EMP-00003"}, {"name", "Unpaid Intern"}, {"status", "ACTIVE"}, {"grossSalary", 0}}});
    writeValue(**store, "duka", "tavoni:employees", employees.dump());
    // A run that reached the shop before this server drew a number.
    json earlier = {{"id", "old-1"}, {"runNo", "PAY-00041"}, {"period", "2025-12-01"}, {"employeeId", "e-1"},
                    {"employeeName", "Achieng Otieno"}, {"status", "POSTED"}};
    writeValue(**store, "duka", "tavoni:payrollRuns", json::array({earlier}).dump());
  }

  // No gross is sent, so the employee's stored salary is used; a test adds "gross" to override it.
  // The defaults are a month and an employee that can be posted.
  json payroll(const std::string& key, const char* period = "2026-03-01", const char* employeeId = "e-1") {
    return {{"shop", "duka"}, {"employeeId", employeeId}, {"period", period}, {"idempotencyKey", key}};
  }
};

TEST_F(Payroll, AnHrUsersPostLandsInEveryCollectionOnce) {
  auto first = post("/api/payroll/runs", "HR", payroll("march"));
  ASSERT_TRUE(first && first->status == 200) << (first ? first->body : "no answer");
  json reply = bodyOf(first);

  // Read right after the first post, before the retry and the later months add to them.
  json journal = collection("tavoni:journal").first, runs = collection("tavoni:payrollRuns").first,
       expenses = collection("tavoni:expenses").first, settings = collection("tavoni:settings").first;
  ASSERT_EQ(journal.size(), 1u);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(expenses.size(), 1u);
  // The reference joins the run number and the month, and the entry is dated on the month's last
  // day although the period is given by its first.
  EXPECT_EQ(journal[0]["ref"], "PAY-00042 2026-03") << "above the highest number stored";
  EXPECT_EQ(journal[0]["date"], "2026-03-31T00:00:00.000Z");
  // Both sides come to 53750: 5845.85 + 1375 + 6000 + 1500 + 39029.15. That is 3750 more than the
  // salary of 50000, and the expense carries the same total, while the run's net is the last
  // credit.
  EXPECT_EQ(journal[0]["lines"], json::parse(R"([{"account":"5200","debit":53750,"credit":0},
      {"account":"2010","debit":0,"credit":5845.85},{"account":"2020","debit":0,"credit":1375},
      {"account":"2030","debit":0,"credit":6000},{"account":"2040","debit":0,"credit":1500},
      {"account":"2050","debit":0,"credit":39029.15}])"));
  // The earlier run keeps index 0 and the new one follows it. The reply must hold the run exactly
  // as stored.
  EXPECT_EQ(runs[1], reply["run"]);
  EXPECT_EQ(runs[1]["createdBy"], "hr");
  EXPECT_EQ(runs[1]["net"], 39029.15);
  EXPECT_EQ(runs[1]["ruleVersions"]["NSSF"], "NSSF-2026-02-01");
  EXPECT_EQ(expenses[0]["payrollRunId"], runs[1]["id"]);
  EXPECT_EQ(expenses[0]["amount"], 53750);
  // The counter holds the next number to give out, one past the 42 just used.
  EXPECT_EQ(settings["nextPayrollNo"], 43);
  EXPECT_EQ(reply["records"].size(), 4u) << "the entry, the run, the expense and the counter";

  auto again = post("/api/payroll/runs", "HR", payroll("march"));
  ASSERT_TRUE(again && again->status == 200);
  EXPECT_EQ(bodyOf(again), reply) << "the same key answers the first run";

  // Both the key and the user differ from the first post, so the conflict comes from the employee
  // and month already being posted.
  auto twice = post("/api/payroll/runs", "Admin", payroll("march-again"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 409);
  EXPECT_EQ(bodyOf(twice)["error"], kPayrollAlreadyPosted);

  // The request's gross of 61000 takes the place of the stored 50000. The run gets PAY-00043,
  // which shows that the refused March post used up no number.
  json april = payroll("april", "2026-04-01");
  april["gross"] = 61000;
  auto next = post("/api/payroll/runs", "HR", april);
  ASSERT_TRUE(next && next->status == 200) << (next ? next->body : "no answer");
  EXPECT_EQ(bodyOf(next)["run"]["runNo"], "PAY-00043");
  EXPECT_EQ(bodyOf(next)["run"]["gross"], 61000);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 2u);

  // The key "april" already belongs to a request with a gross of 61000. With 62000 the body
  // differs, so it is not answered as a retry.
  april["gross"] = 62000;
  auto reused = post("/api/payroll/runs", "HR", april);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 409) << "another request under a used key";
}

TEST_F(Payroll, TenPostsOfOneMonthAtOnceGiveOneRun) {
  std::vector<std::thread> devices;
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock.
  std::vector<int> statuses(10);
  for (std::size_t i = 0; i < statuses.size(); ++i)
    devices.emplace_back([&, i] {
      // Ten different keys, so none of the posts can be answered as a retry of another; only the
      // month itself makes them conflict.
      auto answer = post("/api/payroll/runs", "HR", payroll("device-" + std::to_string(i)));
      statuses[i] = answer ? answer->status : 0;
    });
  for (auto& device : devices) device.join();
  // The two counts add up to ten, so a request left without an answer, recorded as 0, would fail
  // one of them.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 9);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
  // The seeded run and the single new one.
  EXPECT_EQ(collection("tavoni:payrollRuns").first.size(), 2u);
  EXPECT_EQ(collection("tavoni:expenses").first.size(), 1u);
}

TEST_F(Payroll, PostsAreRefusedForAnInactiveEmployeeATillOrABadRequest) {
  // An empty key is sent as such, and the other two get an unusable gross below: text, and a
  // number under 0.
  json bad = payroll("bad-gross"), negative = payroll("negative"), noKey = payroll("");
  bad["gross"] = "lots";
  negative["gross"] = -5;
  // The bodies are plain data because no case depends on an earlier one. A null error means that
  // only the status is checked.
  struct Case { const char* name; std::string who; json body; int status; const char* error; };
  // Keys differ so that no case is answered from another's. "no salary" is refused because e-3 has
  // 0 stored and the request brings no gross. The other shop's admin has a valid session but names
  // "duka", hence 403 where a missing session gives 401.
  for (const auto& c : {Case{"an inactive employee", "HR", payroll("k1", "2026-03-01", "e-2"), 400, kChooseActiveEmployee},
                        Case{"no salary", "HR", payroll("k2", "2026-03-01", "e-3"), 400, kPayrollNeedsGross},
                        Case{"an unknown employee", "HR", payroll("k3", "2026-03-01", "e-404"), 400, nullptr},
                        Case{"no month", "HR", payroll("k4", "2026-13-01"), 400, nullptr},
                        Case{"not a first day", "HR", payroll("k5", "2026-03-15"), 400, nullptr},
                        Case{"a gross as text", "HR", bad, 400, nullptr},
                        Case{"a gross below 0", "HR", negative, 400, nullptr},
                        Case{"no key", "HR", noKey, 400, nullptr},
                        Case{"a cashier", "Cashier", payroll("k6"), 403, nullptr},
                        Case{"another shop's admin", "other Admin", payroll("k7"), 403, nullptr},
                        Case{"no session", "", payroll("k8"), 401, nullptr}}) {
    SCOPED_TRACE(c.name);
    auto answer = post("/api/payroll/runs", c.who, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (c.error) {
      EXPECT_EQ(bodyOf(answer)["error"], c.error);
    }
  }
  EXPECT_TRUE(collection("tavoni:journal").first.empty()) << "nothing was posted";
  // Only the run seeded before the start.
  EXPECT_EQ(collection("tavoni:payrollRuns").first.size(), 1u);
}

TEST_F(Payroll, NoChangeBatchMayAddARun) {
  // May has not been posted and PAY-00099 is unused, so neither a repeated month nor a taken
  // number explains the refusal.
  json run = {{"id", "forged"}, {"runNo", "PAY-00099"}, {"period", "2026-05-01"}, {"employeeId", "e-1"},
              {"status", "POSTED"}, {"net", 1}};
  // HR and Admin can both post payroll through its own endpoint, which makes them the roles most
  // likely to get a run through here.
  for (const char* who : {"Admin", "HR"}) {
    SCOPED_TRACE(who);
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", std::string("forge-") + who},
                                          {"changes", {{{"collection", "payrollRuns"}, {"id", "i:forged"}, {"op", "add"}, {"body", run}}}}});
    // The batch succeeds as a request; the refusal is reported for the change within it.
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    EXPECT_EQ(bodyOf(answer)["results"][0]["status"], "refused");
  }
  EXPECT_EQ(collection("tavoni:payrollRuns").first.size(), 1u);
}

}  // namespace
