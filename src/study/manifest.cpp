/*
 * Turns files, solver summaries and the clock into JSON pieces and writes the assembled record to
 * disk. Hashing and size lookup meet in file_record, while summary_json adds keys according to how
 * a solve went. The caller joins these pieces; manifest_text then escapes the whole tree before
 * serialising it, and write_manifest hands that text on to be written. The functions share no
 * state, so the pieces can be built in any order.
 */
#include "study/manifest.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "solver/solve.hpp"
#include "study/tables.hpp"
#include "model/error.hpp"
#include "files/safe_files.hpp"

namespace olg {

std::string sha256_of_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw IoError(path, 0, fmt::format("cannot be read ({})", std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw RunError(path + ": the SHA-256 digest cannot be started");
  unsigned char buf[1 << 16];
  // Reads 64 KiB at a time, so memory use does not grow with the file. A count of 0 means end of
  // file or a read error, which only the ferror check below tells apart; without it a partial read
  // would yield a plausible digest.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) EVP_DigestUpdate(ctx.get(), buf, n);
  if (std::ferror(f.get())) throw IoError(path, 0, fmt::format("cannot be read ({})", std::strerror(errno)));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  // Zero padding keeps two digits per byte (10 becomes "0a"), so the 32 bytes give 64 characters.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

nlohmann::json file_record(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw filesystem_error, so a failure surfaces as IoError like
  // the hashing's.
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) throw IoError(path, 0, fmt::format("cannot be read ({})", ec.message()));
  return {{"file", path}, {"bytes", bytes}, {"sha256", sha256_of_file(path)}};
}

nlohmann::json summary_json(const std::string& solver, const SolveSummary& s) {
  // A Newton steady state takes precedence over s.method in naming the method.
  nlohmann::json j = {{"solver", solver},
          {"method", s.steady_method == SteadyMethod::Newton ? "newton" : method_name(s.method)},
          {"iterations", s.iterations},
          {"final_error", s.final_error},
          {"tolerance", s.tolerance},
          {"converged", s.converged()},
          {"stalled", s.stalled()},
          {"termination", termination_name(s.termination)},
          {"restarts", s.restarts},
          {"fallbacks", s.fallbacks},
          {"seconds", s.seconds}};
  // Without certification the residual keys are absent, not zero.
  if (s.certified) {
    j["market_residual"] = s.market_residual;
    j["budget_residual"] = s.budget_residual;
    j["euler_residual"] = s.euler_residual;
  }
  // (a batch's transitions only: a run of its own always starts cold)
  if (s.warm_started) j["start"] = s.warm_start_abandoned ? "cold_after_previous_point" : "previous_point";
  if (s.warm_start_abandoned) j["abandoned_start_iterations"] = s.abandoned_iterations;
  // Must follow the warm-start lines: it overwrites "start" and the abandoned count when both
  // apply.
  if (s.warmup_diverged) {
    j["start"] = "cold_without_warmup";
    j["abandoned_start_iterations"] = s.abandoned_iterations;
  }
  if (s.method == TransitionMethod::Newton) {
    j["inherited_secant_pairs"] = s.inherited_pairs;
    j["market_evaluations"] = s.market_evaluations;
    j["jacobian_evaluations"] = s.jacobian_evaluations;
    j["fallback_reason"] = s.fallback_reason;
  }
  return j;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

// Every text of the record as valid UTF-8: bytes that are not (a path from a file
// system that is not UTF-8) written as \xHH.
nlohmann::json escaped(const nlohmann::json& j) {
  if (j.is_string()) return utf8_escaped(j.get_ref<const std::string&>());
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : j) out.push_back(escaped(e));
    return out;
  }
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : j.items()) out[utf8_escaped(k)] = escaped(v);
    return out;
  }
  return j;
}

}  // namespace

// Escaping comes first because dump throws on invalid UTF-8 by default.
std::string manifest_text(const nlohmann::json& manifest) { return escaped(manifest).dump(2) + "\n"; }

void write_manifest(const std::string& path, const nlohmann::json& manifest) {
  write_file_replacing(path, manifest_text(manifest));
}

}  // namespace olg
