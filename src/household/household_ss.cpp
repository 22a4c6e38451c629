#include "household/household_ss.hpp"

#include <algorithm>

namespace olg {

void expenditure_factors(const Profile& pi, int jbar, double beta, double delta, double phi, Profile& X) {
  // e(i): spending per unit of consumption expenditure; a worker also buys leisure.
  double e[J];
  for (int i = 0; i < J; ++i) e[i] = (i + 1 < jbar) ? 1.0 / phi : 1.0;
  const double* p = pi.data();
  double* x = X.data();
  // Plain sum over the remaining life (once per solve); delta^m as a running product.
  for (int i = 0; i < J; ++i) {
    double sum = e[i];
    double dm = 1.0;
    for (int k = i + 1; k < J; ++k) {
      dm *= delta;
      sum += beta * dm * (p[k] / p[i]) * e[k];
    }
    x[i] = sum;
  }
}

void inverse_factors(const Profile& X, Profile& inv_X) {
  for (int i = 0; i < J; ++i) inv_X.data()[i] = 1.0 / X.data()[i];
}

double plan_household_ss(const PlanScalars& s, const Profile& w_net, const Profile& pinc, const Profile& recv,
                         const Profile& inv_X, const Profile& N, Profile& c, Profile& l, Profile& sv) {
  const double* wn = w_net.data();
  const double* pn = pinc.data();
  const double* rv = recv.data();
  const double* ix = inv_X.data();
  const double* n = N.data();
  double* cc = c.data();
  double* ll = l.data();
  double* ss = sv.data();
  const int retire = std::clamp(s.jbar - 1, 0, J);            // ages from jbar draw a pension
  const int workers = s.work_past_age ? J : retire;             // ages 1..jbar-1 work (every age, past it)

  // Income other than wages, and the hours coefficient (1 - phi)/(phi*w_net) of each
  // worker: independent of one another, so they stay off the age-to-age chain below.
  double other[J], hk[J];
  const double leisure = (1.0 - s.phi) / s.phi;
  for (int i = 0; i < J; ++i) other[i] = pn[i] - s.upsilon + rv[i];
  for (int i = 0; i < workers; ++i) hk[i] = leisure / wn[i];

  // Human wealth HW(j) = sum_{m>=0} (gamma/R)^m*(inc(j+m) - upsilon + recv(j+m)), by the
  // equivalent backward recursion HW(j) = inc(j) - upsilon + recv(j) + (gamma/R)*HW(j+1).
  double hw[J + 1];
  hw[J] = 0.0;
  const double q = s.gamma / s.R;
  for (int i = J - 1; i >= workers; --i) hw[i] = other[i] + q * hw[i + 1];
  for (int i = workers - 1; i >= retire; --i) hw[i] = (wn[i] + other[i]) + q * hw[i + 1];  // working pensioners
  for (int i = std::min(workers, retire) - 1; i >= 0; --i) hw[i] = (wn[i] - s.upsilon + rv[i]) + q * hw[i + 1];

  // Age by age: the assets carried in link each age to the one before, so the chain
  // is kept short (one factor R/gamma, multiplications by 1/X and the hours coefficient).
  const double Rg = s.R / s.gamma;
  double CM = 0.0;
  double carried = 0.0;  // R*sv(j-1)/gamma; age 1 holds no assets
  for (int i = 0; i < J; ++i) {
    // c(j) = (R*sv(j-1)/gamma + HW(j))/X(j), floored at c_min from age 2 on.
    double cj = (carried + hw[i]) * ix[i];
    if (i > 0 && s.c_min > cj) {
      CM += (s.c_min - cj) * n[i] / s.L;
      cj = s.c_min;
    }
    // Cobb-Douglas split of a worker's spending: l = 1 - (1 - phi)*c/(phi*w_net), at least 0.
    const double lj = i < workers ? std::max(0.0, 1.0 - cj * hk[i]) : 0.0;
    const double svj = (carried + other[i]) + wn[i] * lj - cj;
    cc[i] = cj;
    ll[i] = lj;
    ss[i] = svj;
    carried = Rg * svj;
  }
  return CM;
}

void receive_bequests_cohort(const Profile& bequest_left, const Profile& N, double damp, Profile& recv) {
  const double* b = bequest_left.data();
  const double* n = N.data();
  double* r = recv.data();
  r[0] = 0.0;
  for (int i = 1; i < J; ++i) r[i] = damp * r[i] + (1.0 - damp) * b[i - 1] / n[i];
}

}  // namespace olg
