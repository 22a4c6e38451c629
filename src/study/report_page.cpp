/*
 * Builds the study's report as one HTML string with its styles and charts embedded. The entry
 * point picks the comparisons to show, then hands them and the run's content to section writers
 * that append to one shared Page in reading order. Text enters the page through an escaping path
 * and markup through a raw one, so a writer must pick the right one. The same choice of
 * comparisons feeds the chart settings, which keeps charts and page on the same scenarios. Facts
 * come from the run's settings, its result tables and the manifest JSON; the last section closes
 * the document.
 */
#include "study/report_page.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "config/config_keys.hpp"
#include "study/config_file.hpp"
#include "study/welfare.hpp"

namespace olg {

namespace {

// The built-in scenarios in words (the rules of model/scenario.cpp and their values).
std::string built_in_words(const RunSettings& run, const ScenarioConfig& sc) {
  // The shares are fractions, so 0.073 times 100 shows as "7.3" under {:g}. An id other than the
  // four below gives an empty text, which question_section replaces when the manifest has a record
  // of that reform.
  const ContributionValues& c = run.values.contributions;
  const int year = run.values.reform_year;
  if (sc.id == "baseline")
    return "Pillar I stays pay-as-you-go with a defined benefit; the whole contribution goes to it.";
  if (sc.id == "reform_1999")
    return fmt::format("From 1999 pillar I pays from notional accounts, and {:g} % of the gross wage of the statutory "
                       "{:g} % goes to funded accounts (pillar II); {:g} % to pillar I.",
                       100 * c.funded, 100 * c.statutory, 100 * c.pillar1);
  if (sc.id == "reform_2011")
    return fmt::format("The 1999 reform until {}; from {} a smaller contribution to the funds (the 2011 law's path, "
                       "inputs.t2switch), the rest of the {:g} % to a pillar-I sub-account valorised with the wage "
                       "bill.",
                       year - 1, year, 100 * c.funded);
  if (sc.id == "reform_2013")
    return fmt::format("The 1999 reform until {}; from {} the 2013 law's contribution to the funds "
                       "(inputs.t2switch_2013), half of it kept by the pillar-I sub-account, {:g} % of the wage more "
                       "to the sub-account from 2015 (a whole contribution of {:g} %); the funds' bonds move to pillar "
                       "I and the funds hold capital only.",
                       year - 1, year, 100 * c.law2013_extra, 100 * c.law2013_total);
  return "";
}

// A number as a lever shows it.
std::string lever_value(const nlohmann::json& v) {
  // {:g} drops trailing zeros, so 0.0500 shows as 0.05. Whatever is neither a float nor a boolean
  // goes out as JSON: the integer 65 as 65, a string with its quotes.
  if (v.is_number_float()) return fmt::format("{:g}", v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  return v.dump();
}

// A reform of the user's own in words, from its record in the manifest.
std::string reform_words(const std::vector<ScenarioConfig>& plan, const nlohmann::json& rec) {
  // The keys are needed here for their names and comments only; reform_keys takes a ReformSpec to
  // build them on, and this one is thrown away.
  ReformSpec dummy;
  const std::vector<ConfigKey> keys = reform_keys(dummy);
  // A key's meaning, up to its notes on the form of the value.
  auto meaning = [&](const std::string& key) {
    // A comment "a rate; from 0 to 1" gives "a rate". Without "; " in it, find returns npos and
    // substr keeps the whole comment. A key that isn't in the list gives an empty meaning.
    for (const ConfigKey& k : keys)
      if (k.name == key) return k.comment.substr(0, k.comment.find("; "));
    return std::string();
  };
  const int year = rec.value("year", 0);
  std::vector<std::string> levers;
  // A lever is either a plain value or an object for a path read from a file, shown by its first
  // and last values. rec is const, so operator[] can't add what is absent: "levers" must be there,
  // and "first_value" and "last_value" in each such object.
  for (const auto& [key, v] : rec["levers"].items()) {
    if (v.is_object())
      levers.push_back(fmt::format("{} from the file {} ({} in {}, {} in 2379) — {}", key,
                                   v.value("file", std::string()), lever_value(v["first_value"]), year,
                                   lever_value(v["last_value"]), meaning(key)));
    else
      levers.push_back(fmt::format("{} = {} — {}", key, lever_value(v), meaning(key)));
  }
  // With a year of 2030 the sentence reads "The path of ... until 2029; from 2030 ...". The base's
  // title comes from the plan, or is the base's id if the plan doesn't have it.
  const std::string base = rec.value("base", std::string());
  return fmt::format("The path of {} until {}; from {} {}.", scenario_title(plan, base), year - 1, year,
                     levers.empty() ? "its base's rules, no lever set" : fmt::format("{}", fmt::join(levers, "; ")));
}

// The measures of the summary in words.
std::string measure_words(std::string_view m) {
  if (m == "gdp") return "GDP (in levels)";
  if (m == "output_per_effective_labour") return "Output per effective labour unit";
  if (m == "capital") return "Capital";
  if (m == "consumption") return "Consumption per person";
  if (m == "hours") return "Hours worked";
  if (m == "interest_rate") return "Interest rate";
  if (m == "pillar1_deficit") return "Pillar-I deficit";
  if (m == "pension_spending") return "Pillar-I pension spending";
  // A measure without words of its own shows under its raw name, so a new one still appears in the
  // table.
  return std::string(m);
}
std::string unit_words(std::string_view measure, std::string_view unit) {
  // Any unit other than "%" is taken as a difference of levels: plain points for the interest
  // rate, points of GDP for the rest.
  if (unit == "%") return "% change";
  return measure == "interest_rate" ? "points" : "points of GDP";
}

std::string factor_words(std::string_view f) {
  // "total" is handled beside the factors because decomposition_section asks for its heading
  // separately, after the loop over kDecompositionFactors.
  if (f == "old_age_dependency") return "Old-age dependency";
  if (f == "coverage") return "Coverage";
  if (f == "benefit_ratio") return "Benefit ratio";
  if (f == "inverse_employment") return "Employment (inverse)";
  if (f == "labour_share") return "Labour share";
  if (f == "total") return "Change of spending";
  return std::string(f);
}

// A signed value to two decimals (never "-0.00"); "n/a" when not finite.
std::string signed2(double v) {
  if (!std::isfinite(v)) return "n/a";
  // Rounding can leave a negative zero: -0.004 formats as "-0.00" and becomes "+0.00", while
  // -0.006 stays "-0.01".
  std::string s = fmt::format("{:+.2f}", v);
  return s == "-0.00" ? "+0.00" : s;
}

std::string base64(std::string_view bytes) {
  // Every 3 bytes started take 4 characters, and EVP_EncodeBlock also writes a closing NUL, hence
  // the + 1: 4 bytes need 4 * 2 + 1 = 9. The call returns the length without the NUL (8 here), and
  // the resize cuts the buffer to it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// Goes into the page unescaped, inside its style element. The classes are tied to the writers
// below: "n" is set by Page::cell for numbers, "warn" by paths_and_notes and "sub" by report_html.
const char* kStyle = R"(body{font-family:"DejaVu Sans",Arial,sans-serif;max-width:1250px;margin:1.5em auto;padding:0 1em;color:#222;line-height:1.45}
h1{font-size:1.7em;margin-bottom:.2em}h2{border-bottom:2px solid #1f77b4;padding-bottom:.15em;margin-top:1.8em}
.sub{color:#555;margin-top:0}table{border-collapse:collapse;margin:.6em 0 1.2em}th,td{border:1px solid #ccc;padding:.25em .6em}
th{background:#eef3f8;text-align:left}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
figure{margin:1em 0 2em}figure img{max-width:100%;height:auto;border:1px solid #ddd}figcaption{color:#444;font-size:.95em}
.warn{color:#a00000}code{font-size:.92em;word-break:break-all}dd{margin-bottom:.6em})";

}  // namespace

// Where each chart goes: the file name is matched with the charts drawn, the second field names
// the section that charts_of asks for, and the caption also serves as the image's alternative
// text. The order here is the order on the page within a section. A file name that matches no
// drawn chart leaves no trace on the page.
const std::array<ReportChartPlace, 14> kReportCharts{{
    {"chart_welfare.svg", "welfare", "Welfare change of each cohort by birth year, in % of consumption in every "
                                     "remaining year (above 0: the cohort gains)"},
    {"chart_spending_decomposition.svg", "decomposition",
     "The change of pillar-I spending from 2020, in points of GDP, split into the contributions of its factors"},
    {"chart_gdp.svg", "paths", "GDP in levels: % difference from no 1999 reform"},
    {"chart_pension_spending.svg", "paths", "Pillar-I pension spending, % of output"},
    {"chart_pillar1_deficit.svg", "paths", "Pillar-I deficit, % of output"},
    {"chart_replacement_rate.svg", "paths", "Replacement rate: net first pension, % of the last net wage"},
    {"chart_first_pension.svg", "paths", "Replacement rate at retirement: net first pension, % of the average net wage"},
    {"chart_public_debt.svg", "paths", "Public debt, % of output"},
    {"chart_implicit_debt.svg", "paths", "Implicit pension debt of pillar I, % of output"},
    {"chart_pension_revenue.svg", "paths", "Pillar-I contribution revenue, % of output"},
    {"chart_consumption_tax.svg", "paths", "Consumption-tax rate, %"},
    {"chart_interest_rate.svg", "paths", "Interest rate, % per year"},
    {"chart_capital.svg", "paths", "Capital per effective labour unit"},
    {"chart_dependency.svg", "paths", "Old-age and system dependency, %"},
}};

std::string scenario_title(const std::vector<ScenarioConfig>& plan, const std::string& id) {
  // An id that isn't in the plan is its own title, so callers get something to print even for a
  // reference or base the plan doesn't hold.
  for (const ScenarioConfig& sc : plan)
    if (sc.id == id) return sc.title;
  return id;
}

std::vector<ShownComparison> shown_comparisons(const RunSettings& run, const std::vector<ScenarioConfig>& plan) {
  // First gather every comparison that could be shown, from the scenarios' own references and then
  // from the settings' list, with the titles left empty. The selection below fills them in for the
  // chosen ones only.
  std::vector<ShownComparison> all;
  for (const ScenarioConfig& sc : plan)
    if (!sc.reference.empty()) all.push_back({sc.comparison, sc.id, sc.reference, "", "", ""});
  for (const CompareSpec& c : run.compares)
    all.push_back({comparison_name(c.scenario, c.reference), c.scenario, c.reference, "", "", ""});
  const std::vector<std::string> made = study_comparisons(run, plan);
  std::vector<ShownComparison> shown;
  auto add = [&](const std::string& name) {
    // The first candidate of that name wins and the return stops the search, so a name both in the
    // plan and in the settings' list isn't shown twice. A name with no candidate is dropped
    // silently.
    for (ShownComparison& c : all)
      if (c.name == name) {
        c.scenario_title = scenario_title(plan, c.scenario);
        c.reference_title = scenario_title(plan, c.reference);
        c.title = c.scenario_title + " vs " + c.reference_title;
        shown.push_back(c);
        return;
      }
  };
  // The report's own list, when given, replaces the study's comparisons and also sets their order.
  for (const std::string& name : run.report.compare.empty() ? made : run.report.compare) add(name);
  return shown;
}

nlohmann::json chart_settings(const RunSettings& run, const std::vector<ScenarioConfig>& plan) {
  nlohmann::json titles = nlohmann::json::object();
  for (const ScenarioConfig& sc : plan) titles[sc.id] = sc.title;
  nlohmann::json comparisons = nlohmann::json::array();
  for (const ShownComparison& c : shown_comparisons(run, plan))
    comparisons.push_back({{"name", c.name}, {"title", c.title}, {"scenario", c.scenario}, {"reference", c.reference}});
  // "focus" is true when the report names its comparisons itself. Lists of pairs that start with a
  // string become JSON objects, while the two birth years, being numbers, stay an array [first,
  // last].
  return {{"titles", titles},
          {"comparisons", comparisons},
          {"focus", !run.report.compare.empty()},
          {"welfare_years", {run.report.welfare_first_born, run.report.welfare_last_born}}};
}

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&](unsigned char b) { out += fmt::format("\\x{:02X}", b); };
  // The loop has no step of its own: each branch moves i past what it used up. A single pass also
  // keeps the "&" of an entity just written from being escaped again.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\n':
        case '\t': out.push_back(static_cast<char>(b)); break;
        default:
          // Control characters other than newline and tab become visible text: a carriage return
          // shows as \x0D.
          if (b < 0x20 || b == 0x7F)
            hex(b);
          else
            out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence goes as it is (no overlong form, no surrogate, at most
    // U+10FFFF); any other byte as \xHH.
    std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // The length is checked before any following byte is read, so a sequence cut off by the end of
    // the text isn't read past it.
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      // Some first bytes narrow the range of the second: after E0 a byte below A0 and after F0 one
      // below 90 would be overlong, after ED one from A0 up is a surrogate, and after F4 one from
      // 90 up lies beyond U+10FFFF.
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0) || (b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90))
        ok = false;
    }
    // The C1 controls (U+0080..U+009F) are shown as the others are.
    if (ok && n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // Only the second byte is shown, as it equals the code point: C2 85 becomes \x85. Both bytes
      // are used up.
      hex(static_cast<unsigned char>(text[i + 1]));
      i += 2;
      continue;
    }
    if (!ok) {
      // Just one byte is used up, so the next is judged afresh: E2 41 gives \xE2 followed by a
      // normal A.
      hex(b);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string welfare_sentence(const ShownComparison& c, const CohortValues& cev, int first_born, int last_born) {
  enum Side { Gain, Loss, None, Undefined };
  struct Run {
    Side side;
    int from, to, extreme_born;
    double extreme;
  };
  // Neighbouring birth years on the same side are merged into runs. With +0.5, +0.8 and -0.2 for
  // 1950 to 1952, and a smaller threshold, there are two: a gain for 1950–1951 with its extreme
  // 0.8 at 1951, and a loss for 1952 alone.
  std::vector<Run> runs;
  for (int b = first_born; b <= last_born; ++b) {
    // cev is indexed by birth year counted from kFirstBirthYear, so first_born must not lie before
    // that year nor last_born beyond the last value held.
    const double v = cev[static_cast<std::size_t>(b - kFirstBirthYear)];
    // The finite test comes first: a NaN fails both comparisons and would otherwise count as no
    // change.
    const Side s = !std::isfinite(v) ? Undefined : v > kNegligibleCev ? Gain : v < -kNegligibleCev ? Loss : None;
    if (runs.empty() || runs.back().side != s)
      runs.push_back({s, b, b, b, s == Undefined ? 0.0 : v});
    Run& r = runs.back();
    r.to = b;
    // The comparisons are strict, so among equal extremes the earliest birth year is named.
    if ((s == Gain && v > r.extreme) || (s == Loss && v < r.extreme)) {
      r.extreme = v;
      r.extreme_born = b;
    }
  }
  // Caps the length of the sentence: with 8 runs, 6 are spelled out and the text ends with "and 2
  // more runs".
  constexpr std::size_t kMostRuns = 6;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < runs.size() && i < kMostRuns; ++i) {
    const Run& r = runs[i];
    const std::string born = r.from == r.to ? fmt::format("born {}", r.from) : fmt::format("born {}–{}", r.from, r.to);
    switch (r.side) {
      case Gain:
        parts.push_back(fmt::format("the cohorts {} gain (most: {} % for those born {})", born, signed2(r.extreme),
                                    r.extreme_born));
        break;
      case Loss:
        parts.push_back(fmt::format("the cohorts {} lose (most: {} % for those born {})", born, signed2(r.extreme),
                                    r.extreme_born));
        break;
      case None: parts.push_back(fmt::format("the cohorts {} see no change", born)); break;
      case Undefined: parts.push_back(fmt::format("the cohorts {} have no defined value", born)); break;
    }
  }
  std::string text = fmt::format("{} against {}: {}", c.scenario_title, c.reference_title, fmt::join(parts, "; "));
  if (runs.size() > kMostRuns)
    text += fmt::format("; and {} more runs of cohorts up to those born {} (welfare.csv has every cohort)",
                        runs.size() - kMostRuns, last_born);
  // The last element belongs to the cohort born in kLastBirthYear, whatever range was asked for.
  // The sentence is left out when that value isn't finite.
  const double long_run = cev.back();
  if (std::isfinite(long_run))
    text += fmt::format(". In the long run (the cohort born {}, in the final steady state): {} %", kLastBirthYear,
                        signed2(long_run));
  return text + ".";
}

namespace {

// The page as it is built: text escaped on the way in.
struct Page {
  std::string out;
  // For markup and other content that must arrive unchanged, such as base64. Anything from the
  // settings, the manifest or a file name belongs in text().
  void raw(std::string_view html) { out += html; }
  void text(std::string_view t) { out += html_escaped(t); }
  // <tag>text</tag>
  void el(std::string_view tag, std::string_view t, std::string_view attrs = "") {
    // attrs goes in unescaped, so pass fixed markup only; the tag's content is escaped by text().
    out += fmt::format("<{}{}{}>", tag, attrs.empty() ? "" : " ", attrs);
    text(t);
    out += fmt::format("</{}>", tag);
  }
  void cell(std::string_view t, bool number = false) { el("td", t, number ? "class=\"n\"" : ""); }
};

const DecompositionRow* find_row(std::span<const DecompositionRow> rows, const std::string& from, int from_year,
                                 const std::string& to, int to_year, std::string_view factor) {
  // All five fields must match exactly. The pointer refers into the caller's rows and is null when
  // there is no such change.
  for (const DecompositionRow& r : rows)
    if (r.from_scenario == from && r.from_year == from_year && r.to_scenario == to && r.to_year == to_year &&
        r.factor == factor)
      return &r;
  return nullptr;
}

void chart_figure(Page& p, const ReportContent& c, const ReportChartPlace& place) {
  // Embeds the SVG as a data URI, so the page needs no file beside it and meets the img-src rule
  // set in report_html. A chart that wasn't drawn adds nothing, not even its caption.
  for (const ReportChart& ch : c.charts)
    if (ch.file == place.file) {
      p.raw("<figure><img width=\"1200\" height=\"700\" alt=\"");
      p.text(place.caption);
      p.raw("\" src=\"data:image/svg+xml;base64,");
      p.raw(base64(ch.svg));
      p.raw("\"><figcaption>");
      p.text(place.caption);
      p.raw(" <code>");
      p.text(ch.file);
      p.raw("</code></figcaption></figure>\n");
    }
}

void charts_of(Page& p, const ReportContent& c, std::string_view section) {
  for (const ReportChartPlace& place : kReportCharts)
    if (place.section == section) chart_figure(p, c, place);
}

std::string json_text(const nlohmann::json& j, const char* key) {
  // Gives an empty string when the key is absent or its value isn't a string, so the page's
  // wording stands without it.
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

using Shown = std::vector<ShownComparison>;

// The scenarios the page describes: those of the comparisons shown, else every one.
std::vector<std::string> described_scenarios(const ReportContent& c, const Shown& shown) {
  std::vector<std::string> described;
  // The reference goes before its scenario, and the search keeps a reference shared by several
  // comparisons from being listed twice.
  for (const ShownComparison& s : shown)
    for (const std::string* id : {&s.reference, &s.scenario})
      if (std::find(described.begin(), described.end(), *id) == described.end()) described.push_back(*id);
  if (described.empty())
    for (const ScenarioConfig& sc : c.plan) described.push_back(sc.id);
  return described;
}

// The question: the comparisons shown, and each of their scenarios in words.
void question_section(Page& p, const ReportContent& c, const Shown& shown, const std::vector<std::string>& described) {
  const nlohmann::json& m = c.manifest;
  p.raw("\n<h2>The question</h2>\n");
  if (shown.empty()) {
    p.el("p", "This study solves no reform against a reference: it shows the paths of its scenarios.");
  } else {
    p.el("p", shown.size() == 1 ? "What changes, year by year and for each generation, under this reform against its "
                                  "reference?"
                                : "What changes, year by year and for each generation, under each of these reforms "
                                  "against its reference?");
    p.raw("\n<ul>");
    for (const ShownComparison& s : shown) {
      p.raw("<li><b>");
      p.text(s.scenario_title);
      p.raw("</b> against <b>");
      p.text(s.reference_title);
      p.raw("</b> <code>");
      p.text(s.name);
      p.raw("</code></li>");
    }
    p.raw("</ul>\n");
  }
  p.raw("<h3>The scenarios</h3>\n<dl>\n");
  // Looping over the plan gives the list the plan's order, whatever the order of the comparisons;
  // an id the plan doesn't hold gets no entry.
  for (const ScenarioConfig& sc : c.plan) {
    if (std::find(described.begin(), described.end(), sc.id) == described.end()) continue;
    std::string words = built_in_words(c.run, sc);
    // A record in the manifest with the scenario's id takes precedence over the built-in words.
    if (m.contains("reforms"))
      for (const auto& rec : m["reforms"])
        if (rec.value("name", std::string()) == sc.id) words = reform_words(c.plan, rec);
    p.raw("<dt><b>");
    p.text(sc.title);
    p.raw("</b> <code>");
    p.text(sc.id);
    p.raw("</code></dt><dd>");
    p.text(words);
    p.raw("</dd>\n");
  }
  p.raw("</dl>\n");

}

// The headline: each comparison's changes at the summary's periods.
void headline_section(Page& p, const ReportContent& c, const Shown& shown) {
  if (!shown.empty()) {
    p.raw("<h2>Headline: each reform against its reference</h2>\n");
    p.el("p", "Changes of the reform against its reference in the same year: % change for the quantities, percentage "
              "points for the rates and shares (summary.csv has the full values and both levels).");
    for (const ShownComparison& s : shown) {
      p.raw("\n");
      p.el("h3", s.title);
      p.raw("\n<table><tr><th>measure</th><th>unit</th>");
      for (const SummaryPeriod& per : kSummaryPeriods)
        p.el("th", per.name == "final" ? std::string("final steady state") : std::string(per.name));
      p.raw("</tr>\n");
      for (const SummaryMeasure& meas : kSummaryMeasures) {
        p.raw("<tr>");
        p.cell(measure_words(meas.name));
        p.cell(unit_words(meas.name, meas.unit));
        // Cells are written only for values found, so the summary must hold exactly one for each
        // comparison, measure and period: a gap would move the later cells of the row to the left,
        // under the wrong headings.
        for (const SummaryPeriod& per : kSummaryPeriods)
          for (const SummaryValue& v : c.summary)
            if (v.comparison == s.name && v.measure == meas.name && v.period == per.name) p.cell(signed2(v.value), true);
        p.raw("</tr>\n");
      }
      p.raw("</table>\n");
    }
  }

}

// Who gains and who loses: a sentence per comparison, and the welfare chart.
void welfare_section(Page& p, const ReportContent& c, const Shown& shown) {
  if (!shown.empty()) {
    p.raw("<h2>Who gains and who loses</h2>\n");
    p.el("p", fmt::format("The welfare change of each cohort (by birth year, {}–{}) is the change of consumption in "
                          "every remaining year of its life that would leave it as well off under the reference as "
                          "under the reform (positive: it gains).",
                          c.run.report.welfare_first_born, c.run.report.welfare_last_born));
    p.raw("\n<ul>");
    // The outer loop sets the order of the sentences, and columns are paired with comparisons by
    // name. A comparison with no column of that name gets no sentence.
    for (const ShownComparison& s : shown)
      for (const WelfareColumn& w : c.welfare)
        if (w.name == s.name) {
          p.raw("<li>");
          p.text(welfare_sentence(s, w.cev, c.run.report.welfare_first_born, c.run.report.welfare_last_born));
          p.raw("</li>");
        }
    p.raw("</ul>\n");
    charts_of(p, c, "welfare");
  }

}

// Why pension spending moves: the decomposition's points of GDP, and its chart.
void decomposition_section(Page& p, const ReportContent& c, const Shown& shown,
                           const std::vector<std::string>& described) {
  p.raw("<h2>Why pension spending moves</h2>\n");
  p.el("p", "Pillar-I pension spending over GDP is the product of five factors: old-age dependency (65–99 over "
            "20–64), coverage (pensioners over the population 65–99), the benefit ratio (average pension over the "
            "average wage), the inverse of employment (20–64 over the workers) and the labour share. Each change is "
            "split into the factors' contributions, in points of GDP; they add up to the change of spending.");
  p.raw("\n<table><tr><th>change</th>");
  for (const DecompositionFactor& f : kDecompositionFactors) p.el("th", factor_words(f.name));
  p.el("th", factor_words("total"));
  p.raw("</tr>\n");
  auto decomposition_row = [&](const std::string& label, const std::string& from, int from_year,
                               const std::string& to, int to_year) {
    // The total stands for the whole set: a change without one gets no row, and a change with one
    // must also have a row for each factor, since the lookups below are dereferenced directly.
    if (!find_row(c.decomposition, from, from_year, to, to_year, "total")) return;
    p.raw("<tr>");
    p.cell(label);
    for (const DecompositionFactor& f : kDecompositionFactors)
      p.cell(signed2(find_row(c.decomposition, from, from_year, to, to_year, f.name)->points_of_gdp), true);
    p.cell(signed2(find_row(c.decomposition, from, from_year, to, to_year, "total")->points_of_gdp), true);
    p.raw("</tr>\n");
  };
  const int y0 = kDecompositionYears.front();
  std::vector<std::string> over_time;
  for (const std::string& id : described) over_time.push_back(id);
  // First the changes over time: each described scenario from the first decomposition year to
  // every other one, in the plan's order.
  for (const ScenarioConfig& sc : c.plan)
    if (std::find(over_time.begin(), over_time.end(), sc.id) != over_time.end())
      for (int year : kDecompositionYears)
        if (year != y0) decomposition_row(fmt::format("{}, {} → {}", sc.title, y0, year), sc.id, y0, sc.id, year);
  // Then the differences between scenarios: from the reference to the reform within one year, so
  // the points say how far the reform's spending lies from its reference's. The first year is
  // skipped here as well.
  for (const ShownComparison& s : shown)
    for (int year : kDecompositionYears)
      if (year != y0) decomposition_row(fmt::format("{}, {}", s.title, year), s.reference, year, s.scenario, year);
  p.raw("</table>\n");
  charts_of(p, c, "decomposition");

}

// The paths' charts, then the warnings and notes of the run.
void paths_and_notes(Page& p, const ReportContent& c) {
  const nlohmann::json& m = c.manifest;
  // c.no_charts holds the reason to print when there are no charts at all.
  if (c.charts.empty()) {
    p.raw("<h2>The paths</h2>\n");
    p.el("p", "No charts: " + c.no_charts);
  } else {
    p.raw("<h2>The paths, 1999–2100</h2>\n");
    charts_of(p, c, "paths");
  }

  p.raw("<h2>Warnings and notes</h2>\n");
  // Stays false when both lists are absent or empty, and then "None." is printed once for the two
  // together.
  bool any = false;
  for (const char* key : {"warnings", "notes"})
    if (m.contains(key) && m[key].is_array() && !m[key].empty()) {
      any = true;
      p.raw("<ul>");
      for (const auto& w : m[key])
        if (w.is_string()) {
          p.raw(std::string_view(key) == "warnings" ? "<li class=\"warn\">warning: " : "<li>note: ");
          p.text(w.get<std::string>());
          p.raw("</li>");
        }
      p.raw("</ul>\n");
    }
  if (!any) p.el("p", "None.");

}

// What produced the page: version, command line, solvers, inputs.
void provenance_section(Page& p, const ReportContent& c) {
  const nlohmann::json& m = c.manifest;
  p.raw("\n<h2>What produced this page</h2>\n<p>");
  p.text(fmt::format("olg_pensions {}, run started {}, command line: ", json_text(m, "version"), json_text(m, "started")));
  std::vector<std::string> args;
  // Strings are taken out with get because dump would put them in JSON quotes. The arguments are
  // joined with plain spaces, so one that contains a space isn't marked as such.
  if (m.contains("command_line"))
    for (const auto& a : m["command_line"]) args.push_back(a.is_string() ? a.get<std::string>() : a.dump());
  p.raw("<code>");
  p.text(fmt::format("{}", fmt::join(args, " ")));
  p.raw("</code>. The files of the folder and their digests are in manifest.json.</p>\n");
  p.raw("<h3>Solvers and their accuracy</h3>\n<table><tr><th>scenario</th><th>solver</th><th>method</th>"
        "<th>iterations</th><th>last error</th><th>tolerance</th><th>converged</th></tr>\n");
  // One row per solver, with the scenario's label repeated on each. A solver without an error or
  // tolerance shows "nan" instead of a number that could pass for a result.
  if (m.contains("scenarios"))
    for (const auto& sc : m["scenarios"])
      for (const auto& s : sc["solvers"]) {
        p.raw("<tr>");
        p.cell(fmt::format("{} ({})", sc.value("title", std::string()), sc.value("name", std::string())));
        p.cell(s.value("solver", std::string()));
        p.cell(s.value("method", std::string()));
        p.cell(fmt::format("{}", s.value("iterations", 0LL)), true);
        p.cell(fmt::format("{:.2e}", s.value("final_error", std::nan(""))), true);
        p.cell(fmt::format("{:.1e}", s.value("tolerance", std::nan(""))), true);
        p.cell(s.value("converged", false) ? "yes" : "no");
        p.raw("</tr>\n");
      }
  p.raw("</table>\n<h3>Inputs</h3>\n<table><tr><th>file</th><th>bytes</th><th>SHA-256</th></tr>\n");
  if (m.contains("inputs"))
    for (const auto& f : m["inputs"]) {
      p.raw("<tr>");
      p.cell(f.value("file", std::string()));
      // The type of the default decides the type read: 0LL keeps sizes beyond the range of int
      // whole.
      p.cell(fmt::format("{}", f.value("bytes", 0LL)), true);
      p.raw("<td><code>");
      p.text(f.value("sha256", std::string()));
      p.raw("</code></td></tr>\n");
    }
  // Closes the body and the document, so this section has to be written last.
  p.raw("</table>\n</body>\n</html>\n");
}

}  // namespace

std::string report_html(const ReportContent& c) {
  // Worked out once and passed on, so the heading and all sections speak of the same comparisons.
  const std::vector<ShownComparison> shown = shown_comparisons(c.run, c.plan);
  const nlohmann::json& m = c.manifest;
  Page p;
  std::string heading = "Pension reform brief";
  if (shown.size() == 1) heading += ": " + shown.front().title;
  // The policy lets the browser load nothing but data: images and inline styles. A linked
  // stylesheet, script or image file added to the page would be blocked unless this line changes
  // with it.
  p.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
        "style-src 'unsafe-inline'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  p.el("title", heading);
  p.raw("\n<style>");
  p.raw(kStyle);
  p.raw("</style>\n</head>\n<body>\n");
  p.el("h1", heading);
  p.raw("\n");
  p.el("p",
       fmt::format("{} household, {} financing of the transition. Made by olg_pensions {} (run started {}).",
                   household_name(c.run.household), financing_name(c.run.financing), json_text(m, "version"),
                   json_text(m, "started")),
       "class=\"sub\"");

  const std::vector<std::string> described = described_scenarios(c, shown);
  question_section(p, c, shown, described);
  headline_section(p, c, shown);
  welfare_section(p, c, shown);
  decomposition_section(p, c, shown, described);
  paths_and_notes(p, c);
  provenance_section(p, c);
  // p.out is a member of a local, which a plain return would copy; the move hands over the buffer
  // of the whole page, embedded charts included.
  return std::move(p.out);
}

}  // namespace olg
