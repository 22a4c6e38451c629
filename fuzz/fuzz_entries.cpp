#include "fuzz_entries.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "study/config_file.hpp"
#include "model/error.hpp"
#include "model/state.hpp"
#include "model/text_io.hpp"

namespace olg::fuzz {

int config_reader(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    RunSettings run;
    bool accepted = true;
    try {
      apply_config_text(text, "fuzz.toml", run);
    } catch (const RunError&) {
      accepted = false;
    }
    if (accepted) {
      configuration_notes(run);
      config_json(run);
      // The printed configuration reads back to itself.
      const std::string printed = print_config(run);
      RunSettings again;
      try {
        apply_config_text(printed, "printed.toml", again);
      } catch (const RunError& e) {
        throw std::logic_error(std::string("the printed configuration does not read back: ") + e.what());
      }
      if (print_config(again) != printed) throw std::logic_error("the printed configuration reads back otherwise");
    }
  }
  // The first lines as --set assignments, one at a time.
  RunSettings run;
  std::size_t begin = 0;
  for (int k = 0; k < 8 && begin <= text.size(); ++k) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    try {
      apply_setting(text.substr(begin, end - begin), run);
    } catch (const RunError&) {
    }
    begin = end + 1;
  }
  return 0;
}

int number_reader(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  NumberReader in("fuzz.txt", text);
  in.expect(3);
  try {
    for (long k = 0; k <= static_cast<long>(size); ++k) {
      const double v = in.next_real();
      (void)v;
      const std::string_view line = in.current_line();
      has_more_values(line);
      quote_escaped(line);
    }
  } catch (const RunError&) {
  }
  // Each line through the single-value parsers; a value read back from its fixed field.
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    parse_int(line);
    has_decimal_comma(line);
    if (const auto v = parse_real(line)) {
      char field[20];
      if (format_fixed20(*v, 10, field)) {
        const auto back = parse_real(std::string_view(field, 20));
        if (!back) throw std::logic_error("a fixed field does not read back as a number");
      }
    }
    begin = end + 1;
  }
  return 0;
}

}  // namespace olg::fuzz
