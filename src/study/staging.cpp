#include "study/staging.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/run_files.hpp"
#include "model/warnings.hpp"
#include "study/manifest.hpp"

namespace olg {

namespace fs = std::filesystem;

void stage_text(const std::string& staged, const std::string& final_path, const std::string& text,
                const TableNote& note, std::vector<Unusable>& out) {
  write_file_replacing(staged, text);
  if (note.nonfinite == 0) return;
  const std::string what = fmt::format("{}: {} value{} not finite (first: {}), written as nan or inf", final_path,
                                       note.nonfinite, note.nonfinite == 1 ? " is" : "s are", note.first_nonfinite);
  warn(what);
  out.push_back({fs::path(final_path).filename().string(), what});
}

void commit_tables(const RunSettings& run, const std::vector<std::string>& written, const nlohmann::json& manifest,
                   bool keep) {
  const std::string staged_manifest = (fs::path(run.workdir) / "manifest.json").string();
  write_manifest(staged_manifest, manifest);
  sigset_t stop, before;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  std::optional<IoError> fault;
  auto put_in_place = [&](const std::string& from, const std::string& to) {
    if (!fault && std::rename(from.c_str(), to.c_str()) != 0)
      fault = IoError(to, 0, fmt::format("cannot replace the file ({})", std::strerror(errno)));
  };
  for (const std::string& w : written) put_in_place((fs::path(run.workdir) / fs::path(w).filename()).string(), w);
  put_in_place(staged_manifest, run.output_file("manifest.json"));
  if (!fault) {
    note_table_written();
    ::unlink(run.output_file(kFailureRecord).c_str());
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fault) throw *fault;
  if (!keep) {
    std::error_code ec;
    fs::remove_all(run.workdir, ec);
  }
}

}  // namespace olg
