// File and console formats, in one place.
//
// Input: one number per line, read tolerantly: any decimal or exponent notation
// (1.5, -2e-3, 1.0D+00), leading blanks, the value ended by a blank, a comma, a
// slash or the end of the line; only the first value of a line is used.  Blank
// lines are skipped.  A line ends with LF, CR LF or a lone CR; a leading UTF-8
// byte-order mark is skipped.
// Output: fixed-point fields 20 characters wide with 10 or 16 decimals, all
// asterisks when the value does not fit; console lines start with one blank.  A
// result file is written under a temporary name and renamed over its own name when
// complete, so a reader never sees half a file and a failed write leaves the earlier
// file as it was.
#pragma once

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace olg {

// The first value of a line as a real; nullopt when it is not a number.
std::optional<double> parse_real(std::string_view line);
// The first value of a line as a 32-bit integer; nullopt when it is not one.
std::optional<int> parse_int(std::string_view line);
// True when a line holds something after its first value other than one comma or a
// closing slash ("1, 2").
bool has_more_values(std::string_view line);
// True when the first value of a line is followed by a comma and a digit ("1,04"): a
// decimal comma, which would read as 1, so the readers refuse it.
bool has_decimal_comma(std::string_view line);
// Text in double quotes for a message, every byte outside printable ASCII escaped
// (\xHH), cut after `max` bytes with "...".
std::string quote_escaped(std::string_view text, std::size_t max = 40);
// A file name for a message, without quotes: every byte outside printable ASCII as
// \xHH (a backslash doubled), and a name longer than kShownPathMax shown as "..." and
// its last characters (the end names the file).
inline constexpr std::size_t kShownPathMax = 80;
std::string shown_path(std::string_view path);
// A message line made safe for a terminal: every control character (a line break, an
// escape sequence, a carriage return that would overwrite the line) as \xHH, so that
// one message is one line and no text can forge another.
std::string printable_line(std::string_view text);
// The message of an exception that ends a run: e.what(), but "out of memory while
// <doing> ..." for an allocation that failed (whose what() says nothing to a user).
std::string error_text(const std::exception& e, std::string_view doing);

// Sequential reader of a one-number-per-line file.  Errors name the file and line.
// The file must be a regular file of at most kMaxInputBytes; a decimal comma ends the
// read with an error naming the line.
class NumberReader {
 public:
  explicit NumberReader(const std::string& path);
  // A reader of text already in memory, named path in messages.
  NumberReader(const std::string& path, std::string text);
  ~NumberReader();
  NumberReader(const NumberReader&) = delete;
  NumberReader& operator=(const NumberReader&) = delete;

  double next_real();    // throws IoError at end of file or on a non-number
  double next_finite();  // as next_real, and rejects NaN and infinities
  int next_int();
  void skip(long lines);  // skip values (lines holding a value)
  // Skips to the end; returns the number of non-blank lines skipped.  odd, when given,
  // receives the first of them that is not one finite number (its line number and text).
  struct OddLine {
    long line = 0;  // 0: none
    std::string text;
  };
  long skip_rest(OddLine* odd = nullptr);
  const std::string& path() const { return path_; }
  long line() const { return line_; }
  // The number of values the file must hold, and how to say it ("80 x 381"), for the
  // message at a premature end of the file.
  void expect(long values, std::string how = "");
  std::string_view current_line() const { return current_; }  // the line of the last value read

 private:
  bool advance();                // to the next non-blank line; false at the end of the file
  std::string_view next_line();  // next non-blank line; throws at end of file
  std::string path_;
  std::string text_;      // the whole file
  std::size_t pos_ = 0;   // start of the next line in text_
  std::size_t next_lf_ = std::string::npos;  // the first LF at or after pos_ (npos: not looked for yet)
  std::string_view current_;
  long line_ = 0;
  long values_ = 0;    // values read so far
  long expected_ = 0;  // values the file must hold (0: not said)
  std::string expected_how_;
};

// Fixed-point field of width 20 with `decimals` digits after the point, right
// aligned; 20 asterisks when the value does not fit (then it returns false); NaN and
// infinities in their usual text form.  Writes exactly 20 characters to out (no
// terminator).
bool format_fixed20(double value, int decimals, char* out);
std::string fixed20(double value, int decimals);

// What a written file is to the run.
enum class Output {
  intermediate,  // a scenario's result file: removed again when the run fails (unless OLG_KEEP_FILES=1)
  kept,          // the table the user keeps: never removed by the run, on disk before it replaces the old one
};

// Sequential writer of one-value-per-line result files.  Errors name the file and
// carry the system's reason.  The lines go to a fresh file PATH.tmp.PID.N created
// exclusively (never through a link; see safe_files.hpp), which close() renames over
// PATH; a writer destroyed before close() (an error, a stop) removes it, leaving an
// earlier PATH as it was.  A path that names a device or pipe (not a link to one) is
// written directly.
// A non-finite value is written in its text form (NaN, Infinity) like any other,
// and close() then warns on standard error, naming the file and the first line; a
// finite value too wide for its field throws ValueTooWide.
class LineWriter {
 public:
  explicit LineWriter(const std::string& path, Output kind = Output::intermediate);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void value(double v, int decimals);  // one 20-character field and a newline
  void line(std::string_view text);    // text and a newline
  void close();                        // flushes and renames; throws IoError on a write failure
  const std::string& path() const { return path_; }
  long lines() const { return lines_; }  // lines written so far

 private:
  void discard();  // closes and removes the temporary file
  std::string path_;
  std::string tmp_;  // the temporary file (empty: written directly)
  Output kind_;
  std::FILE* f_ = nullptr;
  long lines_ = 0;
  long nonfinite_ = 0, first_nonfinite_ = 0;
};

// Console line in list-directed form: one blank, the text, a newline.
void console_line(std::string_view text);

}  // namespace olg
