// people/payroll_exports.h: what the posted payroll runs give the HR tab's
// "Payslips & exports" and "Statutory ledgers": the statutory review
// exports (PAYE, NSSF, SHA) of one month, as workbook sheets or CSV text,
// and the running balance of each payroll liability. Pure, over the runs
// (people/payroll_posting.h) and the employees; each costs one pass over
// the runs, employees being looked up by id in a map.
//
// Exports are review workbooks, not filings: nothing here is sent anywhere.
// The ledgers come from the runs, not the journal, and no remittance
// reduces them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

enum class HrExportKind { Paye, Nssf, Sha };

// "PAYE", "NSSF" or "SHA"; nothing for any other text.
std::optional<HrExportKind> hrExportKindOf(std::string_view name);
std::string hrExportKindName(HrExportKind kind);

// An export's columns and its rows, one per POSTED run of the month in list
// order. Amounts are numbers; every other cell is text, empty when missing.
struct HrExportRows {
  std::vector<std::string> header;
  std::vector<std::vector<json>> rows;
};

// The export of `kind` for `month` (YYYY-MM). The employee's details come
// from `employees` (the run's name when the employee is gone); NSSF splits
// the name at blanks into the surname (the last word) and the other names.
HrExportRows payrollExportRows(HrExportKind kind, std::string_view month, const json& runs, const json& employees,
                               const json& settings);

// "tavoni-hr-{kind in lower case}-{month}.{extension}".
std::string hrExportFileName(HrExportKind kind, std::string_view month, std::string_view extension);

// The CSV text: the header's names joined by commas, then one line per row
// with every value quoted (core/csv.h), lines joined by line feeds.
std::string hrExportCsv(const HrExportRows& rows);

// The workbook's sheets as host::downloadWorkbook takes them: the rows under
// "PAYE", "SF24" or "SHA", then "README" with the export's type, month,
// status, caveat and the authority's address.
json hrWorkbookSheets(HrExportKind kind, std::string_view month, const HrExportRows& rows);

struct PayrollLedgerRow {
  std::string period;  // YYYY-MM
  std::string employee;
  double accrued = 0;
  double balance = 0;  // the running sum, to cents after each row
  std::string journal;
};
struct PayrollLedger {
  std::string code, label;
  std::vector<PayrollLedgerRow> rows;
};

// The five liabilities in order (2010 PAYE, 2020 SHA, 2030 NSSF employee
// and employer, 2040 AHL employee and employer, 2050 net wages), each over
// the POSTED runs by period and then by posting time, ascending.
std::vector<PayrollLedger> payrollLedgers(const json& runs);
