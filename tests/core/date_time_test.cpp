// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/date_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace {

using util::CDateTime;

// Sets TZ for the scope and restores what was there.
class scoped_tz_t {
 public:
  // TZ belongs to the whole process, so no other thread should use local time or the environment
  // while this object lives.
  explicit scoped_tz_t(const char* zone) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    if (m_had) m_old = old;
    setenv("TZ", zone, 1);
    // The C library may keep using the earlier zone until tzset reads TZ again; the destructor
    // repeats the call for the same reason.
    tzset();
  }
  ~scoped_tz_t() {
    // An unset TZ and an empty one mean different things, hence the separate flag.
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

// Runs f and returns the exc_base_t it threw. The exception is cloned because the caught object
// ends with the handler; the returned pointer stays good only while keep holds that clone.
// Starting from an empty keep, null means nothing was thrown, and exceptions of other types pass
// through.
template <class F>
const exc::exc_base_t* caught(F&& f, std::shared_ptr<exc::exc_base_t>& keep) {
  try {
    f();
  } catch (const exc::exc_base_t& e) {
    keep = e.clone();
  }
  return keep.get();
}

using testsupport::first_msg_of;

TEST(DateTime, DefaultFormatTextParsesAsUtcInEveryLocalZone) {
  struct zone_t {
    const char* name;
    // Both offsets are listed because the one in effect depends on the day the test runs.
    double offset_hours[2];  // standard and daylight time
  };
  for (const zone_t& zone :
       {zone_t{"UTC", {0, 0}}, zone_t{"Asia/Kathmandu", {5.75, 5.75}}, zone_t{"America/St_Johns", {-3.5, -2.5}}}) {
    // Built anew in each round, so TZ is restored before the next zone is set.
    scoped_tz_t tz(zone.name);
    // The zone really is in effect (tzdata present), so the parse is tested away from UTC.
    EXPECT_THAT(CDateTime::GetLocalTimeOffset(),
                testing::AnyOf(testing::DoubleEq(zone.offset_hours[0]), testing::DoubleEq(zone.offset_hours[1])))
        << zone.name;
    const CDateTime t("2020-05-01 10:20:30", CDateTime::DefaultFormat);
    // 0x5EABF7EE is 1588328430, the UTC reading of the text; using the local zone would shift it
    // by 20700 seconds in Kathmandu.
    EXPECT_EQ(t.GetTime(), 0x5EABF7EE) << zone.name;
    EXPECT_EQ(t.ToString(), "2020-05-01 10:20:30") << zone.name;
  }
}

TEST(DateTime, BinaryFormIsTheLittleEndianSeconds) {
  io::mem_stream_tt<> stream;
  CDateTime("2020-05-01 10:20:30", CDateTime::DefaultFormat).Serialize(stream);
  EXPECT_EQ(std::string(stream.get_buffer()->begin(), stream.get_buffer()->end()),
            test::bytes({0xEE, 0xF7, 0xAB, 0x5E, 0x00, 0x00, 0x00, 0x00}));

  io::mem_stream_tt<> in(stream.get_buffer());
  EXPECT_EQ(CDateTime(in).GetTime(), 0x5EABF7EE);

  // Stored unchanged, without a range test.
  io::mem_stream_tt<> negative(std::make_shared<cnt::array_t<char>>(8, static_cast<char>(0xFF)));
  CDateTime minus_one;
  // Eight 0xFF bytes are -1 in two's complement, one second before 1970.
  minus_one.DeSerialize(negative);
  io::mem_stream_tt<> out;
  minus_one.Serialize(out);
  EXPECT_EQ(std::string(out.get_buffer()->begin(), out.get_buffer()->end()), std::string(8, '\xff'));
}

TEST(DateTime, ShortBinaryTransfersNameTheCountsAndTheOperation) {
  // One byte short of the eight that a value takes.
  auto short_input = std::make_shared<test::scripted_dev_t>(std::string(7, '\x01'));
  CDateTime t(12345);
  std::shared_ptr<exc::exc_base_t> keep;
  const auto* e = caught([&] { t.DeSerialize(*short_input); }, keep);
  ASSERT_NE(e, nullptr);
  // The cause comes first, and the operation that failed is added as the second line.
  ASSERT_EQ(e->get_lines().size(), 2u);
  EXPECT_EQ(e->get_lines()[0].text,
            "Failed to retrieve value from the binary stream: received less bytes (7) than expected (8).");
  EXPECT_EQ(e->get_lines()[1].text, "CDateTime::DeSerialize: Can't deserialize data.");
  EXPECT_FALSE(e->get_lines()[1].trace);
  // The target keeps its old value when the read fails.
  EXPECT_EQ(t.GetTime(), 12345);

  test::scripted_dev_t short_output({}, 5);
  e = caught([&] { t.Serialize(short_output); }, keep);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->get_lines().size(), 2u);
  EXPECT_EQ(e->get_lines()[0].text,
            "Failed to write value to the binary stream: written less bytes (5) than expected (8).");
  EXPECT_EQ(e->get_lines()[1].text, "CDateTime::Serialize: Can't serialize data.");
}

TEST(DateTime, UnsetAndPre1900ValuesAreInvalidAndActAsZero) {
  const CDateTime unset;
  EXPECT_FALSE(unset.IsValid());
  EXPECT_EQ(unset.GetTime(), 0);
  // The lower bound is inclusive: -2208988800 is the first valid second, and one less is invalid.
  const CDateTime before_1900(-2208988801LL);  // 1899-12-31 23:59:59
  EXPECT_FALSE(before_1900.IsValid());
  // Comparisons use the effective value, which is 0 for anything invalid, so two different invalid
  // values are equal, and -1 is less than an unset one.
  EXPECT_TRUE(unset == before_1900);
  EXPECT_TRUE(CDateTime(-2208988800LL).IsValid());  // 1900-01-01
  EXPECT_TRUE(CDateTime(1) > before_1900);
  EXPECT_TRUE(CDateTime(-1) < unset);
  EXPECT_TRUE(CDateTime(5) != CDateTime(6));
  const CDateTime beyond(std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(beyond.IsValid());
  EXPECT_EQ(beyond.GetTime(), 0);

  // An unset time becomes an all-zero structure, not 1970-01-01, although GetTime returns 0 for
  // it.
  const SYSTEMTIME zero = unset.ToSystemTime();
  const SYSTEMTIME expected{};
  EXPECT_EQ(std::memcmp(&zero, &expected, sizeof(zero)), 0);
}

TEST(DateTime, CalendarFieldsInStructTmUnits) {
  const CDateTime t(86400);
  // Years count from 1900 and months from 0, while days count from 1, so one day after the epoch
  // reads 70, 0, 2.
  EXPECT_EQ(t.GetYear(), 70);
  EXPECT_EQ(t.GetMonth(), 0);
  EXPECT_EQ(t.GetDay(), 2);
  EXPECT_EQ(t.GetHour(), 0);
  EXPECT_EQ(t.ToString(CDateTime::DefaultFormat), "1970-01-02 00:00:00");

  const CDateTime u(0x5EABF7EE);
  EXPECT_EQ(u.GetHour(), 10);
  EXPECT_EQ(u.GetMinute(), 20);
  EXPECT_EQ(u.GetSecond(), 30);
}

TEST(DateTime, SetterNormalisesOutOfRangeFields) {
  CDateTime t("1999-12-15 08:00:00", CDateTime::DefaultFormat);
  // Month 12 is one past December in zero-based months, so it carries into January of the next
  // year.
  t.SetMonth(12);
  EXPECT_EQ(t.ToString(), "2000-01-15 08:00:00");
  // Day 0 is the day before the first, here the last of December 1999.
  t.SetDay(0);
  EXPECT_EQ(t.ToString(), "1999-12-31 08:00:00");
  // Year 121 is 2021, giving 2021-12-31; second 60 after 23:59 then carries through minute, hour,
  // day and month into 2022.
  t.SetYear(121);
  t.SetHour(23);
  t.SetMinute(59);
  t.SetSecond(60);
  EXPECT_EQ(t.ToString(), "2022-01-01 00:00:00");
  // Exactly -1 is a real moment, not an error.
  CDateTime m(0);
  m.SetSecond(-1);
  EXPECT_EQ(m.ToString(), "1969-12-31 23:59:59");
}

TEST(DateTime, ValuesBeyondTheCalendarThrowInsteadOfInventingFields) {
  const CDateTime beyond(std::numeric_limits<std::int64_t>::max());
  // The message shows the stored number: calendar fields come from it and not from the effective 0
  // that GetTime returns for this value.
  EXPECT_EQ(first_msg_of([&] { beyond.GetYear(); }),
            "Can't convert DateTime to calendar time. Value: [9223372036854775807].");
  EXPECT_THROW(beyond.ToString(), exc::runtime_exc_t);
  EXPECT_THROW(beyond.ToLocalString(), exc::runtime_exc_t);
  CDateTime copy = beyond;
  // A setter needs the present fields before it can change one, so it fails in the same way.
  EXPECT_THROW(copy.SetMonth(1), exc::runtime_exc_t);
}

TEST(DateTime, SystemTimeRoundTripIgnoresWeekdayAndMilliseconds) {
  // The fields run year, month, weekday, day, so this is 2 January, and the 999 milliseconds are
  // dropped.
  const SYSTEMTIME st{1970, 1, 5, 2, 0, 0, 0, 999};
  EXPECT_EQ(CDateTime(st).GetTime(), 86400);

  const SYSTEMTIME back = CDateTime(0x5EABF7EE).ToSystemTime();
  EXPECT_EQ(back.wYear, 2020);
  // Months count from 1 here, unlike GetMonth.
  EXPECT_EQ(back.wMonth, 5);
  // The weekday is left at 0 and not computed; 1 May 2020 was a Friday.
  EXPECT_EQ(back.wDayOfWeek, 0);
  EXPECT_EQ(back.wDay, 1);
  EXPECT_EQ(back.wHour, 10);
  EXPECT_EQ(back.wMinute, 20);
  EXPECT_EQ(back.wSecond, 30);
  EXPECT_EQ(back.wMilliseconds, 0);

  // Year 70000 does not fit 16 bits.
  EXPECT_EQ(first_msg_of([] { CDateTime(2146821055601LL).ToSystemTime(); }),
            "Unable to cast value from [i] to [t]. Value: [70000]");
}

TEST(DateTime, ParseAndFormatFailuresNameTextAndFormat) {
  EXPECT_EQ(first_msg_of([] { CDateTime("abcdefg", CDateTime::DefaultFormat); }),
            "Unable to convert string [abcdefg] with date format [%Y-%m-%d %H:%M:%S] to DateTime.");
  EXPECT_EQ(first_msg_of([] { CDateTime("2020-13-45 10:20:30", CDateTime::DefaultFormat); }),
            "Unable to convert string [2020-13-45 10:20:30] with date format [%Y-%m-%d %H:%M:%S] to DateTime.");
  EXPECT_EQ(first_msg_of([] { CDateTime(5).ToString(""); }), "Can't convert DateTime to string with format [].");
  // Literal characters are copied to the output, so this shows that the length of the formatted
  // text is limited and that exceeding it throws instead of cutting the text.
  EXPECT_EQ(first_msg_of([] { CDateTime(5).ToString(std::string(300, 'x')); }),
            "Can't convert DateTime to string with format [" + std::string(300, 'x') + "].");
}

TEST(DateTime, ParseUsesBoostFlagsAndSpecialValues) {
  // In Boost's formats %f takes the fraction together with its separator, so no dot stands before
  // it; the .750 is then dropped.
  EXPECT_EQ(CDateTime("01.05.2020 10:20:30.750", "%d.%m.%Y %H:%M:%S%f").GetTime(), 0x5EABF7EE);
  EXPECT_EQ(CDateTime("1969-12-31 23:59:59.5", "%Y-%m-%d %H:%M:%S%f").GetTime(), 0);  // truncated toward zero
  // The special value maps to the largest 64-bit count of microseconds, cut to whole seconds:
  // 9223372036854775807 / 1000000.
  EXPECT_EQ(CDateTime("+infinity", CDateTime::DefaultFormat).GetTime(), 9223372036854LL);
  // Before 1900, so not valid; the raw value shows in the binary form.
  const CDateTime minus_infinity("-infinity", CDateTime::DefaultFormat);
  EXPECT_EQ(minus_infinity.GetTime(), 0);
  std::int64_t raw = 0;
  io::mem_stream_tt<> out;
  // Serialize writes the stored number even when it is invalid, which makes it visible behind the
  // 0 from GetTime.
  minus_infinity.Serialize(out);
  std::memcpy(&raw, out.get_buffer()->data(), 8);
  EXPECT_EQ(raw, -9223372036854LL);
}

TEST(DateTime, OffsetsWorkOnEffectiveValues) {
  // POSIX zone strings count west as positive, so -5:45 means 5:45 east of UTC. The rule is
  // spelled out in full and has no daylight time, so it needs no zone database and gives one fixed
  // offset.
  scoped_tz_t tz("<+0545>-5:45");
  EXPECT_DOUBLE_EQ(CDateTime::GetLocalTimeOffset(), 5.75);
  EXPECT_EQ(CDateTime::UtcToLocal(CDateTime(1000000)).GetTime(), 1000000 + 20700);
  // The second argument is an offset in hours that is subtracted: 1.5 hours are 5400 seconds.
  EXPECT_EQ(CDateTime(CDateTime(1000000), 1.5).GetTime(), 1000000 - 5400);
  // An unset time counts as 0, so two hours back give -7200.
  EXPECT_EQ(CDateTime(CDateTime(), 2).GetTime(), -7200);
  // 1000000 seconds is 13:46:40 UTC on its day, and 5:45 more gives 19:31:40.
  EXPECT_EQ(CDateTime(1000000).ToLocalString("%H:%M"), "19:31");
}

TEST(DateTime, FreeHelpersBreakDownAndPrint) {
  scoped_tz_t tz("UTC");
  EXPECT_EQ(util::ctime_to_str(0), "Thu Jan  1 00:00:00 1970\n");
  EXPECT_EQ(util::make_utc_tm(86400)->tm_mday, 2);
  // These helpers report a time beyond the calendar with null, where CDateTime throws.
  EXPECT_EQ(util::make_utc_tm(std::numeric_limits<std::int64_t>::max()), nullptr);
  EXPECT_EQ(util::make_local_tm(std::numeric_limits<std::int64_t>::max()), nullptr);
  EXPECT_THAT(util::get_local_time_text(),
              testing::MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // The clock is read twice and may tick in between, so a difference of one second is accepted.
  EXPECT_LE(std::abs(CDateTime::Now().GetTime() - static_cast<std::int64_t>(std::time(nullptr))), 1);
  EXPECT_EQ(CDateTime::Max().GetTime(), 2147483647);
}

TEST(DateTime, DayMonthYearTextOfTheValuesOwnFields) {
  const struct {
    std::int64_t time;
    const char* text;
  } cases[] = {
      {1715238249, "9/5/2024 07:04:09"},
      {1735689599, "31/12/2024 23:59:59"},
  };
  // Day and month are printed without padding but the time with two digits. No zone is set here,
  // so the expected texts hold only if the fields are taken in UTC; 1735689599 is the last second
  // of 2024 there.
  for (const auto& c : cases) EXPECT_EQ(util::to_day_month_year_text(CDateTime(c.time)), c.text) << c.time;
}

}  // namespace
