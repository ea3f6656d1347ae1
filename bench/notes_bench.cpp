// bench/notes_bench.cpp: the note dialog on a shop with 50,000 sale lines
// and 5,000 customers, through the page's own code on the native host:
// opening it (the sale invoices gathered once for the reference field) and
// typing one character into the reference (a filter of that list, at most
// 50 suggestions drawn). Prints medians over repeated runs.
#include <cstdio>

#include "accounting/notes_view.h"
#include "bench/large_shop.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

int main() {
  nativehost::reset();
  resetStateForTests();
  json& state = DB();
  state["sales"] = largeSales(50000);
  state["customers"] = json::array();
  for (int i = 1; i <= 5000; ++i) state["customers"].push_back({{"id", i}, {"name", "Customer " + std::to_string(i)}});
  session() = Session{"token", "books", "Accountant", ""};
  registerDialogActions();
  registerNoteActions();
  std::printf("Note dialog (50,000 sale lines, 5,000 customers)\n");
  std::printf("  open the dialog:       %8.3f ms\n", medianOf(5, [] {
                dispatchAction("click", "note-open", R"({"type":"CREDIT_NOTE"})", "{}");
                nativehost::runUntilIdle();
              }));
  std::printf("  type one character:    %8.3f ms\n", medianOf(20, [] {
                dispatchAction("input", "note-reference-typed", "{}", R"({"originalReference":"7"})");
                nativehost::runUntilIdle();
              }));
}
