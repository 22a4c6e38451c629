// report.html and what the charts show: text of any kind escaped, the sentence on who
// gains and who loses, the comparisons in focus and their titles, and the [report] keys
// refused when they name what the study does not make.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/error.hpp"
#include "run/plan.hpp"
#include "study/config_file.hpp"
#include "study/report_page.hpp"

namespace olg {
namespace {

// Settings start as TOML text, which the config functions turn into RunSettings, and scenario_plan
// derives the plan from those settings. The comparisons, chart settings and whole page are then
// built from that pair, so a test must use a plan made from the same settings. The escaping and
// the welfare sentence take plain values and are checked directly. Most expectations are exact
// text, so a change of wording, order or rounding in the report shows up here.
TEST(ReportPage, TextIsEscapedByteForByte) {
  // Bytes that are not well-formed UTF-8 are written out one at a time, so \xE2\x82 gives two
  // escapes. A well-formed control character is written by its code point instead: the two bytes
  // C2 85 give the single \x85. Tab and newline pass through.
  const struct {
    // The input is a std::string because one case holds a NUL: with the explicit length 5 the x
    // after it is kept, where a plain literal would end at "nul".
    std::string in, out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"&amp; \"q\" 'a'", "&amp;amp; &quot;q&quot; &#39;a&#39;"},
      {"Zażółć 名前 ✓ 😀", "Zażółć 名前 ✓ 😀"},  // well-formed UTF-8 stays
      {"a\tb\nc", "a\tb\nc"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31m\x7f", "\\x1B[31m\\x7F"},
      {"\xC2\x85", "\\x85"},                    // a C1 control
      {"\xFF\xC0\xAF", "\\xFF\\xC0\\xAF"},      // not UTF-8; an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},      // a surrogate
      {"\xE2\x82", "\\xE2\\x82"},               // cut short
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(html_escaped(c.in), c.out) << c.in;
}

// Runs of cohorts that lose, see no change and gain, each with its largest value; a
// cohort outside the years asked for is not counted.
TEST(ReportPage, WelfareSentenceNamesTheRunsOfCohorts) {
  // Cohorts not assigned below stay at zero, which is what makes 1950–1959 the run with no change.
  CohortValues cev{};
  auto at = [&](int born) -> double& { return cev[static_cast<std::size_t>(born - kFirstBirthYear)]; };
  // 1940 gets -1.0 - 2.0 = -3.0 and its neighbours -1.0, so the run has a single largest loss to
  // name.
  for (int b = 1930; b <= 1949; ++b) at(b) = -1.0 - (b == 1940 ? 2.0 : 0.0);
  for (int b = 1960; b <= 2100; ++b) at(b) = b == 2000 ? 2.0 : 0.5;
  // Lies before the first year asked for, 1930; its size would make it stand out in the sentence
  // if that bound were ignored.
  at(1920) = -50.0;
  // Past the last year asked for as well, yet still reported, because the closing sentence takes
  // the long run from this cohort whatever the range.
  at(kLastBirthYear) = 0.25;
  // The markup in the title comes back unchanged: the sentence is plain text, and escaping is left
  // to whoever puts it in a page.
  const ShownComparison c{"mine_vs_1999", "mine", "reform_1999", "x", "Mine <b>", "1999 reform"};
  EXPECT_EQ(welfare_sentence(c, cev, 1930, 2100),
            "Mine <b> against 1999 reform: the cohorts born 1930–1949 lose (most: -3.00 % for those born 1940); the "
            "cohorts born 1950–1959 see no change; the cohorts born 1960–2100 gain (most: +2.00 % for those born "
            "2000). In the long run (the cohort born 2280, in the final steady state): +0.25 %.");
  // NaN is neither below, equal to nor above zero, so it needs a run of its own; here it splits
  // the unchanged cohorts into 1950–1954 and 1956–1959.
  at(1955) = std::nan("");
  // Odd years now lose and even years gain, so 2001–2100 alone makes a hundred runs of one cohort
  // each, and the sentence has to cut the list short.
  for (int b = 2001; b <= 2100; b += 2) at(b) = -0.5;  // a sign that keeps turning
  const std::string s = welfare_sentence(c, cev, 1950, 2100);
  EXPECT_NE(s.find("the cohorts born 1955 have no defined value"), std::string::npos) << s;
  EXPECT_NE(s.find("more runs of cohorts up to those born 2100 (welfare.csv has every cohort)"), std::string::npos) << s;
}

// Parses the text, then checks the result as a whole; a ConfigError from either step reaches the
// caller. The name study.toml is what error messages show as the source.
RunSettings configured(const std::string& toml) {
  RunSettings run;
  apply_config_text(toml, "study.toml", run);
  check_configuration(run);
  return run;
}

// The comparisons shown: every one by default, else those of report.compare in its
// order; titles from the scenarios' (a reform's title key, else its name).
TEST(ReportPage, FocusAndTitles) {
  const RunSettings all = configured("[[reform]]\nname = \"mine\"\nyear = 2030\nbase = \"reform_2013\"\n");
  const auto plan = scenario_plan(all);
  std::vector<std::string> names, titles;
  for (const ShownComparison& c : shown_comparisons(all, plan)) {
    names.push_back(c.name);
    titles.push_back(c.title);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"reform_1999_vs_baseline", "reform_2011_vs_1999", "reform_2013_vs_1999",
                                             "mine_vs_reform_2013"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"1999 reform vs No 1999 reform", "2011 reform vs 1999 reform",
                                              "2013 reform vs 1999 reform", "mine vs 2013 reform"}));
  EXPECT_FALSE(chart_settings(all, plan)["focus"].get<bool>());

  // The two names are listed in the reverse of their default order, so the result shows that the
  // list decides the order.
  const RunSettings focused =
      configured("[report]\ncompare = [\"mine_vs_reform_2013\", \"reform_1999_vs_baseline\"]\nwelfare_first_born = "
                 "1950\n[[reform]]\nname = \"mine\"\nyear = 2030\nbase = \"reform_2013\"\ntitle = \"A \\\"new\\\" "
                 "law\"\n");
  const nlohmann::json s = chart_settings(focused, scenario_plan(focused));
  EXPECT_EQ(s["focus"], true);
  // The last cohort was not set and keeps its default, 2100.
  EXPECT_EQ(s["welfare_years"], (nlohmann::json{1950, 2100}));
  EXPECT_EQ(s["titles"]["mine"], "A \"new\" law");
  EXPECT_EQ(s["titles"]["baseline"], "No 1999 reform");
  // Fatal on purpose, since the lines below index both entries.
  ASSERT_EQ(s["comparisons"].size(), 2u);
  EXPECT_EQ(s["comparisons"][0], (nlohmann::json{{"name", "mine_vs_reform_2013"}, {"title", "A \"new\" law vs 2013 reform"},
                                                 {"scenario", "mine"}, {"reference", "reform_2013"}}));
  EXPECT_EQ(s["comparisons"][1]["name"], "reform_1999_vs_baseline");
}

TEST(ReportPage, ReportKeysThatNameNothingAreRefused) {
  const struct {
    std::string toml, error;
  } cases[] = {
      {"[report]\ncompare = [\"reform_2013_vs_reform_1999\"]\n",
       "report.compare: \"reform_2013_vs_reform_1999\" is no comparison of this study (its comparisons: "
       "reform_1999_vs_baseline, reform_2011_vs_1999, reform_2013_vs_1999)"},
      // Not solved: the selection leaves the 2013 reform out.
      {"[run]\nscenarios = [\"reform_2011\"]\n[report]\ncompare = [\"reform_2013_vs_1999\"]\n",
       "report.compare: \"reform_2013_vs_1999\" is no comparison of this study (its comparisons: "
       "reform_1999_vs_baseline, reform_2011_vs_1999)"},
      {"[report]\ncompare = [\"reform_2011_vs_1999\", \"reform_2011_vs_1999\"]\n",
       "report.compare: \"reform_2011_vs_1999\" is named twice"},
      {"[report]\ncompare = \"reform_2011_vs_1999\"\n", "study.toml:2:11: report.compare must be a list of texts"},
      {"[report]\nwelfare_first_born = 2100\nwelfare_last_born = 2000\n",
       "report.welfare_first_born 2100 must be before report.welfare_last_born 2000"},
      {"[report]\nwelfare_last_born = 2281\n", "study.toml:2:21: report.welfare_last_born must lie in [1900, 2280]"},
      {"[[reform]]\nname = \"r\"\nyear = 2030\ntitle = \"" + std::string(201, 'x') + "\"\n",
       "reform \"r\": a title has at most 200 bytes (201 given)"},
      {"[[reform]]\nname = \"r\"\nyear = 2030\ntitle = 5\n", "study.toml:4:9: reform.title must be a text in quotes"},
  };
  // Messages are compared whole, including the position where there is one: 2:11 is the line and
  // column at which the value of compare begins.
  for (const auto& c : cases) {
    try {
      configured(c.toml);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.toml;
    }
  }
  // A [[compare]] column may be in focus; the keys read back from --print-config.
  RunSettings run = configured(
      "[report]\ncompare = [\"reform_2013_vs_reform_2011\"]\n[[compare]]\nscenario = \"reform_2013\"\nreference = "
      "\"reform_2011\"\n");
  // Starts from defaults, so the comparison found below can have come only through the printed
  // text.
  RunSettings again;
  apply_config_text(print_config(run), "printed.toml", again);
  EXPECT_EQ(again.report.compare, std::vector<std::string>{"reform_2013_vs_reform_2011"});
}

// The page: every tag one the page is built of (no title, warning or path adds one), the
// title's text escaped wherever it goes, each chart an image of its own bytes.
TEST(ReportPage, PageHoldsOnlyItsOwnTags) {
  // Mixes tags, quotes, an entity that is already escaped and non-ASCII letters; the entity must
  // be escaped again to show as typed.
  const std::string nasty = "<script>alert(1)</script> \"q\" &amp; <img src=x onerror=alert(2)> Zażółć";
  RunSettings run;
  // dump() quotes the title and escapes its inner quotes, which for this text is also a valid TOML
  // string.
  apply_config_text("[[reform]]\nname = \"mine\"\nyear = 2030\npens_index = 0.5\ntitle = " +
                        nlohmann::json(nasty).dump() + "\n[report]\ncompare = [\"mine_vs_1999\"]\n",
                    "study.toml", run);
  check_configuration(run);
  const auto plan = scenario_plan(run);
  // Markup is also planted in the version, command line, warning and file name, since the page may
  // show text from any of them.
  nlohmann::json manifest = {
      {"version", "1.2.3 <b>"},
      {"started", "2026-12-15T00:00:00Z"},
      {"command_line", {"olg_pensions", "--out", "</code><script>"}},
      {"warnings", {"a <warning> & more"}},
      {"notes", nlohmann::json::array()},
      {"reforms", {{{"name", "mine"}, {"base", "reform_1999"}, {"year", 2030}, {"levers", {{"pens_index", 0.5}}}}}},
      {"scenarios", {{{"name", "mine"}, {"title", nasty}, {"solvers", {{{"solver", "t"}, {"iterations", 3}}}}}}},
      {"inputs", {{{"file", "/d/<x>.txt"}, {"bytes", 1}, {"sha256", "ab"}}}}};
  CohortValues cev{};
  cev.fill(-0.5);
  const std::vector<WelfareColumn> welfare{{"mine_vs_1999", cev}};
  const std::vector<SummaryValue> summary{{"mine_vs_1999", "gdp", "%", "2050", -0.25, 100, 99.75}};
  ReportContent content{run, plan, manifest, summary, {}, welfare, {{"chart_welfare.svg", "<svg>drawn</svg>"}}, ""};
  const std::string page = report_html(content);

  std::set<std::string> tags;  // the name after every '<'
  for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    // The name runs to the first character that is not a letter, digit, slash or exclamation mark,
    // so "</td>" gives "/td". A bare "<" gives an empty name, which is not in the list below and
    // fails.
    const std::size_t end = page.find_first_not_of("/!ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                                   at + 1);
    tags.insert(page.substr(at + 1, end - at - 1));
  }
  const std::set<std::string> own = {
      "!DOCTYPE", "html", "/html", "head", "/head", "meta", "title", "/title", "style", "/style", "body", "/body",
      "h1", "/h1", "h2", "/h2", "h3", "/h3", "p", "/p", "ul", "/ul", "li", "/li", "b", "/b", "code", "/code",
      "dl", "/dl", "dt", "/dt", "dd", "/dd", "table", "/table", "tr", "/tr", "th", "/th", "td", "/td",
      "figure", "/figure", "img", "figcaption", "/figcaption"};
  // Checks one direction: each tag found must be listed, but a listed tag need not appear.
  for (const std::string& t : tags) EXPECT_TRUE(own.count(t)) << "<" << t;
  const std::string escaped = html_escaped(nasty);
  EXPECT_NE(page.find("<title>Pension reform brief: " + escaped + " vs 1999 reform</title>"), std::string::npos);
  EXPECT_NE(page.find("<b>" + escaped + "</b> against <b>1999 reform</b>"), std::string::npos);
  EXPECT_NE(page.find("a &lt;warning&gt; &amp; more"), std::string::npos);
  EXPECT_NE(page.find("from 2030 pens_index = 0.5 — share of wage growth in the indexation of running pensions "
                      "(0: prices only)."),
            std::string::npos);
  // The base64 form of the sixteen bytes given as the chart above; embedded this way, the drawing
  // adds no svg tag to the page.
  EXPECT_NE(page.find("src=\"data:image/svg+xml;base64,PHN2Zz5kcmF3bjwvc3ZnPg==\""), std::string::npos);
  EXPECT_NE(page.find("<td class=\"n\">-0.25</td>"), std::string::npos);
  // With all cohorts at -0.5 there is one run, and the tie for the largest loss goes to the
  // earliest cohort, 1930.
  EXPECT_NE(page.find("the cohorts born 1930–2100 lose (most: -0.50 % for those born 1930)"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace olg
