/*
 * Turns the user's selection into an ordered list of scenarios to solve. known_scenarios() builds
 * the full list, resolving each reform against what stands before it. scenario_plan() then marks
 * the selected entries with everything they need, and places them one by one as their needs are
 * met. Both steps take the dependencies from needs() and identify a scenario by its position in
 * that list, which must not change meanwhile.
 */
#include "run/plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/levers.hpp"

namespace olg {

std::vector<ScenarioConfig> known_scenarios(const RunSettings& run) {
  std::vector<ScenarioConfig> all;
  for (Scenario s : kBuiltinScenarios)
    all.push_back(scenario_config(s));
  for (std::size_t i = 0; i < run.reforms.size(); ++i) {
    const ReformSpec& r = run.reforms[i];
    // A reform starts from a built-in scenario or from a reform written before it.
    const std::optional<ScenarioConfig> base = find_scenario(run.reforms, r.base, i);
    if (!base) {
      // The lookup has already failed; this scan only chooses the message. Starting at i, it stops
      // at once if the reform names itself, further on if the base is declared later, and at the
      // end if no such reform follows.
      std::size_t k = i;
      while (k < run.reforms.size() && run.reforms[k].name != r.base) ++k;
      if (k == i) throw ConfigError(fmt::format("reform \"{}\": starts from itself (base = \"{}\")", r.name, r.base));
      if (k < run.reforms.size())
        throw ConfigError(fmt::format("reform \"{}\": its base \"{}\" is declared after it; write the base's "
                                      "[[reform]] first", r.name, r.base));
      throw ConfigError(fmt::format("reform \"{}\": its base \"{}\" is not a known scenario (the built-in "
                                    "reform_1999, reform_2011, reform_2013, or an earlier [[reform]])", r.name, r.base));
    }
    if (base->kind == TransitionKind::Baseline)
      throw ConfigError(fmt::format("reform \"{}\": cannot start from the baseline (a reform starts from the 1999 "
                                    "reform, a later built-in reform or another [[reform]])", r.name));
    all.push_back(reform_config(r, *base));
  }
  return all;
}

namespace {

// What a scenario needs solved before it.
std::vector<std::string> needs(const ScenarioConfig& sc) {
  // Empty ids mean no such need, and repeats are dropped: a base and a reference that are both
  // "reform_1999" give baseline, reform_1999.
  std::vector<std::string> out;
  if (sc.id != "baseline") out.emplace_back("baseline");
  for (const std::string* s : {&sc.base, &sc.funds_from, &sc.reference})
    if (!s->empty() && std::find(out.begin(), out.end(), *s) == out.end()) out.push_back(*s);
  return out;
}

}  // namespace

std::vector<ScenarioConfig> scenario_plan(const RunSettings& run, std::vector<std::string>* added) {
  const std::vector<ScenarioConfig> all = known_scenarios(run);
  auto find = [&](const std::string& id) -> const ScenarioConfig* {
    for (const ScenarioConfig& sc : all)
      if (sc.id == id) return &sc;
    return nullptr;
  };
  auto selected = [&](const std::string& id) {
    return run.scenarios.empty() || std::find(run.scenarios.begin(), run.scenarios.end(), id) != run.scenarios.end();
  };

  // The selected scenarios and, transitively, what they need.
  std::vector<bool> wanted(all.size(), false);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (selected(all[i].id)) stack.push_back(i);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    // A scenario can be pushed several times but is expanded once, so the walk ends even when the
    // needs form a cycle.
    if (wanted[i]) continue;
    wanted[i] = true;
    for (const std::string& id : needs(all[i])) {
      const ScenarioConfig* n = find(id);
      if (!n) throw ConfigError(fmt::format("scenario \"{}\" starts from or is compared with \"{}\", which is not "
                                            "a known scenario", all[i].id, id));
      stack.push_back(static_cast<std::size_t>(n - all.data()));
    }
  }

  // Each after what it needs, otherwise in the order of the list.
  std::vector<ScenarioConfig> plan;
  std::vector<bool> placed(all.size(), false);
  // find() cannot return null here: the walk above has looked up every need of every wanted
  // scenario and thrown on an unknown one.
  auto is_placed = [&](const std::string& id) { return placed[static_cast<std::size_t>(find(id) - all.data())]; };
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!wanted[i] || placed[i]) continue;
      const std::vector<std::string> n = needs(all[i]);
      if (!std::all_of(n.begin(), n.end(), is_placed)) continue;
      placed[i] = progress = true;
      plan.push_back(all[i]);
      if (added && !selected(all[i].id)) added->push_back(all[i].id);
      // With A, B, C, D in the list and B needing C, the plan is A, C, B, D; without the restart D
      // would come before B.
      break;  // start again from the top: the list's order wherever the needs allow
    }
  }
  // The loop stops after a full pass that places nothing, so a wanted scenario still unplaced is
  // on a cycle or waits for one.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (wanted[i] && !placed[i])
      throw ConfigError(fmt::format("scenario \"{}\" needs itself (through {}): its bases form a cycle", all[i].id,
                                    fmt::join(needs(all[i]), ", ")));
  return plan;
}

bool plan_has_classic_table(const std::vector<ScenarioConfig>& plan) {
  int n = 0;
  for (const ScenarioConfig& sc : plan) n += sc.in_classic_table ? 1 : 0;
  // The count suffices because scenario_plan() places each entry of its list at most once.
  return n == 4;
}

}  // namespace olg
