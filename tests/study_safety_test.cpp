// What a study run must never do: write through a link planted in its output folder,
// replace anything but a file there, leave a folder half committed, touch a folder
// another run holds, leave scratch folders or temporary files behind, report a steady
// state that missed its tolerance as a success or put its tables in place, stop at a
// limit it did not announce, or ignore a key without a word.
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "study/config_file.hpp"
#include "study/manifest.hpp"
#include "study/staging.hpp"
#include "model/error.hpp"
#include "files/safe_files.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

const std::string kVictim = "a file of someone else's\n";

// A process id no process has now.
long dead_pid() {
  for (long pid = 4'000'000; pid > 1000; --pid)
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
  return 0;
}

// Every entry of a folder as it stands, links and pipes unopened: the bytes of a file,
// "-> target" of a link, <pipe>, and a folder's entries under its name.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& prefix = "") {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = prefix + e.path().filename().string();
    const auto st = e.symlink_status();
    if (fs::is_symlink(st)) {
      s[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (fs::is_fifo(st)) {
      s[name] = "<pipe>";
    } else if (fs::is_directory(st)) {
      s[name] = "<folder>";
      for (const auto& [k, v] : snapshot(e.path().string(), name + "/")) s[k] = v;
    } else {
      s[name] = testing::read_file(e.path().string());
    }
  }
  return s;
}

// The tables and charts a manifest lists are the files beside it, byte for byte.
void expect_manifest_matches_folder(const std::string& dir) {
  const auto j = nlohmann::json::parse(testing::read_file(dir + "/manifest.json"));
  for (const auto& rec : j["output_files"]) {
    const std::string name = fs::path(rec["file"].get<std::string>()).filename().string();
    EXPECT_EQ(sha256_of_file(dir + "/" + name), rec["sha256"].get<std::string>()) << name;
  }
}

// A link, a pipe or a folder at any name a run writes (or at an output name of an earlier
// run, which the commit would remove): the run is refused before it solves anything, with
// one line, and nothing in the folder moves; nothing is written through the link.
TEST(StudySafety, AnythingButAFileAtANameARunWritesIsRefusedBeforeAnythingMoves) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  testing::write_text(dir.file("victim.txt"), kVictim);
  const struct {
    const char* kind;
    const char* said;
  } kinds[] = {{"link", "is a symbolic link, not a file this program wrote"},
               {"pipe", "is a pipe (FIFO), not a file this program wrote"},
               {"folder", "is a folder, not a file this program wrote"}};
  int n = 0;
  for (const char* name : {"results.csv", "aggregates.csv", "cohorts.csv", "welfare.csv", "summary.csv",
                           "manifest.json", "failure.json", "chart_welfare.png", "chart_old.svg"})
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(name) + " as a " + k.kind);
      const std::string out = "out" + std::to_string(++n);
      fs::create_directory(dir.file(out));
      if (std::string(name) != "manifest.json") testing::write_text(dir.file(out + "/manifest.json"), "{}\n");
      const std::string at = dir.file(out + "/" + name);
      if (std::string(k.kind) == "link") fs::create_symlink(dir.file("victim.txt"), at);
      if (std::string(k.kind) == "pipe") {
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      }
      if (std::string(k.kind) == "folder") fs::create_directory(at);
      const auto before = snapshot(dir.file(out));
      const auto r = testing::run_program(dir.path(), "--quiet --out " + out);
      EXPECT_EQ(r.status, 1);
      // (a folder at results.csv is refused by the check the classic run shares)
      const std::string said = std::string(name) == "results.csv" && std::string(k.kind) == "folder"
                                   ? "is a folder, so the table cannot be written"
                                   : std::string(k.said) + "; remove it or choose another --out";
      EXPECT_EQ(r.err, "olg_pensions: " + out + "/" + name + ": " + said + "; results.csv was not updated\n");
      EXPECT_EQ(snapshot(dir.file(out)), before);
      EXPECT_EQ(testing::read_file(dir.file("victim.txt")), kVictim);
    }
  // failed_run, where a failed run keeps its tables, is a folder or nothing.
  fs::create_directory(dir.file("f"));
  fs::create_symlink(dir.file("victim.txt"), dir.file("f/failed_run"));
  const auto r = testing::run_program(dir.path(), "--quiet --out f");
  EXPECT_EQ(r.err, "olg_pensions: f/failed_run: is not a folder (a run keeps the tables of a failed run there); "
                   "remove it or choose another --out; results.csv was not updated\n");

  // A temporary name taken by a link: the next fresh name is used, the link's target untouched.
  std::string tmp;
  fs::create_symlink(dir.file("victim.txt"), dir.file("t.csv.tmp." + std::to_string(::getpid()) + ".0"));
  const int fd = create_temporary_beside(dir.file("t.csv"), tmp);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_EQ(tmp, dir.file("t.csv.tmp." + std::to_string(::getpid()) + ".1"));
  EXPECT_EQ(testing::read_file(dir.file("victim.txt")), kVictim);
}

// The same while the run works: a stand-in chart tool plants a link or a pipe at a name
// the commit writes, or swaps a link to another folder in for the scratch folder, or
// fails on a full disk.  The run never writes through the link, never hangs on the pipe,
// says truly what failed, and leaves one whole set: the earlier one (the commit refused,
// failure.json says why) or its own.
TEST(StudySafety, LinksAndPipesPlantedDuringTheRun) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  fs::create_directory(dir.file("tools"));
  fs::create_directory(dir.file("victim"));
  testing::write_text(dir.file("victim/file.txt"), kVictim);
  // $1: the scratch folder, as the run hands it to the tools.
  testing::write_text(dir.file("tools/plot_study"), R"(#!/bin/bash
scratch=$(readlink "$1")
case "$PLANT" in
  link) ln -s "$VICTIM/file.txt" "$OUT/chart_gdp.png" ;;
  pipe) mkfifo "$OUT/chart_welfare.png" ;;
  swap) mv "$scratch" "$scratch.moved" && ln -s "$VICTIM" "$scratch" ;;
  full) : >"$1/chart_gdp.png"; echo "plot_study: $1/chart_gdp.png: No space left on device" >&2; exit 1 ;;
esac
echo drawn >"$1/chart_capital.png"
)");
  fs::permissions(dir.file("tools/plot_study"), fs::perms::owner_all);
  const std::string run = "--quiet --out out --set run.scenarios='[\"baseline\",\"reform_1999\"]'";
  const std::string env = "OLG_TOOLS_DIR='" + dir.file("tools") + "' GNUPLOT=/bin/true VICTIM='" +
                          dir.file("victim") + "' OUT='" + dir.file("out") + "'";
  ASSERT_EQ(testing::run_program(dir.path(), run, env + " PLANT=none").status, 0);
  const auto earlier = snapshot(dir.file("out"));
  ASSERT_EQ(earlier.at("chart_capital.png"), "drawn\n");
  for (const auto& [plant, name, said] : {std::tuple{"link", "chart_gdp.png", "is a symbolic link"},
                                           std::tuple{"pipe", "chart_welfare.png", "is a pipe (FIFO)"}}) {
    SCOPED_TRACE(plant);
    const auto r = testing::run_program(dir.path(), run, env + " PLANT=" + plant);
    EXPECT_EQ(r.status, 1);
    auto now = snapshot(dir.file("out"));
    ASSERT_TRUE(now.count("failure.json")) << r.err;
    EXPECT_NE(now["failure.json"].find(std::string("out/") + name + ": " + said), std::string::npos);
    now.erase("failure.json");
    now.erase(name);
    EXPECT_EQ(now, earlier);
    expect_manifest_matches_folder(dir.file("out"));
    fs::remove(dir.file(std::string("out/") + name));
  }
  // A tool that fails on a full disk is named with what it said; its empty chart is
  // dropped; the tables and the manifest stand and the run succeeds.
  const auto full = testing::run_program(dir.path(), run, env + " PLANT=full");
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.err.find("/plot_study failed (exit status 1): plot_study: out/chart_gdp.png: No space left on "
                          "device\n"),
            std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("warning: charts: out/chart_gdp.png was written empty or is not a file; it is not kept"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(full.err.find("manifest.json"), std::string::npos) << full.err;
  EXPECT_FALSE(fs::exists(dir.file("out/chart_gdp.png")));
  EXPECT_FALSE(fs::exists(dir.file("out/chart_capital.png")));  // the earlier one, not drawn again, goes
  expect_manifest_matches_folder(dir.file("out"));

  const auto r = testing::run_program(dir.path(), run, env + " PLANT=swap");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(dir.file("victim")), (std::map<std::string, std::string>{{"file.txt", kVictim}}));
  EXPECT_EQ(testing::read_file(dir.file("out/chart_capital.png")), "drawn\n");
  EXPECT_FALSE(fs::exists(dir.file("out/failure.json")));
  expect_manifest_matches_folder(dir.file("out"));
}

// Whichever step of the commit fails, the folder holds the earlier set whole; when none
// fails, the new set, with the files of the earlier run it did not write removed.
TEST(StudySafety, AFailureAtAnyStepOfTheCommitLeavesTheEarlierSet) {
  static int fail_at = 0, calls = 0;
  const RenameStep real = set_rename_step_for_tests(nullptr);
  set_rename_step_for_tests([](int a, const char* b, int c, const char* d, unsigned flags) {
    if (++calls == fail_at) {
      errno = EIO;
      return -1;
    }
    return ::renameat2(a, b, c, d, flags);
  });
  testing::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  for (const char* name : {"results.csv", "aggregates.csv", "welfare.csv", "chart_old.png", "failure.json"})
    testing::write_text(out + "/" + name, std::string("earlier ") + name + "\n");
  fs::create_directory(out + "/failed_run");
  testing::write_text(out + "/failed_run/aggregates.csv", "failed\n");
  testing::write_text(out + "/notes.txt", "the user's own\n");
  testing::write_text(out + "/manifest.json", "{\"earlier\": true}\n");
  const auto earlier = snapshot(out);
  auto without_scratch = [&] {
    auto s = snapshot(out);
    std::erase_if(s, [](const auto& e) { return e.first.rfind(".olg_scratch_", 0) == 0; });
    return s;
  };
  for (fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("step " + std::to_string(fail_at));
    calls = 0;
    RunFolder f;
    f.open(out, ".olg_scratch_" + std::to_string(fail_at));
    for (const char* name : {"aggregates.csv", "cohorts.csv", "chart_new.png"})
      write_file_at(f.scratch(), out, name, std::string("new ") + name + "\n", false);
    const CommitPlan plan = plan_commit(f, {"aggregates.csv", "cohorts.csv", "chart_new.png"});
    nlohmann::json manifest = {{"output_files", nlohmann::json::array()}};
    for (const std::string& n : plan.install) {
      auto rec = file_record(f.scratch_path() + "/" + n);
      rec["file"] = n;
      manifest["output_files"].push_back(rec);
    }
    write_file_at(f.scratch(), out, "manifest.json", manifest.dump(), false);
    EXPECT_EQ(plan.removed, (std::vector<std::string>{"chart_old.png", "failed_run", "failure.json", "results.csv",
                                                      "welfare.csv"}));
    bool failed = false;
    try {
      commit_plan(f, plan);
    } catch (const RunError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("(Input/output error); the folder holds the earlier files, as they were"),
                std::string::npos)
          << e.what();
    }
    if (failed) {
      EXPECT_EQ(without_scratch(), earlier);
      continue;
    }
    const auto now = without_scratch();
    EXPECT_EQ(now, (std::map<std::string, std::string>{{"aggregates.csv", "new aggregates.csv\n"},
                                                        {"chart_new.png", "new chart_new.png\n"},
                                                        {"cohorts.csv", "new cohorts.csv\n"},
                                                        {"manifest.json", manifest.dump()},
                                                        {"notes.txt", "the user's own\n"}}));
    expect_manifest_matches_folder(out);
    break;
  }
  EXPECT_EQ(fail_at, 12);  // the steps: 1 + 2 + 1 + 1 + 5 + 1 + 1 (the success)
  set_rename_step_for_tests(real);
}

TEST(StudySafety, ARefusedRunLeavesTheFolderAsItWas) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  testing::write_text(dir.file("victim.txt"), kVictim);
  // The lock file a link to another file; the lock file a second name of another file;
  // the lock held by another run.
  const struct {
    const char* what;
    const char* message;
  } cases[] = {
      {"link", "olg_pensions.lock: is a symbolic link, not this program's lock file; remove it"},
      {"hard link", "olg_pensions.lock: is not a lock file of its own"},
      {"held", "olg_pensions.lock: another run (process 4242) is working in this folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("out" + std::to_string(++n));
    fs::create_directory(out);
    testing::write_text(out + "/manifest.json", "{}\n");
    int held = -1;
    if (std::string(c.what) == "link") fs::create_symlink(dir.file("victim.txt"), out + "/olg_pensions.lock");
    if (std::string(c.what) == "hard link") fs::create_hard_link(dir.file("victim.txt"), out + "/olg_pensions.lock");
    if (std::string(c.what) == "held") {
      held = ::open((out + "/olg_pensions.lock").c_str(), O_RDWR | O_CREAT, 0666);
      ASSERT_EQ(::write(held, "4242\n", 5), 5);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const auto r = testing::run_program(dir.path(), "--quiet --out " + out);
    if (held >= 0) ::close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(testing::read_file(out + "/manifest.json"), "{}\n");
    EXPECT_FALSE(fs::exists(out + "/failure.json"));
    EXPECT_EQ(testing::read_file(dir.file("victim.txt")), kVictim);
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_NE(e.path().filename().string().rfind(".olg_scratch_", 0), 0u) << "scratch folder left";
  }
}

// Scratch folders and temporary files of runs that no longer run go with the next run
// in the folder; a scratch folder whose files were kept on purpose stays.
TEST(StudySafety, WhatDeadRunsLeftIsRemoved) {
  const long pid = dead_pid();
  ASSERT_GT(pid, 0);
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const std::string stale = dir.file("out/.olg_scratch_" + std::to_string(pid));
  const std::string kept = dir.file("out/.olg_scratch_" + std::to_string(pid - 1));
  fs::create_directories(stale);
  fs::create_directories(kept);
  testing::write_text(stale + "/1999_1.0_debtC_y_trans_ff.txt", "1\n");
  testing::write_text(kept + "/.kept", "\n");
  // Temporary files of killed runs go too; one of a run alive (process 1) stays.
  const std::string dead = std::to_string(pid);
  for (const std::string& name : {"manifest.json.tmp." + dead + ".0", "aggregates.csv.tmp." + dead + ".3",
                                 "failure.json.tmp." + dead + ".0", std::string("welfare.csv.tmp.1.0")})
    testing::write_text(dir.file("out/" + name), "partial");
  const auto r = testing::run_program(dir.path(), "--quiet --out out --set run.scenarios='[\"baseline\"]'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(kept + "/.kept"));
  std::vector<std::string> temporaries;
  for (const auto& e : fs::directory_iterator(dir.file("out")))
    if (e.path().filename().string().find(".tmp.") != std::string::npos)
      temporaries.push_back(e.path().filename().string());
  EXPECT_EQ(temporaries, std::vector<std::string>{"welfare.csv.tmp.1.0"});
  const auto notes = nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")))["notes"];
  EXPECT_NE(std::find(notes.begin(), notes.end(), "removed 3 temporary files of runs that no longer run"), notes.end())
      << notes;
}

// Output paths that are not UTF-8 are written escaped into the manifest, which stays valid JSON.
TEST(StudySafety, AnOutputPathThatIsNotUtf8IsEscapedInTheManifest) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const auto r = testing::run_program(dir.path(), "--quiet --set run.scenarios='[\"baseline\"]' --out 'o\xFF'");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("o\xFF/manifest.json")));
  EXPECT_EQ(j["out"], "o\\xFF");
  EXPECT_EQ(j["output_files"][0]["file"], "o\\xFF/aggregates.csv");
}

// A run that does not converge fails, and never replaces a good folder's files: its
// record goes to failure.json, its tables to failed_run/ for inspection; the next run
// that succeeds removes both.
TEST(StudySafety, AnUnconvergedRunKeepsTheGoodFolderAndItsTablesApart) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const std::string baseline = " --quiet --no-charts --out out --set run.scenarios='[\"baseline\"]'";
  ASSERT_EQ(testing::run_program(dir.path(), baseline).status, 0);
  const auto good = snapshot(dir.file("out"));
  const auto r = testing::run_program(dir.path(), "--set solver.steady_method=damped --set solver.steady_iterations=50" + baseline);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("warning: baseline: the initial steady state did not converge (50 iterations"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("olg_pensions: the run failed: its tables are kept in out/failed_run for inspection, not put "
                       "in place; out/failure.json says why\n"),
            std::string::npos)
      << r.err;
  auto now = snapshot(dir.file("out"));
  const auto j = nlohmann::json::parse(now["failure.json"]);
  EXPECT_EQ(j["exit_status"], 1);
  EXPECT_NE(j["failure"].get<std::string>().find("baseline: the initial steady state did not converge"),
            std::string::npos);
  EXPECT_EQ(j["failed_tables"], "out/failed_run");
  ASSERT_EQ(j["output_files"].size(), 5u);  // aggregates, steady states, cohorts, population, decomposition
  for (const auto& rec : j["output_files"])
    EXPECT_EQ(sha256_of_file(dir.file(rec["file"].get<std::string>())), rec["sha256"].get<std::string>());
  std::erase_if(now, [](const auto& e) { return e.first == "failure.json" || e.first.rfind("failed_run", 0) == 0; });
  EXPECT_EQ(now, good);

  const auto ok = testing::run_program(dir.path(), baseline);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_FALSE(fs::exists(dir.file("out/failure.json")));
  EXPECT_FALSE(fs::exists(dir.file("out/failed_run")));
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")))["removed_files"],
            (nlohmann::json{"out/failed_run", "out/failure.json"}));
}

// A hundred reforms of one's own run (each with its files in the scratch folder).
TEST(StudySafety, AHundredReformsRun) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  std::string contribution;
  for (int t = 1; t <= 381; ++t) contribution += t < 30 ? "0.073\n" : "0.05\n";
  testing::write_text(dir.file("c.txt"), contribution);
  std::string config = "[run]\nscenarios = [";
  for (int k = 1; k <= 100; ++k) config += (k > 1 ? ", " : "") + std::string("\"r") + std::to_string(k) + "\"";
  config += "]\n";
  for (int k = 1; k <= 100; ++k)
    config += "[[reform]]\nname = \"r" + std::to_string(k) + "\"\nyear = " + std::to_string(2001 + k) +
              "\nfunded_contribution = \"c.txt\"\n";
  testing::write_text(dir.file("study.toml"), config);
  const auto r = testing::run_program(dir.path(), "--quiet --config study.toml --out out");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")));
  EXPECT_EQ(j["scenarios"].size(), 102u);  // with the baseline and the 1999 reform they start from
}

TEST(StudySafety, KeysOfTheHouseholdNotSolvedGiveANote) {
  RunSettings run;
  apply_setting("household.patient.delta=0.98", run);
  EXPECT_TRUE(configuration_notes(run).empty());  // the patient household is the one solved
  run.household = HouseholdType::Impatient;
  const auto notes = configuration_notes(run);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "household.patient.delta set, but the run solves the impatient household (run.household), so "
                      "it has no effect");
  // A reform's keys that cannot change its base: a base's bonds moved (along a chain too)
  // or funds holding capital already; written true where it still acts, no note.
  RunSettings levers;
  apply_config_text("[[reform]]\nname = \"a\"\nyear = 2030\nbase = \"reform_2013\"\nmove_bonds = false\n"
                    "funds_hold_capital = false\n"
                    "[[reform]]\nname = \"b\"\nyear = 2031\nbase = \"a\"\nmove_bonds = false\n"
                    "[[reform]]\nname = \"c\"\nyear = 2030\nmove_bonds = true\nfunds_hold_capital = true\n"
                    "account_rules = \"switch\"\n"
                    "[[reform]]\nname = \"d\"\nyear = 2031\nbase = \"c\"\nfunds_hold_capital = true\n",
                    "levers.toml", levers);
  check_configuration(levers);
  const std::vector<std::string> expected = {
      "reform \"a\": funds_hold_capital = false has no effect: the funds of its base \"reform_2013\" hold capital only "
      "already, and a reform cannot undo that",
      "reform \"a\": move_bonds = false has no effect: its base \"reform_2013\" moved the funds' bonds to pillar I "
      "already, and a reform cannot undo that",
      "reform \"b\": move_bonds = false has no effect: its base \"a\" moved the funds' bonds to pillar I already, and "
      "a reform cannot undo that",
      "reform \"c\": from 2030 it applies the account rules of the 2011 and 2013 laws, not those of the 1999 reform, "
      "so its comparison with reform_1999 holds that change too even where no lever is set (account_rules = "
      "\"switch\": about +1.7 % welfare for the oldest cohorts at 2020, more the earlier the year; docs/reforms.md)",
      "reform \"d\": funds_hold_capital = true has no effect: the funds of its base \"c\" hold capital only already"};
  EXPECT_EQ(configuration_notes(levers), expected);
}

TEST(StudySafety, FrictionsOfTheCommandLine) {
  testing::TempDir dir;
  // A configuration file without --config does not fall into the classic run.
  const auto toml = testing::run_program(dir.path(), "my.toml");
  EXPECT_EQ(toml.status, 2);
  EXPECT_EQ(toml.err, "olg_pensions: \"my.toml\" looks like a configuration file: run olg_pensions --config "
                      "\"my.toml\"\n");
  // The printed configuration names a reform's file so that it reads back from any folder.
  testing::write_inputs(dir.path());
  fs::create_directory(dir.file("q"));
  std::string contribution;
  for (int t = 1; t <= 381; ++t) contribution += "0.05\n";
  testing::write_text(dir.file("q/c.txt"), contribution);
  testing::write_text(dir.file("q/study.toml"), "[[reform]]\nname = \"r\"\nyear = 2026\nfunded_contribution = \"c.txt\"\n");
  const auto printed = testing::run_program(dir.path(), "--print-config --config q/study.toml");
  ASSERT_EQ(printed.status, 0) << printed.err;
  testing::write_text(dir.file("printed.toml"), printed.out);
  fs::create_directory(dir.file("elsewhere"));
  const auto again = testing::run_program(dir.file("elsewhere"), "--print-config --config ../printed.toml");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, printed.out);
  // A short reform file says how many values it needs; a funded contribution above the
  // statutory rate is refused.
  testing::write_text(dir.file("q/c.txt"), "0.05\n0.05\n");
  const auto short_file = testing::run_program(dir.path(), "--print-config --config q/study.toml");
  EXPECT_NE(short_file.err.find("c.txt: line 3: unexpected end of file: 2 values found, 381 expected"),
            std::string::npos)
      << short_file.err;
  std::string high_values;
  for (int t = 1; t <= 381; ++t) high_values += "0.9\n";
  testing::write_text(dir.file("q/c.txt"), high_values);
  const auto high = testing::run_program(dir.path(), "--print-config --config q/study.toml");
  EXPECT_NE(high.err.find("funded_contribution 0.9 in 1999 is above the statutory contribution 0.1952"),
            std::string::npos)
      << high.err;
}

}  // namespace
}  // namespace olg
