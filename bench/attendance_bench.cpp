// bench/attendance_bench.cpp: marking one attendance row in a shop that
// holds 50,000 (200 employees over 250 days), through the page's own code on
// the native host against a shop server that accepts every change: the
// drawing of the Attendance sub-view, and one "Save attendance" (its time
// with the redraw, and the bytes it sends). Neither should grow with the
// rows held: the recent list takes the last 40 rows, and a save sends the
// new row only. Prints medians over repeated runs.
#include <cstdio>

#include "bench/large_shop.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "people/employees_view.h"
#include "platform/native/native_host.h"

namespace {

std::size_t bytesSent = 0;

host::HttpResponse acceptEverything(const host::HttpRequest& request) {
  bytesSent += request.body.size();
  if (request.method != "POST" || !request.url.starts_with("/api/sync")) return {200, "{}"};
  json batch = parseJson(request.body), results = json::array();
  static std::int64_t seq = 1;
  for (const json& change : batch["changes"])
    results.push_back({{"collection", change["collection"]}, {"id", change["id"]}, {"status", "applied"}, {"seq", ++seq}});
  return {200, json{{"ok", true}, {"results", results}}.dump()};
}

}  // namespace

int main() {
  nativehost::reset();
  nativehost::setPageAddress("http://h/?shop=bench");
  resolveLaunch();
  resetStateForTests();
  session() = Session{"token", "hr", "HR", ""};
  nativehost::setHttpHandler(acceptEverything);
  registerDialogActions();
  registerPeopleActions();

  json& employees = DB()["employees"];
  json& attendance = DB()["attendance"];
  employees = json::array();
  attendance = json::array();
  for (int e = 0; e < 200; ++e)
    employees.push_back({{"id", "e-" + std::to_string(e)}, {"employeeNo", "EMP-" + std::to_string(10000 + e)},
                         {"name", "Employee " + std::to_string(e)}});
  for (int day = 0; day < 250; ++day)
    for (int e = 0; e < 200; ++e)
      attendance.push_back({{"id", "a-" + std::to_string(day) + "-" + std::to_string(e)}, {"employeeId", "e-" + std::to_string(e)},
                            {"employeeName", "Employee " + std::to_string(e)}, {"date", "2026-03-" + std::to_string(day)},
                            {"status", "PRESENT"}, {"hours", 8}, {"notes", ""}, {"createdAt", "2026-03-01T09:00:00.000Z"},
                            {"createdBy", "hr"}});
  std::printf("Attendance (%zu rows held, %zu employees)\n", attendance.size(), employees.size());

  peopleScreen().subview = "attendance";
  double drawing = medianOf(7, [] { renderPeople(); });
  std::printf("  drawing the sub-view:       %8.3f ms (markup %zu KB)\n", drawing,
              nativehost::html("view-people").size() / 1024);

  json form = {{"employeeId", "e-7"}, {"status", "PRESENT"}, {"hours", "8"}, {"date", "2026-12-01"}};
  std::size_t runs = 0;
  double marking = medianOf(7, [&] {
    bytesSent = 0;
    ++runs;
    dispatchAction("submit", "attendance-save", "{}", form.dump());
    nativehost::runUntilIdle();
    closeModal();
  });
  std::printf("  marking one row (and redraw): %6.3f ms, %zu bytes sent\n", marking, bytesSent);
  std::printf("  rows held after %zu marks:  %zu\n", runs, attendance.size());
  return 0;
}
