// core/money.h: the one rounding of money to cents. Amounts are stored as
// computed; wherever a rule rounds, it rounds here: ×100, halves up (towards
// plus infinity, so -1.005 gives -1.00), ÷100. Binary fractions are taken at
// the decimal value they stand for: 1.005 is stored as 1.00499999999999989…
// yet means a half cent, so it gives 1.01.
#pragma once

double roundMoney(double value);
