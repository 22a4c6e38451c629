/*
 * Moves settings between text and a RunSettings in both directions. Reading parses a configuration
 * file or one --set assignment as TOML, finds the ConfigKey whose dotted name matches a leaf,
 * checks the single value and stores it through the key's setter, which writes straight into the
 * run. Printing and the JSON form go through the same key tables by their getters, so a key added
 * there is read, printed and recorded without a change here. Rules that join several keys wait for
 * check_configuration, which therefore belongs after the last file and assignment. Problems in the
 * user's input are thrown as ConfigError with the place or key they concern.
 */
#include "study/config_file.hpp"

#include "demography/demography_keys.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "study/household_presets.hpp"
#include "study/steady_figures.hpp"
#include "study/steady_table.hpp"
#include "model/calendar.hpp"
#include "config/config_keys.hpp"
#include "model/levers.hpp"
#include "run/plan.hpp"
#include "files/safe_files.hpp"
#include "files/text_io.hpp"

namespace olg {

namespace {

namespace fs = std::filesystem;

// Where a value came from, for messages: "file:line:column" or "--set a=b".
std::string place(const std::string& file, const toml::source_region& r) {
  return fmt::format("{}:{}:{}", file, r.begin.line, r.begin.column);
}

// Text the user wrote, for a message: bytes outside printable ASCII as \xHH, cut
// after max bytes with "...".
std::string shown(std::string_view text, std::size_t max = 80) {
  // quote_escaped ends an uncut text with its closing quote and a cut one with three dots after
  // that quote, so the last character tells the two apart even when the text itself ends in a dot.
  // A cut result of n characters has n + 5 in all: two quotes and three dots.
  const std::string q = quote_escaped(text, max);  // "..." or "...""...
  return q.back() == '.' ? q.substr(1, q.size() - 5) + "..." : q.substr(1, q.size() - 2);
}

// A hint after a range error on a share written as a percentage (60 for 0.60).
std::string share_hint(const ConfigKey& key, const KeyValue& v) {
  // A share is recognised by its range: a real key with a finite upper end of at most 5. A key
  // whose comment holds the word "factor" is left out, so rewording a key's comment can switch
  // this hint on or off.
  if (key.type != KeyType::Real || !std::isfinite(key.hi) || key.hi > 5 || key.comment.find("factor") != std::string::npos)
    return "";
  // Booleans, texts and lists become 0, which the next test turns into no hint.
  const double x = std::holds_alternative<double>(v)      ? std::get<double>(v)
                   : std::holds_alternative<long long>(v) ? static_cast<double>(std::get<long long>(v))
                                                          : 0.0;
  // 1 itself may be a fraction and is passed over; 60 gives "0.6 for 60 %". Written as a negated
  // conjunction so that a NaN also ends here.
  if (!(x > 1.0 && x <= 100.0)) return "";
  return fmt::format("; shares are written as fractions: {} for {} %", x / 100.0, x);
}

// The configuration value of a TOML node; nullopt for a table, a date or a mixed array.
std::optional<KeyValue> value_of(const toml::node& n) {
  // Integers and floats stay distinct types here; whether an integer will do for a real key is
  // left to check_value. nullopt is no error yet: assign and set_calibration_figure turn it into a
  // message that has the place and the key.
  if (auto v = n.as_floating_point()) return KeyValue(v->get());
  if (auto v = n.as_integer()) return KeyValue(static_cast<long long>(v->get()));
  if (auto v = n.as_boolean()) return KeyValue(v->get());
  if (auto v = n.as_string()) return KeyValue(v->get());
  // An empty array gives an empty list, while one element that is not a string rejects the whole
  // array.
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
  // The unknown name is reported before the value is looked at, so a misspelt key with an
  // unreadable value still gets the "did you mean" hint. apply_setting counts on this when it
  // passes an empty v.
  auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == name; });
  if (it == keys.end()) {
    const std::string near = nearest_key(keys, name);
    throw ConfigError(fmt::format("{}: unknown key {}{}", where, quote_escaped(table + name, 80),
                                  near.empty() ? "" : fmt::format(" (did you mean \"{}{}\"?)", table, near)));
  }
  // An empty v always yields a problem, which is what makes the later uses of *v valid. The setter
  // runs after this check, so a refused value leaves the key as it was.
  const std::string problem = v ? check_value(*it, *v) : "must be a single value";
  if (!problem.empty())
    throw ConfigError(fmt::format("{}: {}{} {}{}", where, table, name, problem, v ? share_hint(*it, *v) : ""));
  if (it->file_beside_config && !file.empty() && std::holds_alternative<std::string>(*v)) {
    const std::string given = std::get<std::string>(*v);
    const fs::path folder = fs::path(file).parent_path();
    // With file "study/a.toml" the value "pop.csv" is stored as "study/pop.csv". An empty or
    // absolute value stays as written, and so does one from a configuration named without a
    // folder. Assignments from --set pass no file and skip this block, so their paths are kept as
    // typed.
    const bool beside = !given.empty() && !fs::path(given).is_absolute() && !folder.empty();
    it->set(KeyValue(beside ? (folder / given).string() : given));
    return;
  }
  it->set(*v);
}

// The keys of a [[reform]] table.
void read_reform(const toml::table& t, const std::string& file, ReformSpec& r) {
  // These keys write into r through their setters, so r has to stay in place until the loop is
  // done; walk moves it into the run afterwards.
  std::vector<ConfigKey> keys = reform_keys(r);
  for (auto&& [k, node] : t) {
    assign(keys, std::string(k.str()), value_of(node), place(file, node.source()), "reform.", file);
    // Tested inside the loop, right after the assignment, because the node's own line and column
    // are at hand here for the message.
    if (k.str() == "name" && r.name.size() > kMaxReformName)
      throw ConfigError(fmt::format("{}: reform.name {} is longer than {} characters", place(file, node.source()),
                                    quote_escaped(r.name, 32), kMaxReformName));
  }
  // Asked after the loop, since the required keys may come in any order among the others.
  const std::string missing = reform_keys_missing(r);
  if (!missing.empty())
    throw ConfigError(fmt::format("{}: a [[reform]] needs {}", place(file, t.source()), missing));
}

// One entry of [calibration]'s targets or weights (`table` its dotted name): a finite
// number (a weight positive), the last one written for a column standing.
void set_calibration_figure(CalibrationSettings& cal, const std::string& table, const std::string& column,
                            const std::optional<KeyValue>& v, const std::string& where) {
  const bool weight = table == "calibration.weights";
  double x = 0;
  if (v && std::holds_alternative<double>(*v)) x = std::get<double>(*v);
  else if (v && std::holds_alternative<long long>(*v)) x = static_cast<double>(std::get<long long>(*v));
  else throw ConfigError(fmt::format("{}: {}.{} must be a number", where, table, shown(column)));
  // TOML has inf and nan as ordinary floats, so they have to be refused by hand. Writing !(x > 0)
  // refuses zero as well as negative weights.
  if (!std::isfinite(x) || (weight && !(x > 0)))
    throw ConfigError(fmt::format("{}: {}.{} must be {}", where, table, shown(column),
                                  weight ? "a positive number" : "a finite number"));
  auto& list = weight ? cal.weights : cal.targets;
  for (auto& [name, value] : list)
    if (name == column) {
      // Overwriting in place keeps the column's position, so a --set that changes a target from
      // the file does not reorder the targets. The calibration's results are listed in that order.
      value = x;
      return;
    }
  list.emplace_back(column, x);
}

// Walks a table, setting every leaf by its dotted name.
// The key table of one walk (its keys point into the run being read).
struct KeyCache {
  // Empty until walk meets its first ordinary leaf, which is also the signal to build it.
  std::vector<ConfigKey> keys;
  // The number of reforms in the run when keys was built; a different number now means the table
  // is out of date.
  std::size_t reforms = 0;
};

// Recurses through the tables, adding each name to the dotted prefix. The names reform, compare
// and the two calibration tables are caught first because their contents are lists or free column
// names with no entry in the key table. The cache is shared by the whole recursion, so the table
// is not rebuilt for each leaf.
void walk(const toml::table& t, const std::string& prefix, const std::string& file, RunSettings& run, KeyCache& cache,
          int depth = 1) {
  for (auto&& [k, node] : t) {
    // Bounds the recursion, so a file of very deep tables ends in a message instead of exhausting
    // the stack. The root's entries are at depth 1, and an empty table at the limit passes since
    // it has no entry to test.
    if (depth > kMaxConfigDepth)
      throw ConfigError(fmt::format("{}: tables nested deeper than {} levels ({}...): no key of the configuration "
                                    "is that deep",
                                    place(file, node.source()), kMaxConfigDepth, shown(prefix, 60)));
    const std::string name = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
    if (name == "reform") {
      const toml::array* a = node.as_array();
      if (!a || !a->is_array_of_tables())
        throw ConfigError(fmt::format("{}: reform must be written as [[reform]] tables", place(file, node.source())));
      for (const toml::node& e : *a) {
        // Counts the reforms the run already holds, so the limit also covers those from an earlier
        // read into the same run.
        if (run.reforms.size() >= kMaxReforms)
          throw ConfigError(fmt::format("{}: more than {} [[reform]] tables", place(file, e.source()), kMaxReforms));
        // Filled apart and added when complete, so a reform that fails to read is not left half
        // set in the run.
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
        if (run.compares.size() >= kMaxCompares)
          throw ConfigError(fmt::format("{}: more than {} [[compare]] tables", place(file, e.source()), kMaxCompares));
        CompareSpec c;
        // A small key table of its own lets a [[compare]] go through assign and get the same
        // checks and messages as other keys. The getters and setters capture c by reference, so
        // the table must not outlive this pass of the loop.
        std::vector<ConfigKey> keys;
        keys.push_back({"scenario", KeyType::Text, "the scenario compared", 0, 0, false, false, {}, false,
                        [&c] { return KeyValue(c.scenario); },
                        [&c](const KeyValue& v) { c.scenario = std::get<std::string>(v); }, false});
        keys.push_back({"reference", KeyType::Text, "the scenario it is compared with", 0, 0, false, false, {}, false,
                        [&c] { return KeyValue(c.reference); },
                        [&c](const KeyValue& v) { c.reference = std::get<std::string>(v); }, false});
        for (auto&& [k, v] : *e.as_table())
          assign(keys, std::string(k.str()), value_of(v), place(file, v.source()), "compare.");
        // Asks just for the two names; whether such scenarios exist can be told once the reforms
        // are known, and check_configuration does that.
        if (c.scenario.empty() || c.reference.empty())
          throw ConfigError(fmt::format("{}: a [[compare]] needs a scenario and a reference",
                                        place(file, e.source())));
        run.compares.push_back(c);
      }
      continue;
    }
    if (name == "calibration.targets" || name == "calibration.weights") {
      const toml::table* sub = node.as_table();
      if (!sub)
        throw ConfigError(fmt::format("{}: {} must be a table of numbers by steady_states.csv column, as "
                                      "{{ capital_to_output = 3.0 }}",
                                      place(file, node.source()), name));
      // In the order written (a TOML table keeps its keys sorted).
      std::vector<std::pair<std::string, const toml::node*>> entries;
      for (auto&& [column, v] : *sub) entries.emplace_back(std::string(column.str()), &v);
      // With { z = 1, a = 2 } the table yields a before z; comparing line and then column puts z
      // first again. The pointers stay valid because the parsed root outlives the walk.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto &x = a.second->source().begin, &y = b.second->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
      });
      for (const auto& [column, v] : entries)
        set_calibration_figure(run.calibration, name, column, value_of(*v), place(file, v->source()));
      continue;
    }
    // A table written where a key expects a value goes down this path too, and its entries then
    // fail as unknown keys. An empty table sets nothing and passes.
    if (const toml::table* sub = node.as_table()) {
      walk(*sub, name, file, run, cache, depth + 1);
      continue;
    }
    // The key table, built again only when a [[reform]] has added a scenario to choose.
    if (cache.keys.empty() || cache.reforms != run.reforms.size()) {
      // The parsed table comes sorted by name, so "reform" is met before "report" and "run"
      // wherever they stand in the file. The choices of run.scenarios therefore include the file's
      // own reforms by the time that key is assigned.
      cache.keys = configuration_keys(run);
      cache.reforms = run.reforms.size();
    }
    assign(cache.keys, name, value_of(node), place(file, node.source()));
  }
}

// A number with the digits that read back to the same double.
std::string toml_number(double v) {
  // fmt writes the shortest digits that read back to the same value, so 3.0 comes out as "3" and
  // would return as a TOML integer; the suffix makes it "3.0". "1e+20", "inf" and "nan" contain
  // one of the letters searched for and are left alone.
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // a float stays a float
  return s;
}

// Writes a TOML basic string that parses back to the same bytes. Quote and backslash get a
// backslash, and line feed and tab their short forms, before the general rule for control
// characters is reached.
std::string toml_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if ((c >= 0 && c < 0x20) || c == 0x7F) {  // other control characters: a TOML string holds none raw
      out += fmt::format("\\u{:04X}", static_cast<int>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Must cover the same alternatives as json_value: a new type in KeyValue that is not handled would
// reach the last std::get and throw. An empty list is written as [].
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

// Keeps the type of each value, so integers, floats and booleans remain such in the JSON and are
// not turned into text as toml_value does.
nlohmann::json json_value(const KeyValue& v) {
  if (std::holds_alternative<double>(v)) return std::get<double>(v);
  if (std::holds_alternative<long long>(v)) return std::get<long long>(v);
  if (std::holds_alternative<bool>(v)) return std::get<bool>(v);
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return std::get<std::vector<std::string>>(v);
}

}  // namespace

void apply_config_file(const std::string& path, RunSettings& run) {
  // A regular file of bounded size: a folder, a device or a pipe is refused before it is read.
  std::string text;
  try {
    text = read_regular_file(path, kMaxConfigBytes);
  } catch (const IoError& e) {
    // Rethrown as ConfigError so that an unreadable file and a bad value reach the caller as the
    // same kind of error.
    throw ConfigError(e.what());
  }
  apply_config_text(text, path, run);
}

// Works on top of what run holds: keys the text does not name keep their values, while [[reform]]
// and [[compare]] tables are appended. Values are set as the walk goes, so after a throw the run
// holds those met before the bad one and should not be solved.
void apply_config_text(const std::string& text, const std::string& path, RunSettings& run) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    if (b.line == 0) throw ConfigError(fmt::format("{}: {}", path, shown(e.description(), 200)));
    throw ConfigError(fmt::format("{}:{}:{}: {}", path, b.line, b.column, shown(e.description(), 200)));
  }
  // Local to this call because its keys point into run.
  KeyCache cache;
  walk(root, "", path, run, cache);
}

// An assignment takes one of three routes by its name: a calibration figure, a key of an existing
// reform, or an ordinary key. In each the value is parsed by placing it after "v = " and reading
// that as TOML, so numbers, booleans, quoted strings and lists are written just as in the file.
void apply_setting(const std::string& assignment, RunSettings& run) {
  const std::string where = "--set " + shown(assignment);
  // The value is pasted into a line of TOML below, where a line break could start a second key
  // that would be parsed and then silently ignored.
  if (assignment.find_first_of("\n\r") != std::string::npos)
    throw ConfigError(fmt::format("{}: a line break in an assignment; give each key its own --set", where));
  // The first '=' divides key and value, so a value may contain further ones.
  const auto eq = assignment.find('=');
  auto trimmed = [](std::string x) {
    const auto b = x.find_first_not_of(" \t");
    // Text of blanks alone has no first other character; returning here keeps npos out of the
    // substr arithmetic.
    if (b == std::string::npos) return std::string();
    return x.substr(b, x.find_last_not_of(" \t") - b + 1);
  };
  if (eq == std::string::npos || trimmed(assignment.substr(0, eq)).empty())
    throw ConfigError(fmt::format("{}: must be KEY=VALUE", where));
  const std::string name = trimmed(assignment.substr(0, eq)), text = trimmed(assignment.substr(eq + 1));
  for (const std::string table : {"calibration.targets", "calibration.weights"})
    if (name.rfind(table + ".", 0) == 0 && name.size() > table.size() + 1) {
      std::optional<KeyValue> v;
      try {
        const toml::table t = toml::parse("v = " + text);
        // After a successful parse the key v exists, so get does not return null. On a parse error
        // v stays empty and set_calibration_figure reports that a number is needed.
        v = value_of(*t.get("v"));
      } catch (const toml::parse_error&) {
      }
      set_calibration_figure(run.calibration, table, name.substr(table.size() + 1), v, where);
      return;
    }
  if (name == "reform" || name.rfind("reform.", 0) == 0) {
    // reform.<name>.<key>: a key of a [[reform]] the configuration file wrote (a sweep's axis).
    const auto dot = name.find('.', 7);
    // 7 is the length of "reform.". For reform.a.year the next dot is at 8, which gives the reform
    // "a" and the key "year"; an empty name or key is refused. Reform names may not contain a dot
    // (check_reform_name), so the first one found ends the name.
    if (name.size() <= 7 || dot == std::string::npos || dot == 7 || dot + 1 == name.size())
      throw ConfigError(fmt::format("{}: a reform's key is reform.<name>.<key> (the [[reform]] tables of a "
                                    "configuration file write the reforms themselves)", where));
    const std::string reform = name.substr(7, dot - 7), key = name.substr(dot + 1);
    const auto r = std::find_if(run.reforms.begin(), run.reforms.end(), [&](const ReformSpec& x) { return x.name == reform; });
    if (r == run.reforms.end())
      throw ConfigError(fmt::format("{}: no [[reform]] named {} in the configuration", where,
                                    quote_escaped(reform, kMaxReformName)));
    // A rename here would change the name that other reforms, comparisons and later assignments
    // use to find this reform.
    if (key == "name")
      throw ConfigError(fmt::format("{}: a reform's name is not changed by --set (the tables and columns take it)", where));
    // These keys write directly into the element of run.reforms, so no reform may be added or
    // removed before assign has run.
    std::vector<ConfigKey> keys = reform_keys(*r);
    std::optional<KeyValue> v;
    try {
      const toml::table t = toml::parse("v = " + text);
      v = value_of(*t.get("v"));
    } catch (const toml::parse_error&) {
      const auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == key; });
      const bool textual = it != keys.end() && (it->type == KeyType::Text || it->type == KeyType::Choice);
      // Text with a quote mark was meant as a TOML string and failed to parse, so it is not taken
      // as a bare word. v then stays empty and assign reports it, or first reports the key when
      // that is unknown.
      if (textual && !text.empty() && text.find_first_of("\"'\n") == std::string::npos) v = KeyValue(text);
    }
    assign(keys, key, v, where, "reform." + reform + ".");
    return;
  }
  std::vector<ConfigKey> keys = configuration_keys(run);
  std::optional<KeyValue> v;
  try {
    const toml::table t = toml::parse("v = " + text);
    v = value_of(*t.get("v"));
  } catch (const toml::parse_error&) {
    // A bare word is a text (--set run.household=impatient); anything else is no value.
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == name; });
    // Keys that hold a list do not take a bare word; their value has to be written as a TOML
    // array.
    const bool textual = it != keys.end() && (it->type == KeyType::Text || it->type == KeyType::Choice);
    if (textual && !text.empty() && text.find_first_of("\"'\n") == std::string::npos) {
      // Reached for text that is not a TOML value by itself. A word such as true parses as a
      // boolean earlier and is not turned back into text here.
      v = KeyValue(text);
    } else if (it != keys.end()) {
      // Thrown for a key that exists. An unknown key falls through with v empty, so that assign
      // can name it and suggest a near one.
      throw ConfigError(fmt::format("{}: {} {}: not a value ({})", where, name,
                                    it->type == KeyType::Real || it->type == KeyType::Integer ? "must be a number"
                                                                                              : "must be " + range_text(*it),
                                    quote_escaped(text)));
    }
  }
  assign(keys, name, v, where);
}

namespace {

// The first year of a scenario's own rules: a reform's year; the built-in 2011 and 2013
// reforms' reforms.year; the 1999 reform's 1999.
int own_first_year(const RunSettings& run, const ScenarioConfig& sc) {
  // Tested before the kind, so a reform answers with its own year whatever kind of transition it
  // has.
  if (sc.reform) return sc.reform->year;
  if (sc.kind == TransitionKind::Switch) return run.values.reform_year;
  return year_of_period(1);
}

// What a reform's base leaves in force, for the checks and notes: whether the funds'
// bonds moved to pillar I (in the base or a base of it), and the funds' share of the
// gross wage when it is the 1999 law's constant (nullopt when a law or lever sets it by
// year: then the solver checks the split of each year).  One entry per reform, in one
// pass (a chain of a thousand reforms costs no more than a thousand).
struct BaseFacts {
  // Set when the chain of bases leads back to a built-in other than the baseline. It stays false
  // for a reform on the baseline or on a base not listed earlier, and the facts below then keep
  // their defaults.
  bool found = false;
  bool bonds_moved = false;
  bool funds_hold_capital = false;
  bool no_extra = false;  // no points on top of the statutory contribution
  // nullopt means "not known as a constant", not zero; check_reform_split skips its test when it
  // needs a missing figure.
  std::optional<double> funded;
  // Pillar I's share of the gross wage and the whole contribution, where the law's constants.
  std::optional<double> pillar1, whole;
};

// base[i] is what reform i starts from, own[i] what it passes on to reforms built on it. If B is
// based on A and A sets move_bonds, B's entry shows the bonds as moved while A's own entry shows
// its base's state. Only the own entries of earlier reforms are looked up, so the facts reach a
// reform whose base is listed before it.
std::vector<BaseFacts> base_facts(const RunSettings& run) {
  std::vector<BaseFacts> base(run.reforms.size()), own(run.reforms.size());
  for (std::size_t i = 0; i < run.reforms.size(); ++i) {
    const ReformSpec& r = run.reforms[i];
    BaseFacts& b = base[i];
    for (Scenario s : kBuiltinScenarios)
      if (scenario_config(s).kind != TransitionKind::Baseline && scenario_config(s).id == r.base) {
        b.found = true;
        b.bonds_moved = scenario_config(s).move_bonds;
        b.funds_hold_capital = scenario_config(s).funds_hold_capital;
        b.no_extra = scenario_config(s).contributions != ContributionRule::Law2013;
        // For the other built-ins the funds' share is left unset, so a split that relies on it is
        // not tested here.
        if (s == Scenario::Reform1999) b.funded = run.values.contributions.funded;
        b.pillar1 = run.values.contributions.pillar1;
        b.whole = run.values.contributions.statutory;
      }
    for (std::size_t k = 0; k < i && !b.found; ++k)
      if (run.reforms[k].name == r.base) b = own[k];
    own[i] = b;
    // Joined by "or" because a later reform cannot undo either change, whereas no_extra below
    // needs both the base and this reform to add no points.
    own[i].bonds_moved = b.bonds_moved || r.move_bonds;
    own[i].funds_hold_capital = b.funds_hold_capital || r.funds_hold_capital;
    own[i].no_extra = b.no_extra && !r.subaccount_extra.given;
    // Once one of these levers is given, the law's constant no longer describes the funds' share.
    // The total contribution counts too, since check_reform_split derives that share from it.
    if (r.funded_contribution.given || r.subaccount_extra.given || r.total_contribution.given) own[i].funded.reset();
    if (r.pillar1_contribution.given || r.total_contribution.given) {
      own[i].pillar1.reset();
      own[i].whole.reset();
    }
  }
  return base;
}

// A reform's name: plain, short, not a built-in's nor its files', once; its title short.
void check_reform_name(const RunSettings& run, std::size_t i) {
  const ReformSpec& r = run.reforms[i];
  const std::string missing = reform_keys_missing(r);
  if (!missing.empty()) throw ConfigError(fmt::format("reform {}: needs {}", quote_escaped(r.name, kMaxReformName), missing));
  // Plain ASCII ranges keep the answer independent of the locale. The set has no dot or slash,
  // which --set reform.<name>.<key> and the result file names depend on.
  const bool plain = std::all_of(r.name.begin(), r.name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  const std::string shown_name = quote_escaped(r.name, kMaxReformName);
  if (!plain) throw ConfigError(fmt::format("reform {}: a name has letters, digits, '_' and '-' only", shown_name));
  if (r.name.size() > kMaxReformName)
    throw ConfigError(fmt::format("reform {}: a name has at most {} characters", shown_name, kMaxReformName));
  for (Scenario s : kBuiltinScenarios)
    if (r.name == scenario_config(s).id) throw ConfigError(fmt::format("reform {}: the name of a built-in scenario", shown_name));
  // A reform's kept result files are named <name>_...; the built-ins' 1999_, 2011_, 2013_.
  std::vector<std::string> owners;
  // A reform called 2011 would write files beginning 2011_, like a built-in's. The owners are
  // collected in a list because built-ins may share a prefix, and the message names each one
  // found.
  for (Scenario s : kBuiltinScenarios)
    if (scenario_config(s).file_prefix == r.prefix()) owners.push_back(scenario_config(s).id);
  if (!owners.empty())
    throw ConfigError(fmt::format("reform {}: its result files ({}...) would take the names of {}'s; choose "
                                  "another name",
                                  shown_name, r.prefix(), fmt::join(owners, "'s and ")));
  if (r.title.size() > kMaxReformTitle)
    throw ConfigError(fmt::format("reform {}: a title has at most {} bytes ({} given)", shown_name, kMaxReformTitle,
                                  r.title.size()));
  // Looks back only, so of two equal names the later one is reported.
  for (std::size_t k = 0; k < i; ++k)
    if (run.reforms[k].name == r.name) throw ConfigError(fmt::format("reform {}: defined twice", shown_name));
}

// A reform follows its base's path until its year: the base's own rules must have begun.
void check_reform_year(const RunSettings& run, std::size_t i) {
  const ReformSpec& r = run.reforms[i];
  const std::string shown_name = quote_escaped(r.name, kMaxReformName);
  const std::optional<ScenarioConfig> base = find_scenario(run.reforms, r.base, i);
  // An unknown base gives no result and is passed over here; scenario_plan reports it later. On
  // the baseline there are no earlier rules to wait for.
  if (base && base->kind != TransitionKind::Baseline) {
    const int own = own_first_year(run, *base);
    // With a base reform from 2020, the year 2019 is refused and 2020 itself accepted.
    if (r.year < own)
      throw ConfigError(fmt::format("reform {}: year {} is before {}, the first year of the rules of its base {}{}; "
                                    "a reform starts from its base's path and changes it from its year, so its "
                                    "year must be {} or later",
                                    shown_name, r.year, own, quote_escaped(r.base, kMaxReformName),
                                    base->reform ? "" : " (reforms.year)", own));
  }
}

// The levers: constants and files, each value in its key's range.
void check_reform_levers(ReformSpec& r) {
  const std::string shown_name = quote_escaped(r.name, kMaxReformName);
  for (const ConfigKey& key : reform_keys(r)) {
    if (!key.lever) continue;
    const Lever& l = *key.lever;
    // Has to come before check_reform_split, which evaluates the levers period by period. l refers
    // to the same lever and so sees what this call has done.
    read_lever(*key.lever, r.name, key);
    // Applies to constants: 65.5 differs from its floor 65 and is refused. Levers with a file are
    // left out of this test.
    if (key.whole && l.given && l.file.empty() && l.value != std::floor(l.value))
      throw ConfigError(fmt::format("reform {}: {} {} must be whole years", shown_name, key.name, l.value));
  }
  if (r.funds_start.empty())
    throw ConfigError(fmt::format("reform {}: funds_start must be \"base\", \"zero\" or a scenario", shown_name));
}

// The split: the funds get no more than the statutory contribution, and pillar I and the
// funds together no more either (a file of the funded contribution sets every year's;
// a constant its own years).
void check_reform_split(const RunSettings& run, const ReformSpec& r, const BaseFacts& facts) {
  const std::string shown_name = quote_escaped(r.name, kMaxReformName);
  const double statutory = run.values.contributions.statutory;
  const int tr = period_of_year(r.year);
  const Lever& fc = r.funded_contribution;
  const Lever& p1 = r.pillar1_contribution;
  if (fc.given) {
    // A constant is tested from the reform's own period on, a file from period 1, because a file
    // also replaces the figures of the years before the reform.
    for (int t = fc.file.empty() ? tr : 1; t <= T; ++t)
      if (fc(t) > statutory)
        throw ConfigError(fmt::format("reform {}: funded_contribution {} {} {} is above the statutory contribution {} "
                                      "(contributions.statutory): the funds cannot get more than the whole "
                                      "contribution",
                                      shown_name, fc(t), fc.file.empty() ? "from" : "in", year_of_period(t),
                                      statutory));
  }
  // (the points on top are the extra lever's, or none where no base pays them; else the
  // solver checks each year's split, when the reform's transition is prepared).  Pillar I
  // and the funds take no more than the whole contribution: total_contribution, else the
  // base's raised by what pillar1_contribution adds to pillar I (model/levers.cpp).
  const Lever& ex = r.subaccount_extra;
  const Lever& tot = r.total_contribution;
  // Runs when at least one of the three levers changes the split and the remaining parts are known
  // constants. Otherwise a sum formed here would rest on figures that vary by year.
  if ((p1.given || fc.given || tot.given) && facts.pillar1 && facts.whole && (fc.given || facts.funded) &&
      (ex.given || facts.no_extra)) {
    // The 0 put in for a missing funded share is not used: the condition above then requires
    // funded_contribution, and F is taken from that lever.
    const double law_I = *facts.pillar1, law_whole = *facts.whole, law_F = facts.funded.value_or(0.0);
    // Chooses the wording of the message: "from" a year when the given levers are constants, "in"
    // a year when a file may break the rule in single years.
    const bool constants = (!p1.given || p1.file.empty()) && (!fc.given || fc.file.empty()) &&
                           (!ex.given || ex.file.empty()) && (!tot.given || tot.file.empty());
    for (int t = tr; t <= T; ++t) {
      const double whole = tot.given ? tot(t) : law_whole + (p1.given ? p1(t) - law_I : 0.0);
      const double I = p1.given ? p1(t) : law_I / law_whole * whole;
      const double rest_b = law_whole - law_I;  // the funds and the sub-account under the base's law
      const double F = fc.given ? fc(t) : (tot.given ? (rest_b > 0 ? law_F / rest_b * (whole - I) : 0.0) : law_F);
      const double extra = ex.given ? ex(t) : 0.0;
      if (I + F - extra > whole + 1e-12 || I > whole + 1e-12)
        throw ConfigError(fmt::format(
            "reform {}: {} {} and {} {} take {:.6g}{} {} {}, more than the whole contribution {:.6g} ({})", shown_name,
            p1.given ? "pillar1_contribution" : "contributions.pillar1", I,
            fc.given ? "funded_contribution" : "the funds", F, I + F,
            ex.given ? fmt::format(" less subaccount_extra {}", extra) : "", constants ? "from" : "in",
            year_of_period(t), whole,
            tot.given ? "total_contribution"
                      : p1.given ? "contributions.statutory with pillar I's rise" : "contributions.statutory"));
    }
  }
}

// The order matters: names come first because the later messages quote them, and the levers are
// read before the split evaluates them.
void check_reform(RunSettings& run, std::size_t i, const BaseFacts& facts) {
  check_reform_name(run, i);
  check_reform_year(run, i);
  check_reform_levers(run.reforms[i]);
  check_reform_split(run, run.reforms[i], facts);
}

// [report]: birth years in order, and every comparison it names one the study makes
// (each once).
void check_report(const RunSettings& run, const std::vector<ScenarioConfig>& plan) {
  const ReportSettings& rep = run.report;
  // Equal years are refused too, so the range holds at least two birth years.
  if (rep.welfare_first_born >= rep.welfare_last_born)
    throw ConfigError(fmt::format("report.welfare_first_born {} must be before report.welfare_last_born {}",
                                  rep.welfare_first_born, rep.welfare_last_born));
  if (rep.compare.empty()) return;
  const std::vector<std::string> made = study_comparisons(run, plan);
  for (std::size_t i = 0; i < rep.compare.size(); ++i) {
    const std::string& name = rep.compare[i];
    if (std::find(made.begin(), made.end(), name) == made.end())
      throw ConfigError(fmt::format("report.compare: {} is no comparison of this study (its comparisons: {})",
                                    quote_escaped(name, 2 * kMaxReformName + 8),
                                    made.empty() ? "none" : fmt::format("{}", fmt::join(made, ", "))));
    // Searches the entries before i, so the second mention is the one reported.
    if (std::find(rep.compare.begin(), rep.compare.begin() + static_cast<std::ptrdiff_t>(i), name) !=
        rep.compare.begin() + static_cast<std::ptrdiff_t>(i))
      throw ConfigError(fmt::format("report.compare: {} is named twice", quote_escaped(name, 2 * kMaxReformName + 8)));
  }
}

}  // namespace

// Gives the comparisons whose two scenarios are both in the plan: first the scenarios' own, in
// plan order, then the [[compare]] pairs in the order written. A pair with an unsolved scenario is
// left out without an error, and check_report then refuses it if the report names it.
std::vector<std::string> study_comparisons(const RunSettings& run, const std::vector<ScenarioConfig>& plan) {
  auto solved = [&](const std::string& id) {
    return std::any_of(plan.begin(), plan.end(), [&](const ScenarioConfig& sc) { return sc.id == id; });
  };
  std::vector<std::string> made;
  for (const ScenarioConfig& sc : plan)
    if (!sc.reference.empty() && solved(sc.reference)) made.push_back(sc.comparison);
  for (const CompareSpec& c : run.compares)
    if (solved(c.scenario) && solved(c.reference)) made.push_back(comparison_name(c.scenario, c.reference));
  return made;
}

// Runs for plain studies as well, so it checks the names and not their number; an empty
// [calibration] passes. How many free keys and targets --calibrate needs is the business of
// check_calibration_counts.
void check_calibration(RunSettings& run) {
  const CalibrationSettings& cal = run.calibration;
  const std::vector<ConfigKey> keys = configuration_keys(run);
  // The prefix of the household type that the run does not solve. Its values have no influence on
  // the steady state, so a solver could not move a target with them.
  const std::string other = run.household == HouseholdType::Patient ? "household.impatient." : "household.patient.";
  for (std::size_t i = 0; i < cal.free.size(); ++i) {
    const std::string& name = cal.free[i];
    const std::string q = quote_escaped(name, 80);
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == name; });
    if (it == keys.end()) {
      const std::string near = nearest_key(keys, name);
      throw ConfigError(fmt::format("calibration.free: unknown key {}{}", q,
                                    near.empty() ? "" : fmt::format(" (did you mean \"{}\"?)", near)));
    }
    // The solver moves keys continuously, which integers, choices and texts do not allow.
    if (it->type != KeyType::Real)
      throw ConfigError(fmt::format("calibration.free: {} is not a real-valued key ({}); a calibration moves real "
                                    "keys within their range",
                                    q, range_text(*it)));
    if (name.rfind("solver.", 0) == 0 || name.rfind("calibration.", 0) == 0)
      throw ConfigError(fmt::format("calibration.free: {} is a setting of the solvers, not a value of the model", q));
    if (name.rfind("demography.", 0) == 0)
      throw ConfigError(fmt::format("calibration.free: {} sets the projected population, which a calibration "
                                    "projects once before it starts; it cannot be free",
                                    q));
    if (name.rfind(other, 0) == 0)
      throw ConfigError(fmt::format("calibration.free: {} is a value of the {} household, but the run solves the {} "
                                    "household (run.household)",
                                    q, run.household == HouseholdType::Patient ? "impatient" : "patient",
                                    household_name(run.household)));
    if (std::find(cal.free.begin(), cal.free.begin() + static_cast<std::ptrdiff_t>(i), name) !=
        cal.free.begin() + static_cast<std::ptrdiff_t>(i))
      throw ConfigError(fmt::format("calibration.free: {} is named twice", q));
  }
  const std::vector<std::string_view> columns = steady_state_columns();
  // Collected once for both the lookup and the list in the message, so the message offers exactly
  // the columns that are accepted.
  std::vector<std::string_view> valid;
  for (std::string_view c : columns)
    if (!depends_on_the_path(c)) valid.push_back(c);
  for (const auto& [name, value] : cal.targets) {
    // Tested before the lookup: such a column exists but is not in valid, and would otherwise be
    // called unknown.
    if (depends_on_the_path(name))
      throw ConfigError(fmt::format("calibration.targets: {} depends on the transition's path, not on the initial "
                                    "steady state alone; it cannot be a target",
                                    quote_escaped(name, 80)));
    if (std::find(valid.begin(), valid.end(), name) == valid.end())
      throw ConfigError(fmt::format("calibration.targets: unknown target {}: a target is a column of "
                                    "steady_states.csv: {}",
                                    quote_escaped(name, 80), fmt::join(valid, ", ")));
  }
  for (const auto& [name, value] : cal.weights)
    if (std::none_of(cal.targets.begin(), cal.targets.end(), [&](const auto& t) { return t.first == name; }))
      throw ConfigError(fmt::format("calibration.weights: {} is not one of the targets", quote_escaped(name, 80)));
}

// The cross-checks run after reading is complete. The reforms are examined first, so that
// scenario_plan builds on names, years and levers that have passed, and the report and comparisons
// come last because they need that plan.
void check_configuration(RunSettings& run) {
  check_calibration(run);
  if (const std::string problem = demography_settings_problem(run.demography); !problem.empty())
    throw ConfigError(problem);
  const std::vector<BaseFacts> facts = base_facts(run);
  for (std::size_t i = 0; i < run.reforms.size(); ++i) check_reform(run, i, facts[i]);
  const ContributionValues& c = run.values.contributions;
  if (c.funded > c.statutory)
    throw ConfigError(fmt::format("contributions.funded {} is above the statutory contribution {} "
                                  "(contributions.statutory)",
                                  c.funded, c.statutory));
  // The 1999 law's split: the same check as a reform's.
  if (c.pillar1 + c.funded > c.statutory + 1e-12)
    throw ConfigError(fmt::format("contributions.pillar1 {} and contributions.funded {} take {:.6g}, more than the "
                                  "statutory contribution {} (contributions.statutory)",
                                  c.pillar1, c.funded, c.pillar1 + c.funded, c.statutory));
  // The selection names known scenarios.
  std::vector<ConfigKey> keys = configuration_keys(run);
  // A selection is checked when it is assigned, but against the scenarios known at that moment.
  // This repeats the check against the final list of reforms.
  for (const ConfigKey& k : keys)
    if (k.name == "run.scenarios") {
      const std::string problem = check_value(k, KeyValue(run.scenarios));
      if (!problem.empty()) throw ConfigError("run.scenarios " + problem);
    }
  const std::vector<ScenarioConfig> plan = scenario_plan(run);  // throws on an unknown base, or a cycle
  check_report(run, plan);
  // Further comparisons: two different scenarios of the run, each pair once, none a
  // column welfare.csv has already (a scenario's comparison with its reference).
  if (run.compares.empty()) return;
  const std::vector<ScenarioConfig> known = known_scenarios(run);
  // Filled with the scenarios' own comparisons before the loop over [[compare]], so a pair that
  // repeats one of them is refused and the message can say which scenario gives the column.
  std::map<std::string, std::string> columns;  // column -> what gives it
  for (const ScenarioConfig& sc : plan)
    if (!sc.reference.empty()) columns[sc.comparison] = fmt::format("{}'s own comparison with {}", sc.id, sc.reference);
  for (const CompareSpec& cmp : run.compares) {
    const std::string pair = fmt::format("[[compare]] {} with {}", quote_escaped(cmp.scenario, kMaxReformName),
                                         quote_escaped(cmp.reference, kMaxReformName));
    for (const std::string* id : {&cmp.scenario, &cmp.reference})
      if (std::none_of(known.begin(), known.end(), [&](const ScenarioConfig& sc) { return sc.id == *id; }))
        throw ConfigError(fmt::format("{}: {} is not a known scenario", pair, quote_escaped(*id, kMaxReformName)));
    if (cmp.scenario == cmp.reference)
      throw ConfigError(fmt::format("[[compare]] {} with itself: the two scenarios must differ",
                                    quote_escaped(cmp.scenario, kMaxReformName)));
    const std::string column = comparison_name(cmp.scenario, cmp.reference);
    // emplace leaves an existing entry untouched and returns it, so at->second tells who claimed
    // the column first. The same two scenarios in the opposite order give a different column and
    // are accepted.
    const auto [at, fresh] = columns.emplace(column, "from an earlier " + pair);
    if (!fresh)
      throw ConfigError(fmt::format("{}: welfare.csv has its column {} already ({})", pair,
                                    quote_escaped(column, 2 * kMaxReformName + 8), at->second));
  }
}

// Collects settings that are valid but change nothing or may surprise. They are returned as text
// and do not stop the run, in contrast to check_configuration.
std::vector<std::string> configuration_notes(RunSettings& run) {
  std::vector<std::string> notes;
  const std::string other = run.household == HouseholdType::Patient ? "impatient" : "patient";
  const std::string prefix = "household." + other + ".";
  RunSettings defaults;
  const std::vector<ConfigKey> keys = configuration_keys(run), plain = configuration_keys(defaults);
  std::vector<std::string> changed;
  // Compares the run with fresh defaults by position, which holds as long as configuration_keys
  // lists its keys in the same order for both. A key written with its default value is not noted.
  for (std::size_t i = 0; i < keys.size() && i < plain.size(); ++i)
    if (keys[i].name.rfind(prefix, 0) == 0 && !(keys[i].get() == plain[i].get())) changed.push_back(keys[i].name);
  if (!changed.empty())
    notes.push_back(fmt::format("{} set, but the run solves the {} household (run.household), so {} no effect",
                                fmt::join(changed, ", "), household_name(run.household),
                                changed.size() == 1 ? "it has" : "they have"));
  // Keys of a reform that change nothing against its base.
  const std::vector<BaseFacts> facts = base_facts(run);
  for (std::size_t i = 0; i < run.reforms.size(); ++i) {
    const ReformSpec& r = run.reforms[i];
    const std::string name = quote_escaped(r.name, kMaxReformName);
    if (r.retirement_age_years_per_step != 0 && !r.retirement_age.given)
      notes.push_back(fmt::format("reform {}: retirement_age_years_per_step = {} without retirement_age has no "
                                  "effect (it sets the pace towards retirement_age; the base's ages stand)",
                                  name, r.retirement_age_years_per_step));
    // A switch over the 1999 transition: its years from `year` follow the 2011 and 2013
    // laws' account rules, so even with no lever it is not the 1999 reform (docs/reforms.md).
    if (r.base == scenario_config(Scenario::Reform1999).id && r.account_rules == "switch")
      notes.push_back(fmt::format("reform {}: from {} it applies the account rules of the 2011 and 2013 laws, not "
                                  "those of the 1999 reform, so its comparison with reform_1999 holds that change "
                                  "too even where no lever is set (account_rules = \"switch\": about +1.7 % welfare "
                                  "for the oldest cohorts at 2020, more the earlier the year; docs/reforms.md)",
                                  name, r.year));
    if (!facts[i].found) continue;
    const std::string base_name = quote_escaped(r.base, kMaxReformName);
    // The _given flags separate a key the user wrote from one left at its default, so a reform
    // that does not mention the key gets no note.
    if (r.funds_hold_capital_given && facts[i].funds_hold_capital)
      notes.push_back(fmt::format("reform {}: funds_hold_capital = {} has no effect: the funds of its base {} hold "
                                  "capital only already{}",
                                  name, r.funds_hold_capital, base_name,
                                  r.funds_hold_capital ? "" : ", and a reform cannot undo that"));
    if (r.move_bonds_given && !r.move_bonds && facts[i].bonds_moved)
      notes.push_back(fmt::format("reform {}: move_bonds = false has no effect: its base {} moved the funds' bonds "
                                  "to pillar I already, and a reform cannot undo that",
                                  name, base_name));
  }
  return notes;
}

namespace {

// "leaf = value   # comment; range": a comment stays on its line (a reform's name among
// the choices may hold any character), and a file beside the configuration is written
// with its full path, so that the printed configuration reads back from any folder.
void key_line(std::ostringstream& out, const std::string& leaf, const ConfigKey& k) {
  KeyValue v = k.get();
  // An empty name means no file and is kept, since fs::absolute would turn it into a folder's
  // path.
  if (k.file_beside_config && std::holds_alternative<std::string>(v) && !std::get<std::string>(v).empty())
    v = KeyValue(fs::absolute(std::get<std::string>(v)).lexically_normal().string());
  const std::string line = leaf + " = " + toml_value(v);
  std::string comment = k.comment + "; " + range_text(k);
  // A line break inside a comment would end it and leave the rest to be parsed as TOML. The test c
  // >= 0 spares the bytes of UTF-8 letters where char is signed.
  for (char& c : comment)
    if ((c >= 0 && c < 0x20) || c == 0x7F) c = '?';
  // Comments line up at column 34: "year = 2026" has 11 characters and gets 23 spaces. A line of
  // 34 or more gets a single space, so the comment sign stays clear of the value.
  out << line << std::string(line.size() < 34 ? 34 - line.size() : 1, ' ') << "# " << comment << "\n";
}

// "{ a = 1.0, b = 2.0 }": [calibration]'s targets or weights as a TOML inline table.
std::string inline_figures(const std::vector<std::pair<std::string, double>>& list) {
  if (list.empty()) return "{}";
  std::string out = "{ ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& n = list[i].first;
    // TOML allows these characters in a key without quotes; another name, or an empty one, is
    // written as a quoted key so that the line reads back.
    const bool bare = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    out += (i ? ", " : "") + (bare ? n : toml_text(n)) + " = " + toml_number(list[i].second);
  }
  return out + " }";
}

// Lays out a line as key_line does, for the targets and weights, which are lists of pairs without
// a ConfigKey to take the value and range from.
void comment_line(std::ostringstream& out, const std::string& line, const std::string& comment) {
  out << line << std::string(line.size() < 34 ? 34 - line.size() : 1, ' ') << "# " << comment << "\n";
}

}  // namespace

std::string print_config(RunSettings& run, CalibrationPrint calibration) {
  std::ostringstream out;
  out << "# olg_pensions: the configuration of a study run, every key with its value.\n"
         "# Change what you need and pass the file back with --config; --set KEY=VALUE\n"
         "# overrides a key for one run.\n";
  std::string table;
  // Buffered because its lines may need a comment sign each, depending on the calibration
  // argument.
  std::ostringstream cal;  // [calibration], printed after the other tables
  for (const ConfigKey& k : configuration_keys(run)) {
    // Splits at the last dot, so the table part may itself be dotted, as in household.patient.
    const auto dot = k.name.rfind('.');
    const std::string t = k.name.substr(0, dot), leaf = k.name.substr(dot + 1);
    if (t == "calibration") {
      key_line(cal, leaf, k);
      continue;
    }
    // A header is written whenever the table name changes. The keys of one table must therefore be
    // adjacent in configuration_keys: TOML refuses a table that is defined twice.
    if (t != table) {
      out << "\n[" << t << "]\n" << table_note(t);
      table = t;
    }
    key_line(out, leaf, k);
  }
  comment_line(cal, "targets = " + inline_figures(run.calibration.targets),
               "--calibrate: the wanted figures of the initial steady state (1999), by steady_states.csv column");
  comment_line(cal, "weights = " + inline_figures(run.calibration.weights),
               "--calibrate, more targets than free keys: each target's weight in the least squares (default 1)");
  {
    const bool commented = calibration == CalibrationPrint::Commented;
    std::istringstream lines(cal.str());
    const char* prefix = commented ? "# " : "";
    out << (commented ? "\n# The calibration that gave this file, as comments (running the file is a plain study):\n"
                        "# [calibration]\n"
                      : "\n[calibration]\n# Used by --calibrate alone (docs/calibration.md); a study run solves the "
                        "configuration as it stands.\n");
    // Goes line by line because a prefix on the whole text would comment out just its first line.
    // In the commented form the file reads back with no calibration at all.
    for (std::string line; std::getline(lines, line);) out << prefix << line << "\n";
  }
  for (ReformSpec& r : run.reforms) {
    out << "\n[[reform]]\n";
    for (const ConfigKey& k : reform_keys(r)) key_line(out, k.name, k);
  }
  for (const CompareSpec& c : run.compares)
    out << "\n[[compare]]\nscenario = " << toml_text(c.scenario) << "\nreference = " << toml_text(c.reference) << "\n";
  // The example is left out when the run has reforms of its own, which show the form already.
  if (run.reforms.empty()) {
    // A commented example: a reform of the user's own, and a further comparison.
    out << "\n# A reform of your own (remove the '# '); every key but name and year may be left out.\n"
           "# [[reform]]\n";
    ReformSpec example;
    example.name = "prices_only_2026";
    example.year = 2026;
    // Marks the lever as given so that the example prints it as one in use; the example's other
    // levers keep their defaults.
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
      // Each part before a dot steps into a nested object, which operator[] creates when absent:
      // run.household ends up as "household" inside "run".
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
  // The library turns a list of name and value pairs into an object, so each entry has the members
  // scenario and reference.
  for (const CompareSpec& c : run.compares) compares.push_back({{"scenario", c.scenario}, {"reference", c.reference}});
  j["compare"] = compares;
  for (const char* table : {"targets", "weights"}) {
    nlohmann::json figures = nlohmann::json::object();
    // The first letter tells the two tables apart; comparing the pointers with == would not
    // compare their text. The JSON object sorts its members by name, so the written order of the
    // targets is not kept here.
    for (const auto& [name, value] : table[0] == 't' ? run.calibration.targets : run.calibration.weights)
      figures[name] = value;
    j["calibration"][table] = figures;
  }
  return j;
}

}  // namespace olg
