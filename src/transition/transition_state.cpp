/*
 * Flattens the values one transition iteration hands to the next into a single vector and writes
 * them back. The constructor records pointers into the caller's PathState and TransitionPaths as
 * segments; packing, unpacking, floors and coordinates then walk them in that same order, so the
 * order of the add calls is the layout of x. Both objects must therefore outlive this one and keep
 * their arrays in place. Unpacking ends by recomputing values that depend on what it has just
 * written.
 */
#include "transition/transition_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "transition/firm_path.hpp"
#include "transition/government.hpp"
#include "transition/household_aggregates.hpp"

namespace olg {

const char* carried_name(Carried q) {
  switch (q) {
    case Carried::Capital: return "capital";
    case Carried::CapitalShare: return "portfolio share";
    case Carried::Hours: return "hours";
    case Carried::Savings: return "savings";
    case Carried::ConsumptionBase: return "consumption-tax base";
    case Carried::FloorTopUps: return "consumption-floor top-ups";
    case Carried::TaxRate: return "consumption-tax rate";
    case Carried::BequestFactor: return "bequest factor";
    case Carried::Debt: return "debt";
    case Carried::TotalAssets: return "assets";
    case Carried::FundAssets: break;
  }
  return "funds' assets";
}

void CarriedState::add(Carried q, double* data, std::size_t count, int first_period, bool table,
                       bool unit_interval) {
  if (omit_ && *omit_ == q) return;
  // Successive segments of one quantity share a single count, as the hours do with one segment per
  // period. Calls for the same quantity must therefore follow each other, or it would be listed
  // twice.
  if (held_.empty() || held_.back() != q) {
    held_.push_back(q);
    counts_.push_back(0);
  }
  counts_.back() += count;
  segments_.push_back({data, count, q, first_period, table, unit_interval});
  size_ += count;
}

CarriedState::CarriedState(const Model& m, TransitionKind kind, PathState& ps, TransitionPaths& args,
                           std::optional<Carried> omit)
    : m_(m), kind_(kind), ps_(ps), omit_(omit) {
  const Demography& d = m.demo;
  // Periods before a switch's reform keep the base path and are constants of the map, so they stay
  // out of x.
  const int t0 = kind == TransitionKind::Switch ? m.par.t_reform : 2;
  const int n_solved = kLastSolved - t0 + 1;
  auto path = [](Path& p, int first, int last) {
    return std::pair{&p(first), static_cast<std::size_t>(last - first + 1)};
  };

  {
    auto [p, n] = path(ps.k_path, t0, kLastSolved);
    add(Carried::Capital, p, n, t0, false);
  }
  // A switch forms k_share from capital and a_tot before the portfolio return reads it, so it
  // carries a_tot instead.
  if (kind != TransitionKind::Switch) {
    auto [p, n] = path(ps.k_share, 2, kLastSolved);
    add(Carried::CapitalShare, p, n, 2, false, /*unit_interval=*/true);
  }
  for (int t = t0; t <= kLastSolved; ++t) {
    const bool past = m.par.works_past_age && m.par.work_past_age(t) != 0.0;  // every age chooses its hours
    // With jbar(t) = 45 ages 1..44 work, giving 44 values; the count varies by period, hence one
    // segment for each.
    const int workers = past ? J : std::clamp(d.jbar(t) - 1, 0, J);
    if (workers > 0)
      add(Carried::Hours, args.l.period(t), static_cast<std::size_t>(workers), t, true, /*unit_interval=*/true);
  }
  // One segment spans all solved periods, which relies on the table storing them back to back, J
  // values each.
  add(Carried::Savings, ps.sv.period(t0), static_cast<std::size_t>(n_solved) * J, t0, true);
  {
    auto [p, n] = path(ps.cons_base, 1, T);
    add(Carried::ConsumptionBase, p, n, 1, false);
  }
  {
    auto [p, n] = path(ps.CM, t0, kLastSolved);
    add(Carried::FloorTopUps, p, n, t0, false);
  }
  if (m.run.financing == Financing::PublicDebt) {
    auto [p, n] = path(ps.tC_path, 2, m.par.debt_freeze_end);
    add(Carried::TaxRate, p, n, 2, false);
  }
  if (kind == TransitionKind::Baseline) {
    auto [p, n] = path(ps.bequest_factor, 2, T);
    add(Carried::BequestFactor, p, n, 2, false);
  } else {
    auto [p, n] = path(ps.debt_path, 1, T);
    add(Carried::Debt, p, n, 1, false);
  }
  if (kind == TransitionKind::Switch) {
    {
      auto [p, n] = path(ps.a_tot, 1, T);
      add(Carried::TotalAssets, p, n, 1, false);
    }
    if (m.scenario.funds_hold_capital) {
      auto [p, n] = path(ps.agg_pillarII, t0, T);
      add(Carried::FundAssets, p, n, t0, false);
    }
  }
}

// A quantity holding 0.5, -3 and 2 gets the floor 3 for all three values.
void CarriedState::residual_floors(const double* x, double* floor) const {
  // The quantities lie in x one after the other, in the order held.
  for (std::size_t count : counts_) {
    double scale = kResidualFloor;
    for (std::size_t i = 0; i < count; ++i) scale = std::max(scale, std::fabs(x[i]));
    std::fill(floor, floor + count, scale);
    x += count;
    floor += count;
  }
}

void CarriedState::coordinates(std::uint32_t* key) const {
  for (const Segment& s : segments_)
    for (std::size_t i = 0; i < s.count; ++i) {
      // In a table from period 14, i = J gives period 15, age 1.
      const int t = s.first_period + (s.table ? static_cast<int>(i) / J : static_cast<int>(i));
      const int j = s.table ? 1 + static_cast<int>(i) % J : 0;
      *key++ = coordinate_key(static_cast<int>(s.what), t, j);
    }
}

void CarriedState::pack(double* x) const {
  for (const Segment& s : segments_) {
    std::memcpy(x, s.data, s.count * sizeof(double));
    x += s.count;
  }
}

void CarriedState::unpack(const double* x) {
  for (const Segment& s : segments_) {
    if (s.unit_interval) {
      // The argument order matters for NaN: std::max keeps 0.0 when the comparison fails, so a NaN
      // is stored as 0.
      for (std::size_t i = 0; i < s.count; ++i) s.data[i] = std::min(1.0, std::max(0.0, x[i]));
    } else {
      std::memcpy(s.data, x, s.count * sizeof(double));
    }
    x += s.count;
  }
  // This must follow the loop, since it reads the savings, factors or capital just written.
  if (kind_ == TransitionKind::Baseline) {
    payg_bequests_from_factors(m_.demo, ps_);
  } else {
    // y = k^α as the iteration's last step leaves it (output_and_share_clamp without the clamp).
    capital_powers(m_.par, ps_);
    for (int t = 1; t <= T; ++t) ps_.y_path(t) = ps_.k_powers.k_alpha(t);
  }
}

}  // namespace olg
