// The steady-state life-cycle plan: every cohort faces the same prices, taxes and
// transfers at the same age, so one plan per age describes all households.
// Period utility phi*log(c) + (1 - phi)*log(1 - l), discount delta per year,
// present bias beta on every future year, survival pi.  Each age re-plans from
// its current assets and spends the fraction 1/X(j) of its total wealth.
// Stateless: the caller owns every profile.
#pragma once

#include "model/dimensions.hpp"

namespace olg {

// X(j) = e(j) + sum_{m=1}^{80-j} beta*delta^m*(pi(j+m)/pi(j))*e(j+m),
// e(i) = 1/phi for workers (i < jbar), 1 for retirees.
void expenditure_factors(const Profile& pi, int jbar, double beta, double delta, double phi, Profile& X);

// inv_X(j) = 1/X(j): the plan multiplies by it (once per solve, not once per iteration).
void inverse_factors(const Profile& X, Profile& inv_X);

// The scalars of one plan.
struct PlanScalars {
  double R = 1;        // after-tax gross return factor
  double gamma = 1;    // technology growth: assets carried into the next age are divided by gamma
  double upsilon = 0;  // lump-sum tax per person
  double L = 1;        // effective labour (scales the consumption top-up)
  int jbar = J + 1;    // first retirement age
  double phi = 0.5;    // consumption weight
  double c_min = 0;    // consumption floor of ages 2..80
  // Those at or past jbar may work, at the wage of their age, while drawing their pension:
  // every age chooses its hours (and expenditure_factors is given jbar = J + 1).
  bool work_past_age = false;
};

// Consumption expenditure c (tax included), hours l and end-of-age assets sv for
// ages 1..80, given the inverse expenditure factors inv_X = 1/X.  Returns CM, what the
// government pays per effective labour unit to lift consumption of ages 2..80 to c_min.
double plan_household_ss(const PlanScalars& s, const Profile& w_net, const Profile& pinc, const Profile& recv,
                         const Profile& inv_X, const Profile& N, Profile& c, Profile& l, Profile& sv);

// Bequests of those who die at age j go to the survivors of the same cohort:
// recv(1) = 0; recv(j) := damp*recv(j) + (1 - damp)*bequest_left(j-1)/N(j).
void receive_bequests_cohort(const Profile& bequest_left, const Profile& N, double damp, Profile& recv);

}  // namespace olg
