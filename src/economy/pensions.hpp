// The pensions of one period: how a balance is carried into the next year, how running
// pensions are indexed, and the phases of an account (paying in, the first pension, paying
// out).  The steady states call them on one cohort's life (src/steady/), the transitions
// on the rows of a period (transition/pension_accounts.cpp, pension_benefits.cpp).
#pragma once

namespace olg::economy {

// (1 + g)/γ: a balance valorised at g (or credited the return g), per effective labour unit of the next year
inline double carry_factor(double g, double gamma) { return (1.0 + g) / gamma; }

// ((x − 1)·pens_index + 1)/γ: the indexation of running pensions with the growth x of the
// wage bill (in a steady state x = γ), pens_index the weight of wages in it
inline double indexation_factor(double wage_bill_growth, double pens_index, double gamma) {
  return ((wage_bill_growth - 1.0) * pens_index + 1.0) / gamma;
}

// Paying in: the balance carried in (with the survivor factor s, the balances of the dead
// shared among the survivors) plus this year's contribution
inline double balance_paying_in(double before, double carry, double s, double contribution) {
  return before * carry * s + contribution;
}

// Paying out: the balance carried in less this year's pension
inline double balance_paying_out(double before, double carry, double s, double pension) {
  return before * carry * s - pension;
}

// The age whose net labour income a replacement rate of first pensions at age jb divides
// by: the age before jb, or, where that age chooses no hours at a positive wage (as the
// oldest workers may when pensions are large and leisure weighs much), the oldest younger
// age that works.  An age without a wage (no productivity) stands, leaving the rate
// undefined.  wage(j) and hours(j) read age j (1-based).
template <class Wage, class Hours>
int replacement_base_age(int jb, Wage wage, Hours hours) {
  int j = jb - 1;
  while (j > 1 && wage(j) > 0.0 && !(hours(j) > 0.0)) --j;
  return j;
}

}  // namespace olg::economy
