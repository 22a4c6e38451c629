#include "model/levers.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "model/calendar.hpp"
#include "model/config_keys.hpp"
#include "model/error.hpp"
#include "model/input_check.hpp"
#include "model/safe_files.hpp"
#include "model/text_io.hpp"

namespace olg {

std::optional<ScenarioConfig> find_scenario(const std::vector<ReformSpec>& reforms, const std::string& id,
                                            std::size_t before) {
  const Scenario builtins[] = {Scenario::Baseline, Scenario::Reform1999, Scenario::Reform2011, Scenario::Reform2013};
  for (Scenario s : builtins)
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

std::vector<NamedLever> levers_of(ReformSpec& r) {
  std::vector<NamedLever> out;
  for (const ConfigKey& k : reform_keys(r))
    if (k.lever) out.push_back({k.name, k.lever});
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

  ReformSpec& rows = const_cast<ReformSpec&>(r);  // the key table binds to a mutable reform; only read here
  const LeverApplication a{run, sc, r, tr, p, s};
  std::vector<LeverApply> done;
  for (const ConfigKey& k : reform_keys(rows)) {
    if (!k.lever || !k.lever->given || !k.apply) continue;
    if (std::find(done.begin(), done.end(), k.apply) != done.end()) continue;
    done.push_back(k.apply);
    k.apply(a);
  }
}

void apply_pens_index(const LeverApplication& a) {
  const Lever& l = a.reform.pens_index;
  for (int t = a.tr; t <= T; ++t) a.p.pens_index_path(t) = l(t);
  a.p.pens_index = l(T);
}

void apply_subaccount_share(const LeverApplication& a) {
  const Lever& l = a.reform.subaccount_share;
  for (int t = a.tr; t <= T; ++t) a.s.ofe_factor(t) = 1.0 - l(t);
  a.s.ofe_factor_ss = a.s.ofe_factor(kLastSolved + 1);
}

// Pillar I, the funds and the sub-account the rest of the statutory contribution, plus
// the extra points on top.  The funded contribution takes the 2011 law's formulas; a file
// of it sets the split of every year, as that law's file does (the years before the
// reform enter only through the contributions its transition recomputes for them).
void apply_contribution_split(const LeverApplication& a) {
  const ReformSpec& r = a.reform;
  const Parameters& p = a.p;
  ContributionSplit& s = a.s;
  const int tr = a.tr;
  const Lever& fc = r.funded_contribution;
  const Lever& p1 = r.pillar1_contribution;
  const Lever& ex = r.subaccount_extra;
  const ContributionValues& law = a.run.values.contributions;
  const double statutory = law.statutory;
  const double statutory_f = static_cast<double>(static_cast<float>(law.statutory));
  const double c = p.contrib_rate;
  const int first = fc.given && !fc.file.empty() ? 1 : tr;
  for (int t = first; t <= T; ++t) {
    const bool own = t >= tr;  // the reform's own years
    if (own && ex.given) s.extra(t) = ex(t) / statutory * c;
    for (int j = 1; j <= J; ++j) {
      if (own && p1.given) s.tau_I(j, t) = p1(t) / statutory * c;
      if (fc.given) s.tau_II(j, t) = fc(t) / statutory_f * c;
      s.tau_Ia(j, t) = static_cast<double>(p.contrib_weight(j, t)) * c - s.tau_I(j, t) - s.tau_II(j, t) + s.extra(t);
      // (below zero by more than the rounding of the single-precision rate in tau_II)
      if (own && s.tau_Ia(j, t) < -1e-7 * c)
        throw RunError(fmt::format("{}: in {} pillar I and the funds take more than the statutory contribution "
                                   "(the sub-account would get {:.6g} of the gross wage)",
                                   a.sc.name, year_of_period(t), s.tau_Ia(j, t) / c * statutory));
    }
  }
  // The final steady state.
  if (ex.given) s.extra_ss = ex(T) / statutory * c;
  if (p1.given) s.tau_I_ss = p1(T) / statutory * c;
  if (fc.given) {
    s.tau_II_ss = fc(kLastSolved + 1) / statutory * c;
    s.tau_Ia_ss = (p1.given ? (law.statutory - p1(T) - fc(T)) : (law.funded - fc(T))) / statutory * c + s.extra_ss;
  } else {
    s.tau_Ia_ss = c - s.tau_I_ss - s.tau_II_ss + s.extra_ss;
  }
}

}  // namespace olg
