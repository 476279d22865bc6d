#include "main/time_text.hpp"

#include <time.h>

#include <cstdio>

namespace fh {
namespace {

std::string format(int year, unsigned month, unsigned day, long hour, long minute, long second) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", year, month, day, hour,
                minute, second);
  return text;
}

// UTC by calendar arithmetic alone, which cannot fail.
std::string utc_text(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(t - day);
  return format(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), clock.hours().count(),
                clock.minutes().count(), static_cast<long>(clock.seconds().count()));
}

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point t) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(t);
  const time_t seconds = static_cast<time_t>(whole.time_since_epoch().count());
  // localtime_r need not look at the zone again (glibc's does not), so the
  // rules are reloaded here on every call. glibc's tzset re-reads them when
  // the value of TZ has changed. With TZ unset it stats /etc/localtime each
  // time and re-reads it when its inode, size, modification or change time
  // differ, so re-pointing the link or rewriting the file shows at once.
  // With TZ set (a zone name, or even ":/etc/localtime") a changed zone file
  // is not seen while the value of TZ stays the same.
  ::tzset();
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return utc_text(whole);
  return format(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min,
                local.tm_sec);
}

std::string now_text() { return local_time_text(std::chrono::system_clock::now()); }

}  // namespace fh
