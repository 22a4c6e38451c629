// The bequests of one period: what those who die leave.  Savings earn the after-tax
// return R and the balances of the funds (bequeathed by members who die before
// retirement) the funds' return; the survivors of the cohort receive the estate.  The
// steady states call it on one cohort's life (src/steady/), the transitions on a period's
// rows (transition/household_aggregates.cpp), each with the deaths and the growth
// factor in its own form (a transition divides by γ·Lg once per period).
#pragma once

namespace olg::economy {

// R·s + R_f·a: the estate of one who dies with savings s and a fund balance a
inline double estate(double R, double savings, double R_fund, double fund_balance) {
  return R * savings + R_fund * fund_balance;
}

}  // namespace olg::economy
