/*
 * Puts input files into a folder, runs either the built program or the in-process model on them,
 * and turns the resulting text into values a test can compare. The folder usually comes from a
 * TempDir, whose path the other helpers take as a plain string, so the object must outlive every
 * use of that path. Inputs have to be written or copied before a run or a model reads them.
 */
#include "support/fixture.hpp"

#include "model/parameters.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

#include <fmt/format.h>

#include "model/dimensions.hpp"

namespace fs = std::filesystem;

namespace olg::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the template must be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "olg_test_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  fs::remove_all(path_, ec);
}

namespace {
void write_values(const std::string& path, int n, const std::function<std::string(int)>& value) {
  std::ofstream out(path);
  for (int k = 1; k <= n; ++k) out << value(k) << '\n';
}
// Seventeen significant digits let a double survive the round trip through text exactly.
std::string real(double v) { return fmt::format("{:.17g}", v); }
}  // namespace

void write_inputs(const std::string& dir, const FixtureRules& r) {
  write_values(dir + "/_data_omega_tavrin.txt", J, [&](int j) { return real(r.omega(j)); });
  write_values(dir + "/_data_omega_jeden.txt", J, [](int) { return std::string("1.0"); });
  write_values(dir + "/_data_OFE.txt", J, [](int j) { return std::string(j <= 10 ? "1.0" : "0.0"); });
  write_values(dir + "/_data_init_cap.txt", J, [&](int j) { return real(r.init_cap(j)); });
  write_values(dir + "/_data_gamma.txt", T, [&](int t) { return real(r.gamma(t)); });
  write_values(dir + "/_data_jbar.txt", T, [&](int t) { return std::to_string(r.jbar(t)); });
  write_values(dir + "/_data_t2switch.txt", T, [&](int t) { return real(r.t2switch(t)); });
  write_values(dir + "/_data_t2switch_13_3.txt", T, [&](int t) { return real(r.t2switch_2013(t)); });
  // Age varies fastest: k = 1..J are the ages of period 1, and k = J + 1 gives age 1 of period 2.
  write_values(dir + "/_data_pi_vec.txt", J * T, [&](int k) { return real(r.pi((k - 1) % J + 1, (k - 1) / J + 1)); });
  write_values(dir + "/_data_N_vec.txt", J * T, [&](int k) { return real(r.N((k - 1) % J + 1, (k - 1) / J + 1)); });
}

std::string source_path(const std::string& rel) { return std::string(OLG_SOURCE_DIR) + "/" + rel; }

void copy_default_data(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(source_path("data")))
    if (e.path().filename().string().rfind("_data_", 0) == 0)
      fs::copy_file(e.path(), fs::path(dir) / e.path().filename(), fs::copy_options::overwrite_existing);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramResult run_program(const std::string& dir, const std::string& args, const std::string& env) {
  ProgramResult r;
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  // env sits directly before the program so the shell reads NAME=value as an assignment for that
  // one command.
  const std::string cmd = fmt::format("cd '{}' && {} '{}' {} </dev/null >'{}' 2>'{}'", dir, env, OLG_PROGRAM, args,
                                      out, err);
  int rc = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code; -1 marks a shell that did not exit
  // normally.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  // Removing the captures keeps them out of later listings of the folder.
  fs::remove(out);
  fs::remove(err);
  return r;
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::unique_ptr<Model> model_on(const std::string& dir, Scenario s) {
  auto m = std::make_unique<Model>();
  // read_inputs receives run, so the folder must be set first.
  m->run.workdir = dir;
  read_inputs(m->run, m->demo);
  prepare_scenario(*m, s);
  return m;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::istringstream in(line);
  // An empty field between separators is kept, but a trailing one is dropped: "a,,b" gives three
  // fields, "a," gives one.
  for (std::string f; std::getline(in, f, sep);) out.push_back(f);
  return out;
}

std::map<std::string, std::map<std::string, std::string>> keyed_rows(const std::string& file) {
  const auto lines = lines_of(read_file(file));
  const auto header = fields(lines.at(0));
  std::map<std::string, std::map<std::string, std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = fields(lines[i]);
    // Rows sharing a key merge, later values replacing earlier ones; at() throws on a row with
    // fewer than two fields.
    auto& row = rows[f.at(0) + "," + f.at(1)];
    for (std::size_t k = 0; k < f.size(); ++k) row[header.at(k)] = f[k];
  }
  return rows;
}

}  // namespace olg::testing
