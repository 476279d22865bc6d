/*
 * Tests fh::local_time_text, which writes an instant as "YYYY-MM-DD HH:MM:SS" wall-clock time in
 * the zone named by TZ, and the shape of fh::now_text. Cases build exact instants in UTC with
 * utc(), and each test holds its zone in an InZone for as long as the object lives. The
 * daylight-saving tests step through the two change nights one minute at a time to prove that the
 * skipped hour never appears and that the repeated hour appears twice.
 */
#include "main/time_text.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <set>

#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono;
using fh::test::ScopedEnv;

// A UTC instant from its calendar date and time of day.
system_clock::time_point utc(int y, unsigned m, unsigned d, hours h, minutes min = {},
                             seconds s = {}, milliseconds ms = {}) {
  // For example, utc(2025, 3, 3, 13h, 5min, 7s, 900ms) is 13:05:07.900 UTC.
  return sys_days{year{y} / month{m} / day{d}} + h + min + s + ms;
}

// Sets TZ for one test and puts the old value (and the library's zone)
// back afterwards.
class InZone {
 public:
  explicit InZone(const char* zone) : tz_("TZ", zone) {}
  ~InZone() { ::tzset(); }
  // Copying is deleted so that only one object ever restores TZ.
  InZone(const InZone&) = delete;
  InZone& operator=(const InZone&) = delete;

 private:
  ScopedEnv tz_;
};

struct TimeCase {
  const char* what;
  const char* zone;
  system_clock::time_point instant;
  const char* expected;
};

class LocalTimeText : public testing::TestWithParam<TimeCase> {};

TEST_P(LocalTimeText, GivesTheWallClockOfTheZone) {
  const TimeCase& c = GetParam();
  InZone zone(c.zone);
  EXPECT_EQ(fh::local_time_text(c.instant), c.expected) << c.what;
}

// Worked example: Berlin is UTC+1 in early March, so 13:05:07.900 UTC shows as 14:05:07, with the
// 900 ms dropped rather than rounded up to :08. On 30 March, 00:59:59 UTC is 01:59:59 CET and
// 01:00 UTC is already 03:00 CEST. In late October, 00:30 UTC (CEST, UTC+2) and 01:30 UTC (CET,
// UTC+1) both show 02:30. In 1969, half a second before midnight truncates towards the past to :59
// instead of moving up to the epoch.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalTimeText,
    testing::Values(
        TimeCase{"fraction is cut, not rounded", "Europe/Berlin",
                 utc(2025, 3, 3, 13h, 5min, 7s, 900ms), "2025-03-03 14:05:07"},
        TimeCase{"last moment of a day keeps its date", "Europe/Berlin",
                 utc(2025, 3, 3, 22h, 59min, 59s, 999ms), "2025-03-03 23:59:59"},
        TimeCase{"midnight", "Europe/Berlin", utc(2025, 3, 3, 23h), "2025-03-04 00:00:00"},
        TimeCase{"zero padding", "Europe/Berlin", utc(2025, 1, 5, 7h, 4min, 9s),
                 "2025-01-05 08:04:09"},
        TimeCase{"before clocks go forward", "Europe/Berlin", utc(2025, 3, 30, 0h, 59min, 59s),
                 "2025-03-30 01:59:59"},
        TimeCase{"after clocks go forward", "Europe/Berlin", utc(2025, 3, 30, 1h),
                 "2025-03-30 03:00:00"},
        TimeCase{"repeated hour, first time", "Europe/Berlin", utc(2025, 10, 26, 0h, 30min),
                 "2025-10-26 02:30:00"},
        TimeCase{"repeated hour, second time", "Europe/Berlin", utc(2025, 10, 26, 1h, 30min),
                 "2025-10-26 02:30:00"},
        TimeCase{"summer time", "Europe/Berlin", utc(2025, 7, 1, 12h), "2025-07-01 14:00:00"},
        TimeCase{"no daylight saving, winter", "Asia/Tokyo", utc(2025, 1, 15, 3h),
                 "2025-01-15 12:00:00"},
        TimeCase{"no daylight saving, summer", "Asia/Tokyo", utc(2025, 7, 15, 3h),
                 "2025-07-15 12:00:00"},
        TimeCase{"half-hour offset", "Asia/Kolkata", utc(2025, 6, 1, 0h), "2025-06-01 05:30:00"},
        TimeCase{"date moves back a day and a year", "America/New_York", utc(2025, 1, 1, 3h),
                 "2024-12-31 22:00:00"},
        TimeCase{"before 1970 the fraction is cut towards the past", "UTC",
                 utc(1969, 12, 31, 23h, 59min, 59s, 500ms), "1969-12-31 23:59:59"},
        TimeCase{"long before 1970", "UTC", utc(1901, 2, 3, 4h, 5min, 6s), "1901-02-03 04:05:06"}));

TEST(LocalTimeTextDst, SkippedHourNeverAppearsAndRepeatedHourAppearsTwice) {
  InZone zone("Europe/Berlin");
  std::set<std::string> spring;
  // From 00:00 to 01:59 UTC the local times run from 01:00 to 01:59 and then from 03:00 to 03:59,
  // so no text starts with hour 02.
  for (auto t = utc(2025, 3, 30, 0h); t < utc(2025, 3, 30, 2h); t += 1min) {
    spring.insert(fh::local_time_text(t));
  }
  // The first 13 characters are the date and the hour, "YYYY-MM-DD HH".
  for (const std::string& text : spring) EXPECT_NE(text.substr(0, 13), "2025-03-30 02") << text;

  int twice = 0;
  std::set<std::string> autumn;
  // 00:00 to 00:59 UTC gives 02:00 to 02:59 CEST, and 01:00 to 01:59 UTC gives the same texts
  // again in CET, so each of the second hour's 60 minutes fails to insert.
  for (auto t = utc(2025, 10, 26, 0h); t < utc(2025, 10, 26, 2h); t += 1min) {
    if (!autumn.insert(fh::local_time_text(t)).second) ++twice;
  }
  EXPECT_EQ(twice, 60);
}

// The same instant is read in two zones, Berlin in summer (UTC+2, 14:00) and then Tokyo (UTC+9,
// 21:00), so the zone must be read again on each call.
TEST(LocalTimeTextZone, AChangeOfZoneShowsInTheNextText) {
  const auto instant = utc(2025, 7, 1, 12h);
  {
    InZone zone("Europe/Berlin");
    EXPECT_EQ(fh::local_time_text(instant), "2025-07-01 14:00:00");
  }
  InZone zone("Asia/Tokyo");
  EXPECT_EQ(fh::local_time_text(instant), "2025-07-01 21:00:00");
}

// The current time cannot be predicted, so only the 19-character layout is checked.
TEST(NowText, HasTheFixedShape) {
  const std::string text = fh::now_text();
  ASSERT_EQ(text.size(), 19u) << text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Positions 4 and 7 hold '-', 10 holds a space, and 13 and 16 hold ':'; '0' here only marks a
    // place that must hold a digit.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0') {
      EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
    } else {
      EXPECT_EQ(text[i], expected) << text;
    }
  }
}

}  // namespace
