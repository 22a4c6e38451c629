// Test fixtures: the ten input files written from simple rules into a temporary
// folder, and a way to run the program there.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/state.hpp"

namespace olg::testing {

// A fresh, empty temporary folder that is removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Rules of a small fixture economy.  The defaults make a stationary economy:
// constant population, survival, technology and retirement age.
struct FixtureRules {
  std::function<double(int j)> omega = [](int) { return 1.0; };
  std::function<double(int j)> init_cap = [](int j) { return j <= 30 ? 0.15 * (j - 1) : 0.0; };
  std::function<double(int t)> gamma = [](int) { return 1.02; };
  std::function<int(int t)> jbar = [](int) { return 45; };
  std::function<double(int t)> t2switch = [](int) { return 0.073; };
  std::function<double(int t)> t2switch_2013 = [](int) { return 0.073; };
  // Survival to age j (the same in every period) and population: a stationary
  // population has N(j, t) = n0 * pi(j).
  std::function<double(int j, int t)> pi = [](int j, int) { return j == 1 ? 1.0 : std::pow(0.985, j - 1); };
  std::function<double(int j, int t)> N = [](int j, int) { return 100.0 * std::pow(0.985, j - 1); };
};

// Writes the ten input files into dir.
void write_inputs(const std::string& dir, const FixtureRules& rules = {});

// Copies the shipped default data set into dir.
void copy_default_data(const std::string& dir);

// Path of a file in the repository.
std::string source_path(const std::string& rel);

// Runs the built program in dir with the given arguments and standard input
// closed; returns the exit status and captures standard output and error.
struct ProgramResult {
  int status = -1;
  std::string out, err;
};
ProgramResult run_program(const std::string& dir, const std::string& args, const std::string& env = "");

// Whole file as bytes; lines of a file.
std::string read_file(const std::string& path);

// The lines of a text, and the fields of a line split at sep (no quoting).
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> fields(const std::string& line, char sep = ',');
// The rows of a CSV table (one header row) keyed by "<first field>,<second field>", each
// field by its column's name.
std::map<std::string, std::map<std::string, std::string>> keyed_rows(const std::string& file);

// Writes text as the whole content of a file.
void write_text(const std::string& path, const std::string& text);

// A model on the input files in dir (read), prepared for scenario s.
std::unique_ptr<Model> model_on(const std::string& dir, Scenario s = Scenario::Baseline);

// An observer that counts the transitions that told it they converged, by kind.
class ConvergenceCounter final : public RunObserver {
 public:
  void transition_converged(TransitionKind kind) override { ++count[static_cast<int>(kind)]; }
  int count[3] = {0, 0, 0};  // baseline, funded, switch
};

}  // namespace olg::testing
