// One error type for everything that ends a run: bad input, a file that cannot be
// written, a bad argument, a solver that produced non-finite numbers.  main() prints
// what() as one line on standard error and exits non-zero.
#pragma once

#include <stdexcept>
#include <string>

namespace olg {

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

// A configuration that cannot be used: one line naming where the value came from
// (file:line:column, or the --set assignment) and what is wrong.
class ConfigError : public RunError {
 public:
  using RunError::RunError;
};

// "FILE: line N: what" (line 0: no line number); FILE shown as text_io's shown_path does.
class IoError : public RunError {
 public:
  IoError(const std::string& file, long line, const std::string& what);
  const std::string& file() const { return file_; }
  long line() const { return line_; }
  // The problem alone, without the file and line.
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  long line_;
  std::string reason_;
};

// A value too wide for the fixed field of a file the run reads back: written as
// asterisks it could not be read again, so the write stops the run.  main() adds
// the scenario to the message.
class ValueTooWide : public IoError {
 public:
  using IoError::IoError;
};

}  // namespace olg
