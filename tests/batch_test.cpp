// A batch of study runs in one process (olg_pensions --batch): each point's tables are
// those of its own run (byte for byte from cold starts, to the solver's accuracy from the
// previous point's solution), a failing point stops no other, and a bad batch file is
// refused before anything runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixture.hpp"

namespace fs = std::filesystem;
using olg::testing::read_file;
using olg::testing::run_program;
using olg::testing::TempDir;
using olg::testing::write_text;

namespace {

// The study arguments of one point (the default data, no charts), as a list.
std::vector<std::string> point_args(const std::vector<std::string>& extra, const std::string& out) {
  std::vector<std::string> a = {"--data", olg::testing::source_path("data"), "--quiet", "--no-charts"};
  a.insert(a.end(), extra.begin(), extra.end());
  a.insert(a.end(), {"--out", out});
  return a;
}

std::string shell_words(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

// One batch line: the point's arguments, its outputs and status in dir/<name>.*.
std::string batch_line(const std::vector<std::string>& args, const std::string& dir, const std::string& name) {
  return nlohmann::json{{"args", args},
                        {"stdout", dir + "/" + name + ".out"},
                        {"stderr", dir + "/" + name + ".err"},
                        {"status", dir + "/" + name + ".status"}}
             .dump() +
         "\n";
}

// Largest difference between two CSV tables of the same shape, relative to the larger of
// 1 and the cell; cells that are not numbers must be equal.
double table_gap(const std::string& a, const std::string& b) {
  const auto ra = olg::testing::lines_of(read_file(a)), rb = olg::testing::lines_of(read_file(b));
  EXPECT_EQ(ra.size(), rb.size()) << a;
  double gap = 0.0;
  for (std::size_t i = 0; i < std::min(ra.size(), rb.size()); ++i) {
    const auto fa = olg::testing::fields(ra[i]), fb = olg::testing::fields(rb[i]);
    EXPECT_EQ(fa.size(), fb.size()) << a << " line " << i + 1;
    for (std::size_t k = 0; k < std::min(fa.size(), fb.size()); ++k) {
      char* ea = nullptr;
      char* eb = nullptr;
      const double x = std::strtod(fa[k].c_str(), &ea), y = std::strtod(fb[k].c_str(), &eb);
      if (fa[k].empty() || *ea || *eb) {
        EXPECT_EQ(fa[k], fb[k]) << a << " line " << i + 1;
        continue;
      }
      gap = std::max(gap, std::fabs(x - y) / std::max(1.0, std::fabs(y)));
    }
  }
  return gap;
}

long transition_iterations(const std::string& manifest, std::vector<std::string>* starts = nullptr) {
  const auto j = nlohmann::json::parse(read_file(manifest));
  long sum = 0;
  for (const auto& sc : j["scenarios"]) {
    const auto& t = sc["solvers"].back();
    sum += t["iterations"].get<long>();
    if (starts) starts->push_back(t.value("start", "cold"));
  }
  return sum;
}

}  // namespace

TEST(Batch, PointsAreTheirOwnRunsAndAFailingPointStopsNoOther) {
  TempDir dir;
  // Two neighbouring debt ceilings, a point that fails on a bad key, the other household.
  const std::vector<std::vector<std::string>> points = {{"--set", "fiscal.debt_cap=0.5"},
                                                        {"--set", "fiscal.debt_cap=0.52"},
                                                        {"--set", "no.such_key=1"},
                                                        {"--household", "impatient", "--set", "fiscal.debt_cap=0.52"}};
  std::string cold, warm;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    const auto own = run_program(dir.path(), shell_words(point_args(points[k], "own" + n)));
    ASSERT_EQ(own.status, k == 2 ? 1 : 0) << own.err;
    cold += batch_line(point_args(points[k], dir.file("cold" + n)), dir.path(), "cold" + n);
    warm += batch_line(point_args(points[k], dir.file("warm" + n)), dir.path(), "warm" + n);
  }
  write_text(dir.file("cold.jsonl"), cold);
  write_text(dir.file("warm.jsonl"), warm);
  const auto c = run_program(dir.path(), "--batch cold.jsonl --cold-starts");
  const auto w = run_program(dir.path(), "--batch warm.jsonl");
  for (const auto* r : {&c, &w}) {
    EXPECT_EQ(r->status, 1) << r->err;  // one point failed
    EXPECT_NE(r->out.find(": 4 points, 1 failed"), std::string::npos) << r->out;
  }
  long cold_iterations = 0, warm_iterations = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    for (const char* kind : {"cold", "warm"}) {
      const std::string name = kind + n;
      EXPECT_EQ(read_file(dir.file(name + ".status")), k == 2 ? "1\n" : "0\n") << name;
      if (k == 2) {
        EXPECT_NE(read_file(dir.file(name + ".err")).find("no.such_key"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.file(name)));
        continue;
      }
      for (const char* table : {"aggregates.csv", "welfare.csv", "summary.csv"}) {
        const std::string mine = dir.file(name + "/" + table), own = dir.file("own" + n + "/" + table);
        if (std::string(kind) == "cold")
          EXPECT_TRUE(read_file(mine) == read_file(own)) << name << "/" << table;
        else
          EXPECT_LT(table_gap(mine, own), 1e-8) << name << "/" << table;
      }
    }
    if (k == 2) continue;
    std::vector<std::string> starts;
    cold_iterations += transition_iterations(dir.file("cold" + n + "/manifest.json"));
    warm_iterations += transition_iterations(dir.file("warm" + n + "/manifest.json"), &starts);
    for (const std::string& s : starts) EXPECT_EQ(s, k == 0 ? "cold" : "previous_point") << "point " << n;
  }
  EXPECT_LT(warm_iterations, cold_iterations);
}

// The same point twice: the second's steady states take one pass each and its
// transitions one evaluation, from the first's solutions.  A point whose start from the
// point before does not converge within its iteration cap is solved again from the cold
// start, which the record says (and here misses the cap too: exit status 1).
TEST(Batch, StartsFromThePreviousPointAndAgainColdWhenTheyFail) {
  TempDir dir;
  const std::string data = olg::testing::source_path("data");
  const std::vector<std::string> base = point_args({}, dir.file("a"));
  const std::vector<std::string> again = {"--data", data, "--no-charts", "--out", dir.file("b")};  // (not quiet)
  const std::vector<std::string> capped = {"--data", data, "--no-charts", "--set", "fiscal.debt_cap=0.45",
                                           "--set", "solver.max_iterations=3", "--out", dir.file("c")};
  write_text(dir.file("b.jsonl"), batch_line(base, dir.path(), "a") + batch_line(again, dir.path(), "b") +
                                      batch_line(capped, dir.path(), "c"));
  const auto r = run_program(dir.path(), "--batch b.jsonl");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_file(dir.file("b.status")), "0\n");
  EXPECT_EQ(read_file(dir.file("c.status")), "1\n");
  const auto b = nlohmann::json::parse(read_file(dir.file("b/manifest.json")));
  for (const auto& sc : b["scenarios"])
    for (const auto& solver : sc["solvers"]) {
      EXPECT_EQ(solver.value("start", "cold"), "previous_point") << sc["name"] << " " << solver["solver"];
      EXPECT_EQ(solver["iterations"], 1) << sc["name"] << " " << solver["solver"];
    }
  EXPECT_NE(read_file(dir.file("b.out")).find("from the previous point's solution"), std::string::npos);
  // (a failed run keeps its record in failure.json, its tables in failed_run/)
  const std::string c = read_file(dir.file("c.out"));
  EXPECT_NE(c.find("transition 3 iterations (Anderson) from the cold start (from the previous point's solution it had "
                   "not converged in "),
            std::string::npos)
      << c;
  const auto failure = nlohmann::json::parse(read_file(dir.file("c/failure.json")));
  int cold_again = 0;
  for (const auto& sc : failure["scenarios"])
    cold_again += sc["solvers"].back().value("start", "") == "cold_after_previous_point";
  EXPECT_EQ(cold_again, 4) << failure.dump(1);
}

// A start from another economy's solution (the calibrated Poland before a reform of the
// default data) that does not converge within what a cold start needs is abandoned there
// and solved again cold: at most 100 evaluations lost, not a stall of thousands.
TEST(Batch, AStartFromAnotherEconomyIsAbandonedEarly) {
  TempDir dir;
  const auto poland = point_args({"--config", olg::testing::source_path("examples/poland_statutory.toml")}, dir.file("a"));
  const auto prices =
      point_args({"--config", olg::testing::source_path("examples/prices_only_2026.toml")}, dir.file("b"));
  write_text(dir.file("b.jsonl"), batch_line(poland, dir.path(), "a") + batch_line(prices, dir.path(), "b"));
  ASSERT_EQ(run_program(dir.path(), "--batch b.jsonl").status, 0);
  const auto own = run_program(dir.path(), shell_words(point_args(
                                               {"--config", olg::testing::source_path("examples/prices_only_2026.toml")},
                                               "own")));
  ASSERT_EQ(own.status, 0) << own.err;
  const auto b = nlohmann::json::parse(read_file(dir.file("b/manifest.json")));
  int abandoned = 0;
  for (const auto& sc : b["scenarios"]) {
    const auto& t = sc["solvers"].back();
    if (t.value("start", "") != "cold_after_previous_point") continue;
    ++abandoned;
    EXPECT_LE(t["abandoned_start_iterations"].get<long>(), 100) << sc["name"];
  }
  EXPECT_GT(abandoned, 0) << "no start was abandoned: the case no longer shows what it tests";
  for (const char* table : {"aggregates.csv", "welfare.csv"})
    EXPECT_LT(table_gap(dir.file(std::string("b/") + table), dir.file(std::string("own/") + table)), 1e-8) << table;
}

// From cold starts nothing of the point before is used, not even the quasi-Newton
// method's secant pairs, which its next transition of the same name would start from.
TEST(Batch, ColdStartsForgetTheSecantPairsToo) {
  TempDir dir;
  std::string lines;
  for (const char* cap : {"0.5", "0.52"}) {
    const auto args = point_args({"--set", "solver.method=newton", "--set", std::string("fiscal.debt_cap=") + cap},
                                 dir.file(std::string("p") + cap));
    lines += batch_line(args, dir.path(), std::string("p") + cap);
  }
  write_text(dir.file("b.jsonl"), lines);
  ASSERT_EQ(run_program(dir.path(), "--batch b.jsonl --cold-starts").status, 0);
  const auto own = run_program(
      dir.path(), shell_words(point_args({"--set", "solver.method=newton", "--set", "fiscal.debt_cap=0.52"}, "own")));
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(read_file(dir.file("p0.52/aggregates.csv")) == read_file(dir.file("own/aggregates.csv")));
}

TEST(Batch, ABadBatchFileRunsNothing) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "holds no point"},
      {"\n  \n", "holds no point"},
      {"{\"args\": [\"--out\", \"a\"]}\nnot json\n", "line 2: not a JSON value"},
      {"[\"--out\", \"a\"]\n", "line 1: not an object"},
      {"{\"args\": []}\n", "line 1: \"args\" is not a list of the point's arguments"},
      {"{\"args\": [\"--out\", 3]}\n", "line 1: \"args\" holds a value that is not a string"},
      {"{\"args\": [\"0\", \"0\", \"0\"]}\n", "line 1: the point's first argument \"0\" is not an option"},
      {"{\"args\": [\"--batch\", \"b.jsonl\"]}\n", "line 1: a point cannot be a batch"},
      {"{\"args\": [\"--out\", \"a\"], \"stdout\": \"\"}\n", "line 1: \"stdout\" is not a file name"},
      {"{\"args\": [\"--out\", \"a\"], \"colour\": 1}\n", "line 1: unknown key \"colour\""},
      {"{\"stdout\": \"o.txt\"}\n", "line 1: no \"args\""},
  };
  for (const auto& k : cases) {
    TempDir dir;
    write_text(dir.file("b.jsonl"), k.text);
    const auto r = run_program(dir.path(), "--batch b.jsonl");
    EXPECT_EQ(r.status, 2) << k.text;
    EXPECT_NE(r.err.find("\"b.jsonl\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.text << " gave " << r.err;
    EXPECT_FALSE(fs::exists(dir.file("a"))) << k.text;
  }
  TempDir dir;
  for (const char* args : {"--batch", "--batch missing.jsonl", "--batch a b", "--batch --fast b"}) {
    const auto r = run_program(dir.path(), args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("olg_pensions: "), std::string::npos) << r.err;
  }
  // A point whose standard output cannot be written (a missing folder, a link planted in
  // its place) fails alone, named with its line; the link's target is not touched.
  write_text(dir.file("target.txt"), "kept\n");
  fs::create_symlink(dir.file("target.txt"), dir.file("link.txt"));
  write_text(dir.file("l.jsonl"), "{\"args\": [\"--set\", \"no.such_key=1\", \"--out\", \"a\"], "
                                  "\"stdout\": \"link.txt\", \"status\": \"s0\"}\n");
  const auto link = run_program(dir.path(), "--batch l.jsonl");
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find("\"l.jsonl\" line 1: \"link.txt\" cannot be written"), std::string::npos) << link.err;
  EXPECT_EQ(read_file(dir.file("target.txt")), "kept\n");
  EXPECT_EQ(read_file(dir.file("s0")), "1\n");
  write_text(dir.file("b.jsonl"), "{\"args\": [\"--set\", \"no.such_key=1\", \"--out\", \"a\"], "
                                  "\"stdout\": \"no/such/folder/o.txt\", \"status\": \"s1\"}\n"
                                  "{\"args\": [\"--set\", \"no.such_key=1\", \"--out\", \"a\"], \"status\": \"s2\"}\n");
  const auto r = run_program(dir.path(), "--batch b.jsonl");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"b.jsonl\" line 1: \"no/such/folder/o.txt\" cannot be written"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("s1")), "1\n");
  EXPECT_EQ(read_file(dir.file("s2")), "1\n");
  EXPECT_NE(r.err.find("no.such_key"), std::string::npos) << r.err;  // the second point's own message
}
