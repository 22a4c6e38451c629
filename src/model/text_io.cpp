/*
 * Reads and writes text files that hold one number per line. A NumberReader loads its file whole
 * when constructed; each typed read then takes the next non-blank line, parses its first token and
 * turns a failure into an IoError naming the file and line. LineWriter goes the other way, writing
 * numbers as 20-character fields while counting lines and non-finite values. Its owner must call
 * close() to hear of a failed final flush and of the non-finite values, since the destructor only
 * releases the file.
 */
#include "model/text_io.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace olg {

// A line of 0 means that no line applies, and the message leaves it out.
IoError::IoError(const std::string& file, long line, const std::string& what)
    : RunError(line > 0 ? fmt::format("{}: line {}: {}", file, line, what) : fmt::format("{}: {}", file, what)),
      file_(file),
      line_(line) {}

namespace {

// The first token of a line: leading blanks skipped, ended by a blank, comma or slash.
std::string_view first_token(std::string_view line) {
  std::size_t b = 0;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t' || line[b] == '\r')) ++b;
  std::size_t e = b;
  // Text after the number is ignored: "  0.35, rate" gives "0.35". A line that starts with a comma
  // or slash gives an empty token.
  while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != ',' && line[e] != '/' &&
         line[e] != '\r' && line[e] != '\n')
    ++e;
  return line.substr(b, e - b);
}

bool is_blank(std::string_view line) {
  for (char ch : line)
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') return false;
  return true;
}

}  // namespace

std::optional<double> parse_real(std::string_view line) {
  std::string_view tok = first_token(line);
  // The limit of 64 keeps the copy below inside buf; a longer token counts as not a number.
  if (tok.empty() || tok.size() > 64) return std::nullopt;
  char buf[72];
  std::size_t n = 0;
  std::size_t i = 0;
  if (tok[0] == '+') i = 1;  // from_chars does not take an explicit plus sign
  for (; i < tok.size(); ++i) {
    char ch = tok[i];
    if (ch == 'D' || ch == 'd') ch = 'e';  // exponent letter of older numeric formats
    buf[n++] = ch;
  }
  if (n == 0) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow as an infinity (rejected by the finite readers).
    v = std::strtod(std::string(buf, n).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The whole token must be consumed, so "1.5x" is refused rather than read as 1.5.
  if (p != buf + n) return std::nullopt;
  return v;
}

std::optional<int> parse_int(std::string_view line) {
  std::string_view tok = first_token(line);
  if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
  if (tok.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // Overflow and leftover characters both give no value: "12.0" stops at the point and is refused.
  if (ec != std::errc() || p != tok.data() + tok.size()) return std::nullopt;
  return v;
}

NumberReader::NumberReader(const std::string& path) : path_(path) {
  // The whole file at once (the largest input is well under a megabyte); lines are
  // then views into it.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw IoError(path, 0, fmt::format("cannot open for reading ({})", std::strerror(errno)));
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text_.append(chunk, n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and must
  // be asked before fclose ends the stream.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw IoError(path, 0, "cannot be read");
}

NumberReader::~NumberReader() = default;

std::string_view NumberReader::next_line() {
  for (;;) {
    // line_ counts the lines already taken, so the missing value is reported on the one after.
    if (pos_ >= text_.size()) throw IoError(path_, line_ + 1, "unexpected end of file (too few values)");
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string::npos ? text_.size() : nl;
    const std::string_view line(text_.data() + pos_, end - pos_);
    // A last line without a newline is still returned; the position then sits at the end and the
    // next call throws.
    pos_ = nl == std::string::npos ? text_.size() : nl + 1;
    ++line_;
    // Blank lines advance line_, keeping error messages true to the file, but are not returned.
    // skip() therefore counts non-blank lines.
    if (!is_blank(line)) return line;
  }
}

double NumberReader::next_real() {
  std::string_view l = next_line();
  auto v = parse_real(l);
  if (!v) throw IoError(path_, line_, fmt::format("not a number: \"{}\"", first_token(l)));
  return *v;
}

double NumberReader::next_finite() {
  double v = next_real();
  // Catches "nan" and "inf" written in the file as well as numbers too large for a double, such as
  // 1e999.
  if (!std::isfinite(v)) throw IoError(path_, line_, "value is not finite");
  return v;
}

int NumberReader::next_int() {
  std::string_view l = next_line();
  auto v = parse_int(l);
  if (!v) throw IoError(path_, line_, fmt::format("not an integer: \"{}\"", first_token(l)));
  return *v;
}

void NumberReader::skip(long lines) {
  for (long i = 0; i < lines; ++i) next_line();
}

// Writes exactly 20 characters to out and no terminator, so the caller provides the room and any
// ending.
void format_fixed20(double value, int decimals, char* out) {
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
  // format_to_n returns the length of the full text even when it was cut to fit buf, so the test
  // holds for any value. 1e20 with 2 decimals needs 24 characters and becomes 20 asterisks,
  // keeping the column width.
  if (n > 20) {
    std::memset(out, '*', 20);
  } else {
    std::memcpy(out, buf, 20);
  }
}

std::string fixed20(double value, int decimals) {
  std::string s(20, ' ');
  format_fixed20(value, decimals, s.data());
  return s;
}

LineWriter::LineWriter(const std::string& path) : path_(path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) throw IoError(path, 0, fmt::format("cannot open for writing ({})", std::strerror(errno)));
}

LineWriter::~LineWriter() {
  if (f_) std::fclose(f_);
}

void LineWriter::value(double v, int decimals) {
  char buf[21];
  format_fixed20(v, decimals, buf);
  buf[20] = '\n';
  if (std::fwrite(buf, 1, 21, f_) != 21) throw IoError(path_, 0, "write failed");
  ++lines_;
  // lines_ already includes this value, so the first non-finite one is recorded by its own line
  // number, counted from 1.
  if (!std::isfinite(v) && nonfinite_++ == 0) first_nonfinite_ = lines_;
}

void LineWriter::line(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size() || std::fputc('\n', f_) == EOF)
    throw IoError(path_, 0, "write failed");
  ++lines_;
}

void LineWriter::close() {
  if (!f_) return;
  bool bad = std::fflush(f_) != 0 || std::ferror(f_) != 0;
  // fclose stands first so that it runs even after a failed flush. f_ is cleared before the throw,
  // which keeps the destructor from closing the file twice.
  bad = (std::fclose(f_) != 0) || bad;
  f_ = nullptr;
  if (bad) throw IoError(path_, 0, "write failed");
  if (nonfinite_ > 0)
    std::fprintf(stderr, "warning: %s: %ld value%s not finite (first on line %ld), written as NaN or Infinity\n",
                 path_.c_str(), nonfinite_, nonfinite_ == 1 ? " is" : "s are", first_nonfinite_);
}

void console_line(std::string_view text) {
  std::fputc(' ', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed so that progress shows at once even when the output is buffered.
  std::fflush(stdout);
}

}  // namespace olg
