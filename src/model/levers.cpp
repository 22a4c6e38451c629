#include "model/levers.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "model/calendar.hpp"
#include "config/config_keys.hpp"
#include "model/error.hpp"
#include "files/input_check.hpp"
#include "files/safe_files.hpp"
#include "files/text_io.hpp"

namespace olg {

std::optional<ScenarioConfig> find_scenario(const std::vector<ReformSpec>& reforms, const std::string& id,
                                            std::size_t before) {
  for (Scenario s : kBuiltinScenarios)
    if (scenario_config(s).id == id) return scenario_config(s);
  for (std::size_t i = 0; i < before && i < reforms.size(); ++i)
    if (reforms[i].name == id) {
      const std::optional<ScenarioConfig> base = find_scenario(reforms, reforms[i].base, i);
      if (!base) return std::nullopt;
      return reform_config(reforms[i], *base);
    }
  return std::nullopt;
}

void read_lever_text(Lever& l, const std::string& reform, const ConfigKey& key, const std::string& path,
                     std::string text) {
  ConfigKey range = key;
  range.type = KeyType::Real;
  NumberReader in(path, std::move(text));
  in.expect(T);
  ValueFileWarnings warnings;
  for (int t = 1; t <= T; ++t) {
    const double v = in.next_finite();
    const std::string problem = check_value(range, KeyValue(v));
    if (!problem.empty())
      throw IoError(in.path(), in.line(), fmt::format("{} {} {} (reform {})", key.name, v, problem,
                                                      quote_escaped(reform, 64)));
    if (key.whole && v != std::floor(v))
      throw IoError(in.path(), in.line(), fmt::format("{} {} must be whole years (reform {})", key.name, v,
                                                      quote_escaped(reform, 64)));
    l.path(t) = v;
    warnings.look(in);
  }
  warnings.finish(in, T);
}

void read_lever(Lever& l, const std::string& reform, const ConfigKey& key) {
  if (!l.given) return;
  if (l.file.empty()) {
    l.path.fill(l.value);
    return;
  }
  std::string text;
  try {
    text = read_regular_file(l.file, kMaxLeverBytes);
  } catch (const IoError& e) {
    std::string words = key.name;  // "funded contribution"
    for (char& ch : words)
      if (ch == '_') ch = ' ';
    std::error_code ec;
    const std::string full = std::filesystem::absolute(l.file, ec).lexically_normal().string();
    throw ConfigError(fmt::format("{}: the {} file of reform {} cannot be read: {}", shown_path(full), words,
                                  quote_escaped(reform, 64), e.reason()));
  }
  read_lever_text(l, reform, key, l.file, std::move(text));
}

namespace {

// The applications of the levers, each from the reform's first period a.tr on (the years
// before it keep the base's values).

// pens_index: the indexation of running pensions; the final steady state takes its last value.
void apply_pens_index(const LeverApplication& a) {
  const Lever& l = a.reform.pens_index;
  for (int t = a.tr; t <= T; ++t) a.p.pens_index_path(t) = l(t);
  a.p.pens_index = l(T);
}

// subaccount_share: the share of the funded contribution that reaches the funds.
void apply_subaccount_share(const LeverApplication& a) {
  const Lever& l = a.reform.subaccount_share;
  for (int t = a.tr; t <= T; ++t) a.s.ofe_factor(t) = 1.0 - l(t);
  a.s.ofe_factor_ss = a.s.ofe_factor(kLastSolved + 1);
}

// funded_contribution, pillar1_contribution, subaccount_extra and total_contribution
// together: the split of the contribution, as the law writes it.  In the reform's years:
// - the whole contribution is total_contribution where it is given; else the base's,
//   raised (lowered) by what pillar1_contribution adds to (takes from) pillar I;
// - pillar I takes pillar1_contribution, else its share of the base's whole contribution;
// - the funds take funded_contribution, else their share of what pillar I leaves, in the
//   base's proportions between the funds and the sub-account;
// - the sub-account the rest, plus the extra points on top.
// So pillar1_contribution alone raises pillar I and the whole contribution and leaves
// the sub-account and the funds as they were; a funded contribution alone moves money
// between the funds and the sub-account.  The funded contribution takes the 2011 law's
// formulas; a file of it sets the split of every year, as that law's file does (the years
// before the reform enter only through the contributions its transition recomputes).
// Throws RunError when a year's pillar I and funds take more than the whole contribution.
void apply_contribution_split(const LeverApplication& a) {
  const ReformSpec& r = a.reform;
  const Parameters& p = a.p;
  ContributionSplit& s = a.s;
  const int tr = a.tr;
  const Lever& fc = r.funded_contribution;
  const Lever& p1 = r.pillar1_contribution;
  const Lever& ex = r.subaccount_extra;
  const Lever& tot = r.total_contribution;
  const ContributionValues& law = a.run.values.contributions;
  const double statutory = law.statutory;
  const double statutory_f = static_cast<double>(static_cast<float>(law.statutory));
  const double c = p.contrib_rate;
  const int first = fc.given && !fc.file.empty() ? 1 : tr;
  for (int t = first; t <= T; ++t) {
    const bool own = t >= tr;  // the reform's own years
    const double extra_b = s.extra(t), added_b = s.total_added(t);
    if (own && ex.given) s.extra(t) = ex(t) / statutory * c;
    if (own && tot.given) s.total_added(t) = tot(t) / statutory * c - c;
    if (own && p1.given && !tot.given) s.total_added(t) = added_b + (p1(t) / statutory * c - s.tau_I(1, t));
    for (int j = 1; j <= J; ++j) {
      const double wc = static_cast<double>(p.contrib_weight(j, t)) * c;
      const double whole_b = wc + added_b, whole = wc + s.total_added(t);
      const double rest_b = s.tau_II(j, t) + (s.tau_Ia(j, t) - extra_b);  // the funds and the sub-account
      if (own && p1.given) s.tau_I(j, t) = p1(t) / statutory * c;
      else if (own && tot.given) s.tau_I(j, t) = s.tau_I(j, t) / whole_b * whole;
      if (fc.given) s.tau_II(j, t) = fc(t) / statutory_f * c;
      else if (own && tot.given) s.tau_II(j, t) = rest_b > 0 ? s.tau_II(j, t) / rest_b * (whole - s.tau_I(j, t)) : 0.0;
      s.tau_Ia(j, t) = wc + s.total_added(t) - s.tau_I(j, t) - s.tau_II(j, t) + s.extra(t);
      // (below zero by more than the rounding of the single-precision rate in tau_II)
      if (own && s.tau_Ia(j, t) < -1e-7 * c)
        throw RunError(fmt::format("reform {}: in {} pillar I ({:.6g}) and the funds ({:.6g}) take more than the whole "
                                   "contribution {:.6g} and the extra points {:.6g} (the sub-account would get {:.6g} "
                                   "of the gross wage)",
                                   quote_escaped(a.sc.name, 64), year_of_period(t), s.tau_I(j, t) / c * statutory,
                                   s.tau_II(j, t) / c * statutory, whole / c * statutory, s.extra(t) / c * statutory,
                                   s.tau_Ia(j, t) / c * statutory));
    }
  }
  // The final steady state.
  const double added_b = s.total_added_ss, tau_I_b = s.tau_I_ss;
  const double whole_b = c + added_b, rest_b = s.tau_II_ss + (s.tau_Ia_ss - s.extra_ss);
  if (ex.given) s.extra_ss = ex(T) / statutory * c;
  if (tot.given) s.total_added_ss = tot(T) / statutory * c - c;
  else if (p1.given) s.total_added_ss = added_b + (p1(T) / statutory * c - tau_I_b);
  const double whole = c + s.total_added_ss;
  if (p1.given) s.tau_I_ss = p1(T) / statutory * c;
  else if (tot.given) s.tau_I_ss = tau_I_b / whole_b * whole;
  if (fc.given) {
    s.tau_II_ss = fc(kLastSolved + 1) / statutory * c;
    if (!p1.given && !tot.given) {
      s.tau_Ia_ss = (law.funded - fc(T)) / statutory * c + s.extra_ss;  // the 2011 law's own formula
      return;
    }
  } else if (tot.given) {
    s.tau_II_ss = rest_b > 0 ? s.tau_II_ss / rest_b * (whole - s.tau_I_ss) : 0.0;
  }
  s.tau_Ia_ss = c + s.total_added_ss - s.tau_I_ss - s.tau_II_ss + s.extra_ss;
}

// pens_index_floor: the lowest real growth of a running pension in a year.
void apply_pens_index_floor(const LeverApplication& a) {
  const Lever& l = a.reform.pens_index_floor;
  for (int t = a.tr; t <= T; ++t) a.p.pens_index_floor(t) = l(t);
}

// A lever of a reform: a number in its range (a constant), or the name of a file of 381
// values; "" leaves it out (the base's).  apply lays it over the base (below).
// What a lever moves: the kernels' path it sets, and a value in its range that moves it.
struct LeverTarget {
  const char* path;
  double example;
};

ConfigKey lever(std::string name, Lever* field, KeyRange r, LeverApply apply, LeverTarget target,
                std::string comment) {
  ConfigKey k{std::move(name), KeyType::Lever, std::move(comment), r.lo, r.hi, r.lo_open, r.hi_open, {}, true, {}, {},
              false, field, apply, target.path, target.example};
  bind_lever(k, field);
  return k;
}

}  // namespace

void lever_keys(ReformSpec& r, std::vector<ConfigKey>& keys) {
  const char* per_year = "; a number, or a file of 381 values for 1999..2379 whose values before year are not used "
                         "(\"\": the base's)";
  keys.push_back(lever("funded_contribution", &r.funded_contribution, kShare, apply_contribution_split, {"tau_II", 0.05},
                       std::string("the funds' share of the gross wage, the rest of the statutory contribution to the "
                                   "pillar-I sub-account") + per_year));
  keys.push_back(lever("subaccount_share", &r.subaccount_share, kUnit, apply_subaccount_share, {"ofe_factor", 0.5},
                       std::string("share of the funded contribution kept by the pillar-I sub-account") + per_year));
  keys.push_back(lever("subaccount_extra", &r.subaccount_extra, kShare, apply_contribution_split, {"extra", 0.01},
                       std::string("points of the gross wage paid to the pillar-I sub-account on top (2013 law: 0.02 "
                                   "from 2015)") + per_year));
  keys.push_back(lever("pillar1_contribution", &r.pillar1_contribution, kShare, apply_contribution_split, {"tau_I", 0.10},
                       std::string("the pillar-I account's share of the gross wage (1999 law: 0.1222)") + per_year));
  keys.push_back(lever("pens_index", &r.pens_index, kUnit, apply_pens_index, {"pens_index_path", 0.5},
                       std::string("share of wage growth in the indexation of running pensions (0: prices only)") +
                           per_year));
  keys.push_back(lever("retirement_age", &r.retirement_age, {30, kMaxRetirementAge, false, false}, nullptr, {"jbar", 67},
                       std::string("whole years of age at which a cohort draws its first pension (the cohorts of older ages "
                                   "work no hours the year before, which the replacement rate divides by)") +
                           per_year));
  keys.back().whole = true;
  // The law as it is written: the whole contribution, the floor of indexation.
  keys.push_back(lever("total_contribution", &r.total_contribution, {0, 0.5, false, false}, apply_contribution_split,
                       {"total_added", 0.21},
                       std::string("the whole contribution (share of the gross wage), split by the base's proportions "
                                   "unless pillar1_contribution or funded_contribution say otherwise") + per_year));
  keys.push_back(lever("pens_index_floor", &r.pens_index_floor, {-0.5, 0.5, false, false}, apply_pens_index_floor,
                       {"pens_index_floor", 0.0},
                       std::string("lowest real growth of a running pension in a year (0: no fall in real terms)") +
                           per_year));
}

std::vector<NamedLever> levers_of(ReformSpec& r) {
  std::vector<ConfigKey> rows;
  lever_keys(r, rows);
  std::vector<NamedLever> out;
  for (const ConfigKey& k : rows) out.push_back({k.name, k.lever});
  return out;
}

bool retirement_path(const RunSettings& run, const ScenarioConfig& sc, const IntPath& input, IntPath& out) {
  if (!sc.reform) {
    out.assign(input);
    return false;
  }
  const std::optional<ScenarioConfig> base = find_scenario(run.reforms, sc.base, run.reforms.size());
  bool changed = base && retirement_path(run, *base, input, out);
  if (!base) out.assign(input);
  const ReformSpec& r = *sc.reform;
  if (!r.retirement_age.given) return changed;
  const int tr = period_of_year(r.year);
  const int start = out(tr), k = r.retirement_age_years_per_step;
  for (int t = tr; t <= T; ++t) {
    const int target = static_cast<int>(r.retirement_age(t)) - 19;
    int jb = target;
    if (k > 0) {
      const int steps = (t - tr) / k + 1;
      jb = start + std::clamp(target - start, -steps, steps);
    }
    out(t) = std::min(jb, out(t - 1) + 1);
  }
  return true;
}

void apply_levers(const RunSettings& run, const ScenarioConfig& sc, Parameters& p, ContributionSplit& s) {
  const ReformSpec& r = *sc.reform;
  const int tr = period_of_year(r.year);
  // The base's funds that hold capital keep doing so; the rule starts it in the year.
  if (p.t_funds_capital == 0 && r.funds_hold_capital) p.t_funds_capital = tr;
  p.t_reform = tr;
  if (r.move_bonds) p.t_bond_move = tr;  // else a base's move stands
  // The funds' whole balance, or a share of it, moves to pillar I in the year; the assets
  // handed over in the year retire debt or count as revenue.
  if (r.move_funds_assets > 0) {
    p.t_funds_move = tr;
    p.funds_move_share = r.move_funds_assets;
  }
  if (r.transfer_retires_debt && (r.move_funds_assets > 0 || r.move_bonds)) p.t_move_retires_debt = tr;
  if (r.pens_index_basis != "base")
    for (int t = tr; t <= T; ++t) p.pens_index_average(t) = r.pens_index_basis == "average_wage" ? 1.0 : 0.0;

  // Each given lever by its row's application, each application once (the rows bind to
  // a mutable reform for their setters; here they are only read).
  std::vector<ConfigKey> rows;
  lever_keys(const_cast<ReformSpec&>(r), rows);
  // Work past the pension age: the rule from the year on.
  if (r.work_after_pension_age_given) {
    for (int t = tr; t <= T; ++t) p.work_past_age(t) = r.work_after_pension_age ? 1.0 : 0.0;
    p.works_past_age = false;
    for (int t = 1; t <= T; ++t) p.works_past_age = p.works_past_age || p.work_past_age(t) != 0.0;
  }
  const LeverApplication a{run, sc, r, tr, p, s};
  std::vector<LeverApply> done;
  for (const ConfigKey& k : rows) {
    if (!k.lever->given || !k.apply) continue;
    if (std::find(done.begin(), done.end(), k.apply) != done.end()) continue;
    done.push_back(k.apply);
    k.apply(a);
  }
}

}  // namespace olg
