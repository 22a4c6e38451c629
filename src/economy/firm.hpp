// The economics of one period, shared by the steady states and the transitions: the
// firm (Cobb–Douglas with labour-augmenting technology, all per effective labour unit),
// the returns households and funds earn, and what a net income is.  Each function is
// the formula on paper; the path loops of src/transition and the steady-state loops of
// src/steady call them period by period.
#pragma once

#include <cmath>

namespace olg::economy {

// y = k^α
inline double output(double k, double alpha) { return std::pow(k, alpha); }

// w = (1 − α)·y
inline double wage(double y, double alpha) { return (1.0 - alpha) * y; }

// r = α·k^(α−1) − depr, the return on capital net of depreciation, from k^(α−1)
inline double return_on_capital(double k_alpha_m1, double alpha, double depr) { return alpha * k_alpha_m1 - depr; }

// r_b = bond_ratio·r: the return on government bonds (before any premium on debt)
inline double bond_return(double bond_ratio, double r) { return bond_ratio * r; }

// r_p = x·r + (1 − x)·r_b: the return on a portfolio with the share x in capital
inline double portfolio_return(double x, double r, double r_b) { return x * r + (1.0 - x) * r_b; }

// R = 1 + (1 − τ_k)·r_p: the gross return after the capital-income tax
inline double gross_return_after_tax(double r_p, double tau_k) { return 1.0 + (1.0 - tau_k) * r_p; }

// (1 − τ_l)·x: an income after the labour-income tax (wages, pensions)
inline double after_labour_tax(double tau_l, double x) { return (1.0 - tau_l) * x; }

}  // namespace olg::economy
