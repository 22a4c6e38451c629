/*
 * Turns lines of text into numbers and numbers into fixed-width lines, and builds the messages for
 * both. On input, NumberReader holds the whole text: advance() finds the next non-blank line,
 * next_line() adds the end-of-file and decimal-comma checks, and the typed readers hand the result
 * to parse_real or parse_int. On output, LineWriter sends lines to a temporary file, and close()
 * must be called for them to appear under the final name, since the destructor only discards. An
 * empty tmp_ marks a path that is written directly.
 */
#include "files/text_io.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "files/run_files.hpp"
#include "files/safe_files.hpp"
#include "model/warnings.hpp"

namespace olg {

// Only the message text uses the escaped, shortened path; file_ keeps the name as given. A line of
// 0 or less means the error belongs to no line and is left out of the message.
IoError::IoError(const std::string& file, long line, const std::string& what)
    : RunError(line > 0 ? fmt::format("{}: line {}: {}", shown_path(file), line, what)
                        : fmt::format("{}: {}", shown_path(file), what)),
      file_(file),
      line_(line),
      reason_(what) {}

namespace {

// The first token of a line: leading blanks skipped, ended by a blank, comma or slash.
std::string_view first_token(std::string_view line) {
  std::size_t b = 0;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t' || line[b] == '\r')) ++b;
  std::size_t e = b;
  while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != ',' && line[e] != '/' &&
         line[e] != '\r' && line[e] != '\n')
    ++e;
  // Even an empty token points into line, so callers can subtract line.data() from its data() to
  // find where it stands.
  return line.substr(b, e - b);
}

// "text" or "text"... without its quotes (the escapes inside kept).
std::string unquoted(const std::string& q) {
  // Expects the output of quote_escaped. The last quote is the closing one, because quotes inside
  // are escaped and precede it; anything after it is the "..." of a cut text.
  const std::size_t close = q.rfind('"');
  return q.substr(1, close - 1) + (close + 1 < q.size() ? "..." : "");
}

bool is_blank(std::string_view line) {
  for (char ch : line)
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') return false;
  return true;
}

}  // namespace

bool has_more_values(std::string_view line) {
  // k starts just past the first value. For "1, 2" it goes from 1 over the comma and the blank to
  // the 2, giving true; "1," and "1 /" give false.
  std::size_t k = static_cast<std::size_t>(first_token(line).data() - line.data()) + first_token(line).size();
  auto skip_blanks = [&] {
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r')) ++k;
  };
  skip_blanks();
  if (k < line.size() && line[k] == ',') {
    ++k;
    skip_blanks();
  }
  return k < line.size() && line[k] != '/';
}

bool has_decimal_comma(std::string_view line) {
  const std::string_view tok = first_token(line);
  const std::size_t k = static_cast<std::size_t>(tok.data() - line.data()) + tok.size();
  // The digit must follow the comma directly: "1,5" is refused but "1, 5" is not. The token must
  // also parse as a number, so "a,5" is left for the readers to report as no number.
  return !tok.empty() && k + 1 < line.size() && line[k] == ',' && line[k + 1] >= '0' && line[k + 1] <= '9' &&
         parse_real(tok).has_value();
}

std::string quote_escaped(std::string_view text, std::size_t max) {
  std::string q = "\"";
  // max counts bytes of the source text, not characters of the result, so an escape is never cut
  // in half and the result can be longer than max.
  for (std::size_t k = 0; k < text.size() && k < max; ++k) {
    const auto ch = static_cast<unsigned char>(text[k]);
    if (ch == '"' || ch == '\\') {
      q += '\\';
      q += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x7F) {
      q += static_cast<char>(ch);
    } else {
      q += fmt::format("\\x{:02X}", ch);
    }
  }
  q += text.size() > max ? "\"..." : "\"";
  return q;
}

std::string shown_path(std::string_view path) {
  std::string out;
  for (const char c : path) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch >= 0x20 && ch < 0x7F) {
      out += c;
    } else {
      out += fmt::format("\\x{:02X}", ch);
    }
  }
  if (out.size() <= kShownPathMax) return out;
  // Cut at a whole character: never inside an escape.
  std::size_t from = out.size() - (kShownPathMax - 3);
  // An escape takes four characters, so one that the cut would split starts at most three before
  // it. With 100 characters from is 23; an escape starting at 21 covers 21 to 24, so from moves to
  // 25 and the result has 78 characters.
  for (std::size_t k = from >= 3 ? from - 3 : 0; k < from; ++k)
    if (out.compare(k, 2, "\\x") == 0) from = k + 4;
  return "..." + out.substr(from);
}

std::string printable_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; backslashes are not
    // doubled here, unlike in shown_path.
    if (ch < 0x20 || ch == 0x7F)
      out += fmt::format("\\x{:02X}", ch);
    else
      out += c;
  }
  return out;
}

std::string error_text(const std::exception& e, std::string_view doing) {
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return fmt::format("out of memory while {} (the system refused more memory: free some, or lift a limit set "
                       "with ulimit -v)",
                       doing);
  return e.what();
}

std::optional<double> parse_real(std::string_view line) {
  std::string_view tok = first_token(line);
  if (tok.empty()) return std::nullopt;
  // Long decimals are read too: a buffer on the heap beyond 64 characters.
  char small[72];
  std::string large;
  // The loop below writes at most one character for each one of the token, so a buffer of the
  // token's size is enough.
  if (tok.size() > 64) large.resize(tok.size());
  char* buf = tok.size() > 64 ? large.data() : small;
  std::size_t n = 0;
  std::size_t i = 0;
  if (tok[0] == '+') i = 1;  // from_chars does not take an explicit plus sign
  for (; i < tok.size(); ++i) {
    char ch = tok[i];
    if (ch == 'D' || ch == 'd') ch = 'e';  // exponent letter of older numeric formats
    buf[n++] = ch;
  }
  // A lone "+" leaves nothing to convert.
  if (n == 0) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
  // from_chars leaves v untouched when the value is out of range, so strtod supplies the zero or
  // the infinity: "1e400" becomes infinity, which next_finite refuses.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow as an infinity (rejected by the finite readers).
    v = std::strtod(std::string(buf, n).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The whole token must be used up: "12abc" stops at the a and is no number.
  if (p != buf + n) return std::nullopt;
  return v;
}

std::optional<int> parse_int(std::string_view line) {
  std::string_view tok = first_token(line);
  if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
  if (tok.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // A value outside the range of int gives nullopt as well, and so does "3.0", because conversion
  // stops at the point.
  if (ec != std::errc() || p != tok.data() + tok.size()) return std::nullopt;
  return v;
}

NumberReader::NumberReader(const std::string& path)
    // The whole file at once (the largest input is well under a megabyte); lines are
    // then views into it.
    : NumberReader(path, read_regular_file(path, kMaxInputBytes)) {}

NumberReader::NumberReader(const std::string& path, std::string text) : path_(path), text_(std::move(text)) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // UTF-8 byte-order mark
}

void NumberReader::expect(long values, std::string how) {
  // Changes only the message at a premature end; reading is not limited to this many values.
  expected_ = values;
  expected_how_ = std::move(how);
}

NumberReader::~NumberReader() = default;

bool NumberReader::advance() {
  while (pos_ < text_.size()) {
    // The line ends at the first LF, or at a CR before it (CR LF, or a lone CR).
    if (next_lf_ == std::string::npos || next_lf_ < pos_) {
      // The position of the LF is kept between calls, so text with many lone CRs is not searched
      // again for the same LF at each line. Without a further LF the end of the text takes its
      // place.
      next_lf_ = text_.find('\n', pos_);
      if (next_lf_ == std::string::npos) next_lf_ = text_.size();
    }
    const char* begin = text_.data() + pos_;
    const void* cr = std::memchr(begin, '\r', next_lf_ - pos_);
    const std::size_t end = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text_.data()) : next_lf_;
    const std::string_view line(begin, end - pos_);
    // In "1\r\n2" the CR is at 1 and the LF at 2, so both are passed and pos_ becomes 3. In
    // "1\r2\n" the LF is at 3, so the CR alone ends the line and pos_ becomes 2. At the end pos_
    // may be one past the size, which the loop condition allows for.
    pos_ = (cr && end + 1 != next_lf_) ? end + 1 : next_lf_ + 1;
    // Blank lines count too, so line_ matches the numbering of the file itself.
    ++line_;
    if (!is_blank(line)) {
      current_ = line;
      return true;
    }
  }
  return false;
}

std::string_view NumberReader::next_line() {
  if (!advance()) {
    if (expected_ > 0)
      throw IoError(path_, line_ + 1,
                    fmt::format("unexpected end of file: {} value{} found, {}{} expected", values_,
                                values_ == 1 ? "" : "s", expected_,
                                expected_how_.empty() ? "" : " (" + expected_how_ + ")"));
    throw IoError(path_, line_ + 1, "unexpected end of file (too few values)");
  }
  if (has_decimal_comma(current_)) {
    // The number meant: the token before the comma, a point, and the token after it
    // ("1,5e-2" is 1.5e-2); when that is no number, the digits after the comma alone.
    const std::string_view tok = first_token(current_);
    const std::string_view rest = current_.substr(static_cast<std::size_t>(tok.data() - current_.data()) + tok.size() + 1);
    const std::string_view after = first_token(rest);
    std::string meant = std::string(tok) + "." + std::string(after);
    // For "1,5abc" the joined "1.5abc" is no number, so the message suggests "1.5".
    if (!parse_real(meant)) {
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      meant = std::string(tok) + "." + std::string(rest.substr(0, digits));
    }
    throw IoError(path_, line_,
                  fmt::format("{} has a decimal comma; write the number with a decimal point ({})",
                              quote_escaped(current_), unquoted(quote_escaped(meant, 64))));
  }
  ++values_;
  return current_;
}

long NumberReader::skip_rest(OddLine* odd) {
  long n = 0;
  // Calls advance() rather than next_line(), so the end of the file and a decimal comma do not
  // throw, and values_ stays as it was.
  while (advance()) {
    ++n;
    if (odd && odd->line == 0) {
      const auto v = parse_real(current_);
      if (!v || !std::isfinite(*v) || has_more_values(current_) || has_decimal_comma(current_))
        *odd = {line_, quote_escaped(current_)};
    }
  }
  return n;
}

double NumberReader::next_real() {
  std::string_view l = next_line();
  auto v = parse_real(l);
  if (!v) throw IoError(path_, line_, fmt::format("not a number: {}", quote_escaped(first_token(l))));
  return *v;
}

double NumberReader::next_finite() {
  double v = next_real();
  if (!std::isfinite(v)) throw IoError(path_, line_, "value is not finite");
  return v;
}

int NumberReader::next_int() {
  std::string_view l = next_line();
  auto v = parse_int(l);
  if (!v) throw IoError(path_, line_, fmt::format("not an integer: {}", quote_escaped(first_token(l))));
  return *v;
}

void NumberReader::skip(long lines) {
  // Skipped lines go through next_line(): they count as values, and a premature end or a decimal
  // comma throws, but whether they hold a number is not checked.
  for (long i = 0; i < lines; ++i) next_line();
}

bool format_fixed20(double value, int decimals, char* out) {
  char buf[512];
  std::size_t n;
  if (std::isnan(value)) {
    n = static_cast<std::size_t>(fmt::format_to_n(buf, sizeof buf, "{:>20}", "NaN").size);
  } else if (std::isinf(value)) {
    n = static_cast<std::size_t>(fmt::format_to_n(buf, sizeof buf, "{:>20}", value > 0 ? "Infinity" : "-Infinity").size);
  } else {
    // The format is compiled once (FMT_COMPILE): the same digits as the runtime form.
    n = static_cast<std::size_t>(fmt::format_to_n(buf, sizeof buf, FMT_COMPILE("{:20.{}f}"), value, decimals).size);
  }
  // format_to_n reports the full length even if the text was cut at the buffer's end, so the test
  // holds for any value. With 16 decimals 999 takes 3 + 1 + 16 = 20 characters and fits, while
  // 1000 takes 21 and does not.
  if (n > 20) {
    std::memset(out, '*', 20);
    return false;
  }
  std::memcpy(out, buf, 20);
  return true;
}

std::string fixed20(double value, int decimals) {
  std::string s(20, ' ');
  // The result flag is dropped: a value that does not fit comes back as 20 asterisks.
  format_fixed20(value, decimals, s.data());
  return s;
}

namespace {
std::string failed(const char* what, int err) { return fmt::format("{} ({})", what, std::strerror(err)); }
}  // namespace

LineWriter::LineWriter(const std::string& path, Output kind) : path_(path), kind_(kind) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw IoError(path, 0, "cannot be written: it is a folder");
  struct stat own;
  // stat follows links and lstat does not, so a link to a device is not opened here but replaced
  // like an ordinary file.
  if (exists && !S_ISREG(st.st_mode) && ::lstat(path.c_str(), &own) == 0 && !S_ISLNK(own.st_mode)) {
    f_ = std::fopen(path.c_str(), "wb");  // a device or a pipe: nothing to replace
    if (!f_) throw IoError(path, 0, failed("cannot open for writing", errno));
    return;
  }
  // A fresh file of this run's own, registered before it exists so that a stop
  // signal cannot miss it; renamed over path (a link there is replaced, not followed).
  const int fd = create_temporary_beside(path, tmp_, /*registered=*/true);
  f_ = ::fdopen(fd, "wb");
  if (!f_) {
    // errno is saved first because the cleanup calls can change it.
    const int err = errno;
    ::close(fd);
    // The destructor does not run when a constructor throws, so the temporary file has to be
    // removed here.
    discard();
    throw IoError(path, 0, failed("cannot open for writing", err));
  }
}

LineWriter::~LineWriter() { discard(); }

void LineWriter::discard() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!tmp_.empty()) {
    ::unlink(tmp_.c_str());
    // The name stays registered until the file has been unlinked, so a stop signal in between
    // still finds it.
    forget_file(tmp_);
    tmp_.clear();
  }
}

void LineWriter::value(double v, int decimals) {
  char buf[21];
  // The check comes before the write, so a value that is too wide adds nothing to the file.
  if (!format_fixed20(v, decimals, buf))
    throw ValueTooWide(path_, lines_ + 1,
                       fmt::format("the value {} does not fit its field of 20 characters with {} decimals", v,
                                   decimals));
  buf[20] = '\n';
  if (std::fwrite(buf, 1, 21, f_) != 21) throw IoError(path_, 0, failed("write failed", errno));
  ++lines_;
  if (!std::isfinite(v) && nonfinite_++ == 0) first_nonfinite_ = lines_;
}

void LineWriter::line(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size() || std::fputc('\n', f_) == EOF)
    throw IoError(path_, 0, failed("write failed", errno));
  ++lines_;
}

void LineWriter::close() {
  if (!f_) return;
  int err = 0;
  // Buffered writes may fail only at the flush. EIO stands in when the stream has its error flag
  // set but errno is 0, so the failure is not taken for success.
  if (std::fflush(f_) != 0 || std::ferror(f_) != 0) err = errno ? errno : EIO;
  // The kept table is on disk before it replaces the old one.
  if (err == 0 && kind_ == Output::kept && !tmp_.empty() && ::fsync(fileno(f_)) != 0) err = errno;
  // The stream is closed even after an earlier error, and that first error is the one reported.
  if (std::fclose(f_) != 0 && err == 0) err = errno;
  // Cleared before discard() can run, which would otherwise close the stream a second time.
  f_ = nullptr;
  if (err != 0) {
    discard();
    throw IoError(path_, 0, failed("write failed", err));
  }
  if (!tmp_.empty()) {
    // Registered before the rename, so that a stop signal in between cannot miss it.
    if (kind_ == Output::intermediate) note_intermediate_file(path_);
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
      err = errno;
      discard();
      throw IoError(path_, 0, failed("cannot replace the file", err));
    }
    forget_file(tmp_);
    tmp_.clear();
  }
  if (nonfinite_ > 0)
    warn(fmt::format("{}: {} value{} not finite (first on line {}), written as NaN or Infinity", path_, nonfinite_,
                     nonfinite_ == 1 ? " is" : "s are", first_nonfinite_));
}

void console_line(std::string_view text) {
  std::fputc(' ', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed at each line, so the text appears at once even when standard output is a pipe or a
  // file.
  std::fflush(stdout);
}

}  // namespace olg
