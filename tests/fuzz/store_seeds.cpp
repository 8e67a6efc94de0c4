// Seed inputs for the store-file fuzz target: sound records as the programs write them, and each
// kind of damage a reader must survive.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/records.h"
#include "tests/fuzz/store_fuzz.h"

namespace {

// Copies the record's raw bytes, so `size` sets the damage: 100 keeps just the first 100 bytes of
// a longer record, while a size above `sizeof(Record)` leaves the added tail zero. The `min` keeps
// memcpy inside both the record and the buffer.
template <typename Record>
Bytes Image(const Record& record, std::size_t size = sizeof(Record)) {
  Bytes bytes(size, 0);
  std::memcpy(bytes.data(), &record, std::min(size, sizeof(Record)));
  return bytes;
}

// Widens plain ASCII text one char to one unit. Text of `kNameUnits` characters or more is cut and
// gets no terminator; after a shorter text, the units behind the terminator keep what they held.
void Name(WCHAR (&slot)[kNameUnits], const char* text) {
  std::size_t i = 0;
  for (; text[i] != 0 && i < kNameUnits; ++i) slot[i] = static_cast<WCHAR>(text[i]);
  if (i < kNameUnits)
    slot[i] = 0;
}

OptionsRecord SoundOptions() {
  OptionsRecord options{};
  InitOptionsRecord(options);
  Name(options.ConnectionName[0], "Internet");
  Name(options.ConnectionName[1], "Work GPRS");
  options.BillingDay = 15;
  options.MonthlyAllowanceMB = 500.0;
  return options;
}

TrafficRecord SoundTraffic() {
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  traffic.ConnectionState[0] = Connected;
  const char16_t address[] = u"10.64.12.7";
  // `sizeof` counts the terminator: ten characters plus one make 11 units, or 22 bytes.
  std::memcpy(traffic.IpAddress[0], address, sizeof address);
  // SYSTEMTIME puts the weekday third, so this is 15 December 2026, the same day of the month as
  // `BillingDay` in the sound options.
  traffic.NextBillingDate = SYSTEMTIME{2026, 12, 0, 15, 0, 0, 0, 0};
  for (int day = 0; day < kDaysInRecord; ++day) traffic.DailyBytes[day] = 1000u * (day + 1);
  traffic.LastMonthBytes = 123456789;
  traffic.LifetimeBytes = 987654321;
  return traffic;
}

}  // namespace

// The length goes in low byte first: 432 is 0x01B0 and is stored as B0 01. Two bytes hold at most
// 65535, so a longer `options` image would not split back into the same pair.
Bytes JoinStoreInput(const Bytes& options, const Bytes& traffic) {
  Bytes input{static_cast<std::uint8_t>(options.size() & 0xFF),
              static_cast<std::uint8_t>(options.size() >> 8)};
  input.insert(input.end(), options.begin(), options.end());
  input.insert(input.end(), traffic.begin(), traffic.end());
  return input;
}

std::vector<Bytes> StoreSeeds() {
  std::vector<Bytes> seeds;
  const OptionsRecord options = SoundOptions();
  const TrafficRecord traffic = SoundTraffic();
  auto add = [&](const OptionsRecord& o, const TrafficRecord& t) {
    seeds.push_back(JoinStoreInput(Image(o), Image(t)));
  };

  add(options, traffic);
  seeds.push_back(JoinStoreInput({}, {}));                                      // both empty
  // Differs from the seed above, which still carries two zero length bytes; this one is too short
  // to hold a length.
  seeds.push_back({});                                                          // nothing at all
  seeds.push_back(JoinStoreInput(Image(options, 100), Image(traffic, 700)));    // short files
  seeds.push_back(JoinStoreInput(Image(options, 1000), Image(traffic, 2000)));  // long files
  seeds.push_back(JoinStoreInput(Bytes(432, 0xFF), Bytes(828, 0xFF)));          // all ones

  // Names and addresses without a terminator, in every slot.
  OptionsRecord unterminated = options;
  for (auto& slot : unterminated.ConnectionName)
    for (WCHAR& unit : slot) unit = u'W';
  TrafficRecord wideAddresses = traffic;
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    // The sound record marks slot 0 alone after its initialisation; here every slot is Connected
    // and has an address without an end.
    wideAddresses.ConnectionState[slot] = Connected;
    for (WCHAR& unit : wideAddresses.IpAddress[slot]) unit = u'8';
  }
  add(unterminated, wideAddresses);

  // Allowances: NaN, infinite, huge, negative, tiny, just below a cent.
  for (double allowance :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300,
        9e12, 8.796093022208e12, -1.0, -1e300, 1e-300, 0.004, 0.005,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()}) {
    // Each pass starts from a fresh copy, so one field is damaged and the rest stays sound.
    OptionsRecord o = options;
    o.MonthlyAllowanceMB = allowance;
    add(o, traffic);
  }

  // Billing days 0, 29 to 31 and beyond, and far beyond.
  for (DWORD day : {0u, 1u, 28u, 29u, 30u, 31u, 32u, 255u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    OptionsRecord o = options;
    // The field is unsigned. 0xFFFFFFFF would turn into -1 in a 32-bit signed variable, while
    // 0x7FFFFFFF would stay a huge positive day.
    o.BillingDay = day;
    add(o, traffic);
  }

  // States out of range.
  for (LONG state : {LONG(0), LONG(-1), LONG(4), LONG(0x7FFFFFFF), LONG(-0x7FFFFFFF - 1)}) {
    TrafficRecord t = traffic;
    // All slots get the same state. The last value is written as -0x7FFFFFFF - 1 to reach the
    // lowest LONG without a literal that does not fit the type.
    for (LONG& s : t.ConnectionState) s = state;
    add(options, t);
  }

  // Invalid and edge dates.
  for (SYSTEMTIME date :
       {SYSTEMTIME{0, 0, 0, 0, 0, 0, 0, 0}, SYSTEMTIME{2026, 13, 0, 1, 0, 0, 0, 0},
        SYSTEMTIME{2026, 0, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{2026, 2, 0, 30, 0, 0, 0, 0},
        SYSTEMTIME{2026, 12, 9, 40, 25, 61, 61, 2000},
        SYSTEMTIME{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535},
        SYSTEMTIME{1, 1, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{30827, 12, 0, 31, 0, 0, 0, 0}}) {
    TrafficRecord t = traffic;
    t.NextBillingDate = date;
    add(options, t);
  }

  // Counts at their limits: every day full, the totals at 2^32 - 1.
  TrafficRecord full = traffic;
  // Two such days already add up to more than 32 bits hold, so a sum of days kept in a DWORD would
  // wrap.
  for (DWORD& day : full.DailyBytes) day = 0xFFFFFFFFu;
  full.LastMonthBytes = full.LifetimeBytes = 0xFFFFFFFFu;
  OptionsRecord allNames = options;
  for (int slot = 0; slot < kConnectionSlots; ++slot)
    Name(allNames.ConnectionName[slot], "Slot with a long nam");
  add(allNames, full);
  return seeds;
}
