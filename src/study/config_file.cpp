#include "study/config_file.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "model/config_keys.hpp"
#include "model/levers.hpp"
#include "run/plan.hpp"
#include "model/text_io.hpp"

namespace olg {

namespace {

namespace fs = std::filesystem;

// Where a value came from, for messages: "file:line:column" or "--set a=b".
std::string place(const std::string& file, const toml::source_region& r) {
  return fmt::format("{}:{}:{}", file, r.begin.line, r.begin.column);
}

// The configuration value of a TOML node; nullopt for a table, a date or a mixed array.
std::optional<KeyValue> value_of(const toml::node& n) {
  if (auto v = n.as_floating_point()) return KeyValue(v->get());
  if (auto v = n.as_integer()) return KeyValue(static_cast<long long>(v->get()));
  if (auto v = n.as_boolean()) return KeyValue(v->get());
  if (auto v = n.as_string()) return KeyValue(v->get());
  if (auto a = n.as_array()) {
    std::vector<std::string> items;
    for (const toml::node& e : *a) {
      auto s = e.as_string();
      if (!s) return std::nullopt;
      items.push_back(s->get());
    }
    return KeyValue(items);
  }
  return std::nullopt;
}

// Sets key `name` from value v, or throws naming `where`; `table` prefixes the key in
// messages ("reform." for the keys of a [[reform]]).  A file beside the configuration
// is taken from the folder of `file`.
void assign(std::vector<ConfigKey>& keys, const std::string& name, const std::optional<KeyValue>& v,
            const std::string& where, const std::string& table = "", const std::string& file = "") {
  auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == name; });
  if (it == keys.end()) {
    const std::string near = nearest_key(keys, name);
    throw ConfigError(fmt::format("{}: unknown key \"{}{}\"{}", where, table, name,
                                  near.empty() ? "" : fmt::format(" (did you mean \"{}{}\"?)", table, near)));
  }
  const std::string problem = v ? check_value(*it, *v) : "must be a single value";
  if (!problem.empty()) throw ConfigError(fmt::format("{}: {}{} {}", where, table, name, problem));
  if (it->file_beside_config && !file.empty() && std::holds_alternative<std::string>(*v)) {
    const std::string given = std::get<std::string>(*v);
    const fs::path folder = fs::path(file).parent_path();
    const bool beside = !given.empty() && !fs::path(given).is_absolute() && !folder.empty();
    it->set(KeyValue(beside ? (folder / given).string() : given));
    return;
  }
  it->set(*v);
}

// The keys of a [[reform]] table.
void read_reform(const toml::table& t, const std::string& file, ReformSpec& r) {
  std::vector<ConfigKey> keys = reform_keys(r);
  for (auto&& [k, node] : t) assign(keys, std::string(k.str()), value_of(node), place(file, node.source()), "reform.", file);
  const std::string missing = reform_keys_missing(r);
  if (!missing.empty())
    throw ConfigError(fmt::format("{}: a [[reform]] needs {}", place(file, t.source()), missing));
}

// Walks a table, setting every leaf by its dotted name.
void walk(const toml::table& t, const std::string& prefix, const std::string& file, RunSettings& run) {
  for (auto&& [k, node] : t) {
    const std::string name = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
    if (name == "reform") {
      const toml::array* a = node.as_array();
      if (!a || !a->is_array_of_tables())
        throw ConfigError(fmt::format("{}: reform must be written as [[reform]] tables", place(file, node.source())));
      for (const toml::node& e : *a) {
        ReformSpec r;
        read_reform(*e.as_table(), file, r);
        run.reforms.push_back(std::move(r));
      }
      continue;
    }
    if (name == "compare") {
      const toml::array* a = node.as_array();
      if (!a || !a->is_array_of_tables())
        throw ConfigError(fmt::format("{}: compare must be written as [[compare]] tables", place(file, node.source())));
      for (const toml::node& e : *a) {
        CompareSpec c;
        std::vector<ConfigKey> keys;
        keys.push_back({"scenario", KeyType::Text, "the scenario compared", 0, 0, false, false, {}, false,
                        [&c] { return KeyValue(c.scenario); },
                        [&c](const KeyValue& v) { c.scenario = std::get<std::string>(v); }});
        keys.push_back({"reference", KeyType::Text, "the scenario it is compared with", 0, 0, false, false, {}, false,
                        [&c] { return KeyValue(c.reference); },
                        [&c](const KeyValue& v) { c.reference = std::get<std::string>(v); }});
        for (auto&& [k, v] : *e.as_table())
          assign(keys, std::string(k.str()), value_of(v), place(file, v.source()), "compare.");
        if (c.scenario.empty() || c.reference.empty())
          throw ConfigError(fmt::format("{}: a [[compare]] needs a scenario and a reference",
                                        place(file, e.source())));
        run.compares.push_back(c);
      }
      continue;
    }
    if (const toml::table* sub = node.as_table()) {
      walk(*sub, name, file, run);
      continue;
    }
    std::vector<ConfigKey> keys = configuration_keys(run);
    assign(keys, name, value_of(node), place(file, node.source()));
  }
}

// A number with the digits that read back to the same double.
std::string toml_number(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // a float stays a float
  return s;
}

std::string toml_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string toml_value(const KeyValue& v) {
  if (std::holds_alternative<double>(v)) return toml_number(std::get<double>(v));
  if (std::holds_alternative<long long>(v)) return std::to_string(std::get<long long>(v));
  if (std::holds_alternative<bool>(v)) return std::get<bool>(v) ? "true" : "false";
  if (std::holds_alternative<std::string>(v)) return toml_text(std::get<std::string>(v));
  std::string out = "[";
  const auto& items = std::get<std::vector<std::string>>(v);
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + toml_text(items[i]);
  return out + "]";
}

nlohmann::json json_value(const KeyValue& v) {
  if (std::holds_alternative<double>(v)) return std::get<double>(v);
  if (std::holds_alternative<long long>(v)) return std::get<long long>(v);
  if (std::holds_alternative<bool>(v)) return std::get<bool>(v);
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return std::get<std::vector<std::string>>(v);
}

}  // namespace

void apply_config_file(const std::string& path, RunSettings& run) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    if (b.line == 0) throw ConfigError(fmt::format("{}: {}", path, e.description()));
    throw ConfigError(fmt::format("{}:{}:{}: {}", path, b.line, b.column, e.description()));
  }
  walk(root, "", path, run);
}

void apply_setting(const std::string& assignment, RunSettings& run) {
  const std::string where = "--set " + assignment;
  const auto eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) throw ConfigError(fmt::format("{}: must be KEY=VALUE", where));
  const std::string name = assignment.substr(0, eq), text = assignment.substr(eq + 1);
  if (name == "reform" || name.rfind("reform.", 0) == 0)
    throw ConfigError(fmt::format("{}: reforms of your own are [[reform]] tables of a configuration file", where));
  std::vector<ConfigKey> keys = configuration_keys(run);
  std::optional<KeyValue> v;
  try {
    const toml::table t = toml::parse("v = " + text);
    v = value_of(*t.get("v"));
  } catch (const toml::parse_error&) {
    // A bare word is a text (--set run.household=impatient); anything else is no value.
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == name; });
    const bool textual = it != keys.end() && (it->type == KeyType::Text || it->type == KeyType::Choice);
    if (textual && !text.empty() && text.find_first_of("\"'\n") == std::string::npos) {
      v = KeyValue(text);
    } else if (it != keys.end()) {
      throw ConfigError(fmt::format("{}: {} {}: not a value ({})", where, name,
                                    it->type == KeyType::Real || it->type == KeyType::Integer ? "must be a number"
                                                                                              : "must be " + range_text(*it),
                                    quote_escaped(text)));
    }
  }
  assign(keys, name, v, where);
}

void check_configuration(RunSettings& run) {
  for (std::size_t i = 0; i < run.reforms.size(); ++i) {
    ReformSpec& r = run.reforms[i];
    const std::string missing = reform_keys_missing(r);
    if (!missing.empty()) throw ConfigError(fmt::format("reform \"{}\": needs {}", r.name, missing));
    const bool plain = std::all_of(r.name.begin(), r.name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!plain)
      throw ConfigError(fmt::format("reform \"{}\": a name has letters, digits, '_' and '-' only", r.name));
    for (const char* s : kBuiltInScenarios)
      if (r.name == s) throw ConfigError(fmt::format("reform \"{}\": the name of a built-in scenario", r.name));
    for (std::size_t k = 0; k < i; ++k)
      if (run.reforms[k].name == r.name) throw ConfigError(fmt::format("reform \"{}\": defined twice", r.name));
    for (const NamedLever& l : levers_of(r)) {
      const std::string key = l.key;
      if (key == "retirement_age") {
        read_lever(*l.lever, r.name, l.key, 30.0, 99.0);
        for (int t = 1; t <= T && l.lever->given; ++t)
          if ((*l.lever)(t) != std::floor((*l.lever)(t)))
            throw ConfigError(fmt::format("reform \"{}\": retirement_age must be whole years ({} in {})", r.name,
                                          (*l.lever)(t), 1998 + t));
        continue;
      }
      const bool share = key == "subaccount_share" || key == "pens_index";
      read_lever(*l.lever, r.name, l.key, 0.0, share ? 1.0 : std::nextafter(1.0, 0.0));
    }
    if (r.funds_start.empty())
      throw ConfigError(fmt::format("reform \"{}\": funds_start must be \"base\", \"zero\" or a scenario", r.name));
  }
  // The selection names known scenarios.
  std::vector<ConfigKey> keys = configuration_keys(run);
  for (const ConfigKey& k : keys)
    if (k.name == "run.scenarios") {
      const std::string problem = check_value(k, KeyValue(run.scenarios));
      if (!problem.empty()) throw ConfigError("run.scenarios " + problem);
    }
  scenario_plan(run);  // throws on an unknown base, or a cycle
  // Further comparisons: two different scenarios of the run.
  for (const CompareSpec& c : run.compares) {
    const std::vector<ScenarioConfig> known = known_scenarios(run);
    for (const std::string* id : {&c.scenario, &c.reference})
      if (std::none_of(known.begin(), known.end(), [&](const ScenarioConfig& sc) { return sc.id == *id; }))
        throw ConfigError(fmt::format("[[compare]] {} with {}: \"{}\" is not a known scenario", c.scenario,
                                      c.reference, *id));
    if (c.scenario == c.reference)
      throw ConfigError(fmt::format("[[compare]] {} with itself: the two scenarios must differ", c.scenario));
  }
}

namespace {

// "leaf = value   # comment; range"
void key_line(std::ostringstream& out, const std::string& leaf, const ConfigKey& k) {
  const std::string line = leaf + " = " + toml_value(k.get());
  out << line << std::string(line.size() < 34 ? 34 - line.size() : 1, ' ') << "# " << k.comment << "; "
      << range_text(k) << "\n";
}

}  // namespace

std::string print_config(RunSettings& run) {
  std::ostringstream out;
  out << "# olg_pensions: the configuration of a study run, every key with its value.\n"
         "# Change what you need and pass the file back with --config; --set KEY=VALUE\n"
         "# overrides a key for one run.\n";
  std::string table;
  for (const ConfigKey& k : configuration_keys(run)) {
    const auto dot = k.name.rfind('.');
    const std::string t = k.name.substr(0, dot), leaf = k.name.substr(dot + 1);
    if (t != table) {
      out << "\n[" << t << "]\n";
      table = t;
    }
    key_line(out, leaf, k);
  }
  for (ReformSpec& r : run.reforms) {
    out << "\n[[reform]]\n";
    for (const ConfigKey& k : reform_keys(r)) key_line(out, k.name, k);
  }
  for (const CompareSpec& c : run.compares)
    out << "\n[[compare]]\nscenario = " << toml_text(c.scenario) << "\nreference = " << toml_text(c.reference) << "\n";
  if (run.reforms.empty()) {
    // A commented example: a reform of the user's own, and a further comparison.
    out << "\n# A reform of your own (remove the '# '); every key but name and year may be left out.\n"
           "# [[reform]]\n";
    ReformSpec example;
    example.name = "prices_only_2026";
    example.year = 2026;
    example.pens_index.given = true;
    for (const ConfigKey& k : reform_keys(example)) {
      std::ostringstream line;
      key_line(line, k.name, k);
      out << "# " << line.str();
    }
    out << "# [[compare]]                     # a further welfare column <scenario>_vs_<reference>\n"
           "# scenario = \"prices_only_2026\"\n# reference = \"reform_2013\"\n";
  }
  return out.str();
}

nlohmann::json config_json(RunSettings& run) {
  nlohmann::json j = nlohmann::json::object();
  for (const ConfigKey& k : configuration_keys(run)) {
    nlohmann::json* at = &j;
    std::size_t start = 0;
    for (auto dot = k.name.find('.'); dot != std::string::npos; dot = k.name.find('.', start)) {
      at = &(*at)[k.name.substr(start, dot - start)];
      start = dot + 1;
    }
    (*at)[k.name.substr(start)] = json_value(k.get());
  }
  nlohmann::json reforms = nlohmann::json::array();
  for (ReformSpec& r : run.reforms) {
    nlohmann::json one = nlohmann::json::object();
    for (const ConfigKey& k : reform_keys(r)) one[k.name] = json_value(k.get());
    reforms.push_back(one);
  }
  j["reform"] = reforms;
  nlohmann::json compares = nlohmann::json::array();
  for (const CompareSpec& c : run.compares) compares.push_back({{"scenario", c.scenario}, {"reference", c.reference}});
  j["compare"] = compares;
  return j;
}

}  // namespace olg
