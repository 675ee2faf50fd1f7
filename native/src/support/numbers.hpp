#pragma once
// Number texts and rounding rules shared by the ffmpeg command lines, the render
// records and the CSV export. Every text here is locale-independent
// (std::to_chars), whatever locale GTK has set.
//
// Fixed-point texts round the exact binary value of the double to the nearest
// text of that many decimals; a value exactly halfway between two texts (as held
// in binary, e.g. 0.125 at two decimals) goes to the even last digit, so 0.125
// gives "0.12" and 0.375 "0.38". Most decimal "halves" are not halves in binary:
// 2.675 is held as 2.67499999... and gives "2.67".
//
// Negative zero: a value that comes out as zero is written without a minus sign
// ("0.000" for -0.0 and for -0.0001 alike); ffmpeg's expression parser and the
// filters read both, but the texts stay stable and comparable.
//
// Non-finite values give "nan", "inf" and "-inf"; no caller should pass them,
// and ffmpeg refuses such an argument visibly rather than taking a wrong number.
#include <cstdint>
#include <string>

namespace support::numbers {

// `value` with exactly `decimals` decimals (0..17), rounding as described above.
std::string fixed(double value, int decimals);

// The precisions of the ffmpeg arguments: seconds, levels and rates; scale
// factors and position fractions; zoom terms; tempo.
inline std::string fixed3(double v) { return fixed(v, 3); }
inline std::string fixed4(double v) { return fixed(v, 4); }
inline std::string fixed5(double v) { return fixed(v, 5); }
inline std::string fixed6(double v) { return fixed(v, 6); }

// Seconds as whole milliseconds for delays: seconds × 1000 rounded half away
// from zero; negative values and NaN count as 0, values beyond the range of
// uint64_t as its maximum.
std::uint64_t whole_millis(double seconds);

// The shortest decimal text that reads back to the same double, in plain
// notation without exponent and without a trailing ".0" ("2.5", "3", "0.1",
// "1000000"). Used for the one length that ffmpeg gets in exact form.
std::string shortest(double value);

// Times that records carry in hundredths (and levels in tenths): the product
// value × 100 (× 10) as a double, rounded half away from zero, divided again.
double round_hundredths(double value);
double round_tenths(double value);

// CSV cells: `fixed` rounding (exact ties to the even digit) with an optional
// sign that is always written ("+0.00", "+1.50", "-0.80"). Only a value below
// zero gets the minus sign; one that rounds to zero keeps it ("-0.0" for -0.01
// at one decimal), because the cell still stands for a negative number. Negative
// zero itself counts as zero.
std::string csv_fixed(double value, int decimals, bool always_sign = false);

}  // namespace support::numbers
