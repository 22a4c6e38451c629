// The classic program's own texts, as bytes: the Polish console lines (code page 852)
// and the headings of results.csv (Windows-1250).  Nothing outside src/classic prints them.
#pragma once

#include <string_view>

namespace olg {

// Polish texts as bytes: code page 852 on the console, Windows-1250 in results.csv.
namespace text {
inline constexpr std::string_view too_many_args = "Podaj co najwy\xBE" "ej 3 argumenty.";
inline constexpr std::string_view press_enter =
    "Wci\x98nij ENTER, aby zako\xE4" "czy\x86 dzia\x88" "anie programu.";
inline constexpr std::string_view step_baseline = "Krok pierwszy. Scenariusz bazowy - brak reformy z 1999 roku.";
inline constexpr std::string_view step_1999 = "Krok drugi. Reforma z 1999 roku.";
inline constexpr std::string_view step_2011 = "Krok trzeci. Reforma z 2011 roku.";
inline constexpr std::string_view step_2013 = "Krok czwarty. Reforma z 2013 roku.";
inline constexpr std::string_view leaving_loop = "We`re leaving the iter loop.";
inline constexpr std::string_view report_gdp = "PKB wzgl\xEA" "dem scenariusza bazowego";
inline constexpr std::string_view report_deficit = "Deficyt ZUS (jako % PKB)";
inline constexpr std::string_view report_replacement =
    "Stopa zast\xB9pienia (pierwsza emerytura przez ostatni\xB9 p\xB3" "ac\xEA) wzgl\xEA"
    "dem scenariusza bazowego";
inline constexpr std::string_view report_cols3 = "; Reforma 1999; Reforma 2011; Reforma 2013";
inline constexpr std::string_view report_cols4 = "; Brak reformy 1999; Reforma 1999; Reforma 2011; Reforma 2013";
}  // namespace text

}  // namespace olg
