// people/payroll_rules.cpp: the default rule versions. Rates are fractions;
// PAYE bands are on cumulative monthly taxable pay, the last one open-ended.
#include "people/payroll_rules.h"

json defaultPayrollRules() {
  json bands = json::array({
      {{"upTo", 24000}, {"rate", 0.10}},
      {{"upTo", 32333}, {"rate", 0.25}},
      {{"upTo", 500000}, {"rate", 0.30}},
      {{"upTo", 800000}, {"rate", 0.325}},
      {{"upTo", nullptr}, {"rate", 0.35}},
  });
  return json::array({
      {{"id", "PAYE-2023-07-01"}, {"code", "PAYE"}, {"label", "PAYE"}, {"effectiveFrom", "2023-07-01"},
       {"employeeRate", 0}, {"employerRate", 0}, {"personalRelief", 2400},
       {"payeTaxDeductibleCodes", {"NSSF", "SHA", "AHL"}}, {"bands", bands},
       {"sourceUrl", "https://www.kra.go.ke/individual/filing-paying/types-of-taxes/paye"},
       {"sourceLabel", "KRA PAYE page"}},
      {{"id", "NSSF-2026-02-01"}, {"code", "NSSF"}, {"label", "NSSF"}, {"effectiveFrom", "2026-02-01"},
       {"employeeRate", 0.06}, {"employerRate", 0.06}, {"lowerLimit", 9000}, {"upperLimit", 108000},
       {"capEmployee", 6480}, {"capEmployer", 6480}, {"sourceUrl", "https://www.nssf.or.ke/"},
       {"sourceLabel", "NSSF Year 4 (2026) notice"}},
      {{"id", "SHA-2024-03-08"}, {"code", "SHA"}, {"label", "SHA / SHIF"}, {"effectiveFrom", "2024-03-08"},
       {"employeeRate", 0.0275}, {"employerRate", 0}, {"sourceUrl", "https://new.kenyalaw.org/"},
       {"sourceLabel", "Social Health Insurance Regulations"}},
      {{"id", "AHL-2024-03-19"}, {"code", "AHL"}, {"label", "Affordable Housing Levy"},
       {"effectiveFrom", "2024-03-19"}, {"employeeRate", 0.015}, {"employerRate", 0.015},
       {"sourceUrl", "https://www.kra.go.ke/"}, {"sourceLabel", "KRA Affordable Housing Levy notice"}},
  });
}
