#include "repository/commit_date.hpp"

#include <array>
#include <string_view>

namespace pull {

namespace {

constexpr std::int64_t seconds_per_day = 86400;

constexpr std::array<std::string_view, 7> weekday_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct civil_date {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// Division rounding towards negative infinity, with its non-negative rest.
struct floor_division {
  std::int64_t quotient;
  std::int64_t rest;
};

floor_division divide_floor(std::int64_t value, std::int64_t divisor) {
  floor_division d{value / divisor, value % divisor};
  if (d.rest < 0) {
    d.rest += divisor;
    d.quotient -= 1;
  }
  return d;
}

// The calendar date of a day counted from 1970-01-01, in 400-year eras of
// 146097 days that begin on March 1, so that the leap day ends each year.
civil_date civil_from_days(std::int64_t days) {
  const floor_division era = divide_floor(days + 719468, 146097);
  const std::int64_t day_of_era = era.rest;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const std::int64_t year = era.quotient * 400 + year_of_era + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// 1970-01-01 was a Thursday; 0 is Sunday.
int weekday_of_days(std::int64_t days) { return static_cast<int>(divide_floor(days + 4, 7).rest); }

// The decimal digits of a non-negative number, at least `width` of them.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

void append_year(std::string& out, std::int64_t year) {
  if (year < 0) out.push_back('-');
  const std::uint64_t magnitude = year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  append_padded(out, magnitude, 4);
}

void append_offset(std::string& out, std::int64_t offset_seconds) {
  const std::int64_t minutes = offset_seconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  const std::uint64_t magnitude = static_cast<std::uint64_t>(minutes < 0 ? -minutes : minutes);
  append_padded(out, magnitude / 60, 2);
  append_padded(out, magnitude % 60, 2);
}

}  // namespace

std::string date_text(std::int64_t seconds, std::int64_t offset_seconds) {
  // The instant and the offset are split into days and seconds of a day
  // before they are added, so that no sum leaves the 64-bit range.
  const floor_division utc = divide_floor(seconds, seconds_per_day);
  const floor_division shift = divide_floor(offset_seconds, seconds_per_day);
  const floor_division local = divide_floor(utc.rest + shift.rest, seconds_per_day);
  const std::int64_t days = utc.quotient + shift.quotient + local.quotient;
  const std::int64_t second_of_day = local.rest;
  const civil_date date = civil_from_days(days);

  std::string out;
  out += weekday_names[static_cast<std::size_t>(weekday_of_days(days))];
  out.push_back(' ');
  out += month_names[static_cast<std::size_t>(date.month - 1)];
  out.push_back(' ');
  append_padded(out, static_cast<std::uint64_t>(date.day), 2);
  out.push_back(' ');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day % 60), 2);
  out.push_back(' ');
  append_year(out, date.year);
  out.push_back(' ');
  append_offset(out, offset_seconds);
  return out;
}

}  // namespace pull
