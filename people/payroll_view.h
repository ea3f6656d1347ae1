// people/payroll_view.h: the HR tab's payroll sub-views. "Payroll" previews
// one employee's month and posts it; "Payslips & exports" prints payslips
// and downloads the statutory review workbooks of a month; "Statutory
// ledgers" shows each payroll liability's running balance.
//
// Posting is a server command (POST /api/payroll/runs) for every role that
// writes the HR collections: the server computes the figures again from the
// stored employee and rules, draws the PAY- number and stores the run, its
// entry and its expense together, so no two devices post one month twice.
// The page takes the records it answers into its state; without the server
// it posts nothing. The preview and the checks before sending are the
// server's own pure code (people/payroll_posting.h), so a refusal usually
// needs no round trip.
#pragma once

#include <string>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/json.h"
#include "core/workspace.h"
#include "people/employees_view.h"

std::vector<TitledCard> renderPayrollView(const json& state, const PeopleScreen& screen);
std::vector<TitledCard> renderHrExports(const json& state, const PeopleScreen& screen);
std::vector<TitledCard> renderPayrollLedgers(const json& state, const PeopleScreen& screen);

// The printable payslip of `run`; `employee` is null when the employee is
// gone (the run's name is shown then).
std::string payrollPayslipHtml(const json& run, const json* employee, const json& settings);

// Shows the calculation of the Payroll form's values under the form.
Task<void> previewPayrollEntry(json form);
// Checks the form's posting, asks for confirmation and sends it to the
// shop server; its records come back into the state.
Task<void> postPayrollEntry(json form);
// Downloads the export `kind` ("PAYE", "NSSF" or "SHA") of `month`
// (YYYY-MM; the current month when empty) as a workbook, or as CSV text
// when the workbook writer cannot be had.
Task<void> downloadHrWorkbook(std::string kind, std::string month);
// Prints the payslip of the run `runId`.
Task<void> printPayrollPayslip(std::string runId);

// Registers the sub-views' actions; called with the HR tab's.
void registerPayrollActions();
