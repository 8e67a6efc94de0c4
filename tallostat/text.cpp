// The human summary and the one-line text, in the viewer's and the Today item's own words.
#include <cstdio>

#include "core/display.h"
#include "tallostat/tallostat.h"

namespace {

// The viewer's labels (its strings 40016 and 40018 to 40025) and the Today item's (its strings 2
// and 3, the same words).
constexpr char kNoConnectionHint[] = "请在选项中选择要进行监视的连接。";
constexpr char kTrafficTitle[] = "流量";
constexpr char kDayLabel[] = "日";
constexpr char kMonthLabel[] = "月";
constexpr char kNextBillingLabel[] = "下个帐单结算日";
constexpr char kLastMonthLabel[] = "上个月";
constexpr char kLifetimeLabel[] = "全部时间";
constexpr char kConnectionTitle[] = "连接";
constexpr char kAddressLabel[] = "IP 地址";

// Words of tallostat's own, in the viewer's language: what is left, the daily budget, the
// projected total, the days to the billing date, a passed billing date, and the three states.
constexpr char kLeftLabel[] = "剩余";
constexpr char kDailyBudgetLabel[] = "每日预算";
constexpr char kProjectedLabel[] = "预计本期";
constexpr char kDaysLeftFormat[] = "还有 %d 天";
constexpr char kDatePassed[] = "已过";
constexpr char kConnectedWord[] = "已连接";
constexpr char kDisconnectedWord[] = "未连接";
constexpr char kProbeFailedWord[] = "检测失败";
constexpr char kUnknownStateWord[] = "未知";

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A name or address from a file goes to a terminal: control characters (an escape sequence in a
// damaged or hostile file) are shown as '?' rather than obeyed.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control character, U+0080 to U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Percent(double percent) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", percent);
  return text;
}

// "dd MMM", as the viewer writes the billing date.
std::string ShortDate(const SYSTEMTIME& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u %s", static_cast<unsigned>(date.wDay),
                kMonthNames[(date.wMonth - 1) % 12]);
  return text;
}

std::string StateWord(LONG state) {
  switch (state) {
    case Connected:
      return kConnectedWord;
    case Disconnected:
      return kDisconnectedWord;
    case ProbeFailed:
      return kProbeFailedWord;
    default:
      return kUnknownStateWord;
  }
}

std::string Line(const char* label, const std::string& value) {
  return std::string(label) + ": " + value + "\n";
}

// "120M / 200M (60.0%)" with an allowance, "120M" without.
std::string PeriodAgainstAllowance(const TrafficFacts& facts) {
  std::string text = ByteCountText(facts.PeriodBytes);
  if (facts.HasAllowance) {
    text += " / " + ByteCountText(facts.AllowanceBytes) + " (" + Percent(facts.UsedPercent) + ")";
  }
  return text;
}

}  // namespace

std::string ByteCountText(std::uint64_t bytes) {
  WCHAR text[kByteCountUnits];
  // Every count here is far below 2^63: the period adds up 31 32-bit days, the allowance is held
  // below 9.2e18.
  FormatByteCount(static_cast<std::int64_t>(bytes), text);
  return wce::ToUtf8(text);
}

std::string SummaryText(const TrafficFacts& facts) {
  std::string text = std::string(kTrafficTitle) + "\n";
  text += Line(kDayLabel, ByteCountText(facts.TodayBytes));
  text += Line(kMonthLabel, PeriodAgainstAllowance(facts));

  std::string next = "-";
  if (facts.NextBillingDate) {
    char days[64];
    std::snprintf(days, sizeof days, kDaysLeftFormat, facts.DaysLeft);
    next = ShortDate(*facts.NextBillingDate) + " (" +
           (facts.PeriodEnded ? std::string(kDatePassed) : std::string(days)) + ")";
  }
  text += Line(kNextBillingLabel, next);
  if (facts.HasAllowance) {
    text += Line(kLeftLabel, ByteCountText(facts.LeftBytes));
  }
  if (facts.DailyBudgetBytes) {
    text += Line(kDailyBudgetLabel, ByteCountText(*facts.DailyBudgetBytes));
  }
  if (facts.ProjectedBytes) {
    text += Line(kProjectedLabel, ByteCountText(*facts.ProjectedBytes));
  }
  text += Line(kLastMonthLabel, ByteCountText(facts.LastPeriodBytes));
  text += Line(kLifetimeLabel, ByteCountText(facts.AllTimeBytes));

  text += std::string(kConnectionTitle) + "\n";
  if (facts.Connections.empty()) {
    text += std::string(kNoConnectionHint) + "\n";
  }
  for (const ConnectionFacts& connection : facts.Connections) {
    text += Printable(connection.Name) + " " + StateWord(connection.State) + "  " + kAddressLabel +
            ": " + (connection.Address.empty() ? std::string("-") : Printable(connection.Address)) +
            "\n";
  }
  return text;
}

std::string OneLineText(const TrafficFacts& facts) {
  // The Today item's line: day label, blank, today; two blanks; month label, blank, the period.
  return std::string(kDayLabel) + " " + ByteCountText(facts.TodayBytes) + "  " + kMonthLabel + " " +
         PeriodAgainstAllowance(facts) + "\n";
}

std::string IsoDate(const SYSTEMTIME& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(date.wYear),
                static_cast<unsigned>(date.wMonth), static_cast<unsigned>(date.wDay));
  return text;
}

std::string IsoDateTime(const SYSTEMTIME& date) {
  char text[48];
  std::snprintf(text, sizeof text, "%sT%02u:%02u:%02u", IsoDate(date).c_str(),
                static_cast<unsigned>(date.wHour), static_cast<unsigned>(date.wMinute),
                static_cast<unsigned>(date.wSecond));
  return text;
}
