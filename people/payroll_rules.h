// people/payroll_rules.h: the effective-dated statutory rule versions (PAYE,
// NSSF, SHA/SHIF, AHL) kept in the `payrollRules` collection, and the
// defaults a shop starts with.
#pragma once

#include "core/json.h"

// The four default rule versions, a fresh list each call.
json defaultPayrollRules();
