/*
 * Runs arbitrary bytes through the configuration, number and lever readers and the planner, then
 * tests what they accept against properties that must hold. A RunError from the first reading of
 * an input counts as a refusal and is swallowed; a broken property leaves as std::logic_error,
 * which no handler here catches. The lever and plan entries share the range check of lever values
 * and silence warnings for the length of the call.
 */
#include "fuzz_entries.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include <algorithm>
#include <cmath>

#include "study/config_file.hpp"
#include "config/config_keys.hpp"
#include "model/error.hpp"
#include "model/levers.hpp"
#include "model/state.hpp"
#include "files/text_io.hpp"
#include "model/warnings.hpp"
#include "run/plan.hpp"

namespace olg::fuzz {

int config_reader(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    RunSettings run;
    bool accepted = true;
    try {
      apply_config_text(text, "fuzz.toml", run);
    } catch (const RunError&) {
      accepted = false;
    }
    if (accepted) {
      // The results are dropped: these two calls are made only to see that they survive any
      // accepted configuration.
      configuration_notes(run);
      config_json(run);
      // The printed configuration reads back to itself.
      const std::string printed = print_config(run);
      // Starts from default settings, not from a copy of run, so a setting missing from the
      // printed text cannot go unnoticed if it changes the second printing.
      RunSettings again;
      try {
        apply_config_text(printed, "printed.toml", again);
      } catch (const RunError& e) {
        throw std::logic_error(std::string("the printed configuration does not read back: ") + e.what());
      }
      if (print_config(again) != printed) throw std::logic_error("the printed configuration reads back otherwise");
    }
  }
  // The first lines as --set assignments, one at a time.
  RunSettings run;
  std::size_t begin = 0;
  // The <= gives empty text one turn with an empty assignment, as it does the end after a final
  // newline. For "a\nb" (size 3) begin goes 0, 2, 4 and the loop stops. Settings accumulate in
  // run, and a refused line does not stop the later ones.
  for (int k = 0; k < 8 && begin <= text.size(); ++k) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    try {
      apply_setting(text.substr(begin, end - begin), run);
    } catch (const RunError&) {
    }
    begin = end + 1;
  }
  return 0;
}

int number_reader(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  NumberReader in("fuzz.txt", text);
  in.expect(3);
  try {
    // Normally the reader's RunError ends this loop; the bound of size + 1 reads ends it even if
    // the reader never throws.
    for (long k = 0; k <= static_cast<long>(size); ++k) {
      const double v = in.next_real();
      (void)v;
      const std::string_view line = in.current_line();
      has_more_values(line);
      quote_escaped(line);
    }
  } catch (const RunError&) {
  }
  // Each line through the single-value parsers; a value read back from its fixed field.
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    parse_int(line);
    has_decimal_comma(line);
    if (const auto v = parse_real(line)) {
      char field[20];
      // The field has no room for a terminator, so its length is passed explicitly below. Only
      // readability is tested, not equality with the value.
      if (format_fixed20(*v, 10, field)) {
        const auto back = parse_real(std::string_view(field, 20));
        if (!back) throw std::logic_error("a fixed field does not read back as a number");
      }
    }
    begin = end + 1;
  }
  return 0;
}

namespace {

// Warnings kept but not printed while an input is tried (and cleared after it).
struct QuietWarnings {
  QuietWarnings() { print_warnings(false); }
  ~QuietWarnings() {
    // Emptied while printing is still off, so that nothing kept from this input reaches the next
    // one.
    take_warnings();
    print_warnings(true);
  }
};

// Every value of an accepted lever in its key's range.
void check_lever_values(const Lever& l, const ConfigKey& key) {
  if (!l.given) return;
  // A copy typed Real lets check_value judge each year's value as a single number; the caller's
  // key stays as it is.
  ConfigKey range = key;
  range.type = KeyType::Real;
  for (int t = 1; t <= T; ++t) {
    if (!std::isfinite(l(t)) || !check_value(range, KeyValue(l(t))).empty())
      throw std::logic_error(key.name + ": an accepted value is outside its range");
    // For example, 60.5 differs from its floor 60 and is reported, while 60.0 passes.
    if (key.whole && l(t) != std::floor(l(t)))
      throw std::logic_error("retirement_age: an accepted age is not whole years");
  }
}

}  // namespace

int lever_reader(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QuietWarnings quiet;
  ReformSpec r;
  r.name = "fuzz";
  r.year = 2020;
  for (const ConfigKey& key : reform_keys(r)) {
    if (!key.lever) continue;
    // Set by hand because check_lever_values returns at once for a lever that is not given.
    key.lever->given = true;
    key.lever->file = "fuzz.txt";
    try {
      read_lever_text(*key.lever, r.name, key, key.lever->file, text);
    } catch (const RunError&) {
      // A refusal concerns this key only: the same text may still suit the next lever, whose range
      // can differ.
      continue;
    }
    check_lever_values(*key.lever, key);
  }
  return 0;
}

namespace {

// The checked plan of an accepted configuration: every selected scenario once, each
// after what it needs; the levers in range.
void check_plan(RunSettings& run) {
  const std::vector<ScenarioConfig> plan = scenario_plan(run);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k)
      if (plan[k].id == plan[i].id) throw std::logic_error("a scenario is twice in the plan");
    // An empty id means no such need. The search covers only entries before i, so a scenario
    // naming itself fails too: with plan A, B and B's base "A", i = 1 looks at A alone.
    for (const std::string* need : {&plan[i].base, &plan[i].funds_from, &plan[i].reference})
      if (!need->empty() &&
          std::none_of(plan.begin(), plan.begin() + static_cast<long>(i),
                       [&](const ScenarioConfig& sc) { return sc.id == *need; }))
        throw std::logic_error("a scenario is planned before what it needs");
  }
  // Only this direction is tested: the plan may also hold scenarios that were not selected.
  for (const std::string& id : run.scenarios)
    if (std::none_of(plan.begin(), plan.end(), [&](const ScenarioConfig& sc) { return sc.id == id; }))
      throw std::logic_error("a selected scenario is not in the plan");
  for (ReformSpec& r : run.reforms) {
    for (const ConfigKey& key : reform_keys(r))
      if (key.lever) check_lever_values(*key.lever, key);
  }
}

}  // namespace

int study_plan(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QuietWarnings quiet;
  RunSettings run;
  bool accepted = true;
  try {
    apply_config_text(text, "fuzz.toml", run);
    // Inside the same try, so text that reads well but fails the checks as a whole is also a plain
    // refusal.
    check_configuration(run);
  } catch (const RunError&) {
    accepted = false;
  }
  if (accepted) {
    configuration_notes(run);
    check_plan(run);
    // The printed configuration passes the same checks.
    const std::string printed = print_config(run);
    RunSettings again;
    try {
      apply_config_text(printed, "printed.toml", again);
      check_configuration(again);
    } catch (const RunError& e) {
      throw std::logic_error(std::string("the printed configuration is refused: ") + e.what());
    }
  }
  return 0;
}

}  // namespace olg::fuzz
