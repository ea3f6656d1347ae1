// core/money.cpp: roundMoney (see core/money.h).
#include "core/money.h"

#include <cmath>

double roundMoney(double value) {
  double cents = value * 100;
  double lower = std::floor(cents);
  double rounded = cents - lower >= 0.5 ? lower + 1 : lower;
  // A value that is the nearest double to a half cent is that half cent, even
  // when the double lies just below it: round it up as its decimal reads.
  if (rounded == lower && (lower + 0.5) / 100 == value) rounded = lower + 1;
  // Adding zero turns -0 into 0, so nothing rounded to zero shows a minus sign.
  return rounded / 100 + 0.0;
}
