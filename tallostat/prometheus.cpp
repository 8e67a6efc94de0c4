// The counts in Prometheus' text exposition format, for node_exporter's textfile collector or a
// scrape of its own: base units (bytes, seconds), `_total` on counters, the connection as a label.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <ostream>

#include "tallostat/tallostat.h"

namespace {

// A label value as the format wants it: backslash, double quote and line feed escaped, and valid
// UTF-8 (a byte that starts no valid sequence, from a damaged file, becomes U+FFFD), since the
// collector rejects the whole file for one bad byte.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : "NaN";
}

class Exposition {
 public:
  void Family(const char* name, const char* type, const char* help) {
    name_ = name;
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& value, const std::string& connection = std::string()) {
    text_ += name_;
    if (!connection.empty()) {
      text_ += "{connection=\"" + LabelValue(connection) + "\"}";
    }
    text_ += " " + value + "\n";
  }
  void Comment(const std::string& comment) { text_ += "# " + comment + "\n"; }
  const std::string& Text() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

// Local midnight at the start of `date` as a Unix time: the period ends as the billing day begins.
std::time_t LocalMidnight(const SYSTEMTIME& date) {
  std::tm local{};
  local.tm_year = date.wYear - 1900;
  local.tm_mon = date.wMonth - 1;
  local.tm_mday = date.wDay;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

std::string PrometheusText(const StoreSnapshot& store, const TrafficFacts& facts,
                           const std::vector<ConnectionTotal>* totals) {
  Exposition out;
  if (totals == nullptr) {
    out.Comment("No " + std::string(kHistoryFileName) +
                " to read (the monitor writes it where it keeps a history): no received and "
                "sent bytes per connection, only the store's totals.");
  } else {
    out.Family("tallo_receive_bytes_total", "counter",
               "Bytes received on the connection since the history began.");
    for (const ConnectionTotal& total : *totals) {
      out.Sample(std::to_string(total.ReceivedBytes), total.Name);
    }
    out.Family("tallo_transmit_bytes_total", "counter",
               "Bytes sent on the connection since the history began.");
    for (const ConnectionTotal& total : *totals) {
      out.Sample(std::to_string(total.SentBytes), total.Name);
    }
  }

  out.Family("tallo_connection_connected", "gauge",
             "1 while the watched connection is connected, else 0.");
  for (const ConnectionFacts& connection : facts.Connections) {
    out.Sample(connection.State == Connected ? "1" : "0", connection.Name);
  }
  out.Family("tallo_today_bytes", "gauge", "Bytes counted today.");
  out.Sample(std::to_string(facts.TodayBytes));
  out.Family("tallo_period_used_bytes", "gauge", "Bytes counted in the current billing period.");
  out.Sample(std::to_string(facts.PeriodBytes));
  // Without an allowance these series are left out rather than given a 0 that reads as "used up".
  if (facts.HasAllowance) {
    out.Family("tallo_period_allowance_bytes", "gauge", "The billing period's allowance in bytes.");
    out.Sample(std::to_string(facts.AllowanceBytes));
    out.Family("tallo_period_usage_ratio", "gauge",
               "The period's bytes against the allowance: 1 is used up; it may exceed 1.");
    out.Sample(Number(facts.UsedPercent / 100.0));
  }
  if (facts.NextBillingDate) {
    out.Family("tallo_next_billing_date_timestamp_seconds", "gauge",
               "The next billing date, when the period ends (local midnight), as a Unix time.");
    out.Sample(std::to_string(static_cast<long long>(LocalMidnight(*facts.NextBillingDate))));
  }
  out.Family("tallo_previous_period_bytes", "gauge",
             "Bytes counted in the previous billing period.");
  out.Sample(std::to_string(facts.LastPeriodBytes));
  out.Family("tallo_counted_bytes_total", "counter",
             "All bytes counted; the store keeps 32 bits, so it starts again from 0 past 4 GiB.");
  out.Sample(std::to_string(facts.AllTimeBytes));
  // The monitor rewrites traffic.dat at every count: its write time is the last count's.
  struct stat traffic {};
  if (::stat((store.Directory + "/traffic.dat").c_str(), &traffic) == 0) {
    out.Family("tallo_last_count_timestamp_seconds", "gauge",
               "When the monitor last wrote its counts, as a Unix time.");
    out.Sample(std::to_string(static_cast<long long>(traffic.st_mtim.tv_sec)));
  }
  return out.Text();
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file lies in the same directory, so that the rename is atomic, and its name does
  // not end in .prom, so that the textfile collector never reads it half written.
  std::string::size_type slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = directory + "/." + name + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot write in " + directory + " (" + std::strerror(errno) +
            "): make it writable for you, or name another file.";
    return false;
  }
  // Readable by all: node_exporter runs as a user of its own. The counts are no secret beyond
  // what the machine's interface counters already show to every user.
  int failure = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (std::size_t done = 0; failure == 0 && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      failure = errno;
    }
  }
  if (failure == 0 && ::fsync(fd) != 0) {
    failure = errno;
  }
  if (::close(fd) != 0 && failure == 0) {
    failure = errno;
  }
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) {
    return true;
  }
  failure = failure != 0 ? failure : errno;
  ::unlink(temporary.c_str());
  error = "cannot write " + path + " (" + std::strerror(failure) + ").";
  return false;
}

int WritePrometheus(const StoreSnapshot& store, const TrafficFacts& facts, std::ostream* out,
                    const std::string& file, std::ostream& err) {
  std::vector<ConnectionTotal> totals;
  bool found = false;
  std::string error;
  int status = kExitOk;
  if (!ReadConnectionTotals(store.Directory, totals, found, error)) {
    err << "tallostat: " << error << "\n";
    status = kExitError;
  }
  std::string text = PrometheusText(store, facts, found && status == kExitOk ? &totals : nullptr);
  if (out != nullptr) {
    *out << text;
  }
  if (!file.empty() && !WriteFileAtomically(file, text, error)) {
    err << "tallostat: " << error << "\n";
    status = kExitError;
  }
  return status;
}
