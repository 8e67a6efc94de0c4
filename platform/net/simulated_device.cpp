/*
 * Turns the text description of a device into a SimulatedDevice, one statement per line.
 * ParseSimulatedDevice cuts the text into lines, SplitWords cuts a line into words, and ParseLine
 * picks the statement by its first word and adds the result to the device. The first bad line ends
 * the parse with false and leaves the device holding the lines before it, so a caller must not use
 * it then; SimulatedBackend answers ERROR_INVALID_DATA.
 */
#include "platform/net/simulated_device.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace wce::net {
namespace {

// These must match the strings SimulatedBackend passes to Load; a fail line naming another call is
// refused.
constexpr std::string_view kCalls[] = {"RasEnumEntries", "RasEnumConnections",
                                       "RasGetProjectionInfo", "GetIpAddrTable", "GetIfEntry"};

// Splits a line into words; a word in double quotes may hold spaces, \" and \\. An unquoted #
// starts a comment. False on an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::size_t i = 0;
  while (true) {
    // A carriage return counts as a blank, so files with CRLF line ends parse the same.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
      ++i;
    }
    // Tested only where a word would start: a#b stays one word, while a #b is a followed by a
    // comment.
    if (i == line.size() || line[i] == '#') {
      return true;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        // The character after a backslash is taken as it stands, so an escaped quote does not end
        // the word.
        if (line[i] == '\\' && i + 1 < line.size()) {
          ++i;
        }
        word.push_back(line[i++]);
      }
      if (i == line.size()) {
        return false;
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        word.push_back(line[i++]);
      }
    }
    words.push_back(std::move(word));
  }
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) {
    return false;
  }
  // from_chars takes no sign or leading blank and reports overflow; the end check refuses trailing
  // text such as 12x.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseDword(std::string_view text, DWORD& value) {
  std::uint64_t wide = 0;
  // Refused rather than wrapped: 4294967296 would otherwise become 0.
  if (!ParseNumber(text, wide) || wide > 0xFFFFFFFFu) {
    return false;
  }
  value = static_cast<DWORD>(wide);
  return true;
}

// "key=value" with the given key.
bool ValueOf(std::string_view word, std::string_view key, std::string_view& value) {
  // The length test comes first so that word[key.size()] exists. An empty value, as in rx=, passes
  // here and is refused by ParseNumber.
  if (word.size() <= key.size() || word.substr(0, key.size()) != key || word[key.size()] != '=') {
    return false;
  }
  value = word.substr(key.size() + 1);
  return true;
}

// Strict dotted quad with an optional /prefix (default 32), into network order.
bool ParseInterfaceAddress(std::string_view text, DWORD& address, DWORD& mask) {
  std::uint64_t prefix = 32;
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    if (!ParseNumber(text.substr(slash + 1), prefix) || prefix > 32) {
      return false;
    }
    text = text.substr(0, slash);
  }
  unsigned char bytes[4];
  for (int part = 0; part < 4; ++part) {
    // The last part takes all that remains, so 1.2.3.4.5 fails on 4.5.
    std::size_t dot = part < 3 ? text.find('.') : text.size();
    std::uint64_t value = 0;
    if (dot == std::string_view::npos || !ParseNumber(text.substr(0, dot), value) || value > 255) {
      return false;
    }
    bytes[part] = static_cast<unsigned char>(value);
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  std::memcpy(&address, bytes, 4);
  // Prefix 0 is set apart because shifting 32 bits by 32 is undefined. For /24 the shift is 8 and
  // gives 0xFFFFFF00, stored below as the bytes 255, 255, 255, 0 whatever the machine's byte
  // order.
  const std::uint32_t host = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  const unsigned char maskBytes[4] = {
      static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
      static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  std::memcpy(&mask, maskBytes, 4);
  return true;
}

// Names are non-empty and fit a RAS name slot.
bool ParseName(const std::string& text, WCHAR (&slot)[kNameUnits]) {
  std::u16string wide = FromUtf8(text);
  // One unit is kept for the terminator, and an embedded null would cut the name short for its
  // readers.
  if (wide.empty() || wide.size() > kNameUnits - 1 || wide.find(u'\0') != std::u16string::npos) {
    return false;
  }
  std::copy(wide.begin(), wide.end(), slot);
  slot[wide.size()] = 0;
  return true;
}

// Needs at least one word; the caller skips blank and comment lines.
bool ParseLine(const std::vector<std::string>& words, int lineNumber, SimulatedDevice& device) {
  const std::string& kind = words[0];
  if (kind == "entry") {
    EntryInfo entry{};
    // The comma expression adds the entry only once the name is accepted, then yields true.
    return words.size() == 2 && ParseName(words[1], entry.name) &&
           (device.entries.push_back(entry), true);
  }
  if (kind == "connection") {
    if (words.size() < 3 || words.size() > 4) {
      return false;
    }
    ConnectionInfo connection{};
    ProjectionInfo projection{};
    std::u16string address = FromUtf8(words[2]);
    if (!ParseName(words[1], connection.name) || address.empty() ||
        address.size() > kAddressUnits - 1 || address.find(u'\0') != std::u16string::npos) {
      return false;
    }
    std::copy(address.begin(), address.end(), projection.address);
    // Unless given, a handle is the connection's place in the file, counted from 1.
    connection.handle = static_cast<DWORD>(device.connections.size() + 1);
    std::string_view handle;
    if (words.size() == 4 &&
        (!ValueOf(words[3], "handle", handle) || !ParseDword(handle, connection.handle))) {
      return false;
    }
    // Added as a pair: SimulatedBackend::Projection finds a connection's projection by the same
    // position.
    device.connections.push_back(connection);
    device.projections.push_back(projection);
    return true;
  }
  if (kind == "interface") {
    SimulatedInterface interface {};
    if (words.size() < 2 || !ParseDword(words[1], interface.index) || interface.index == 0) {
      return false;
    }
    // An index may appear once, as Counters stops at the first interface that matches.
    for (const SimulatedInterface& other : device.interfaces) {
      if (other.index == interface.index) {
        return false;
      }
    }
    // Counters and addresses may come in any order; a repeated rx or tx replaces the earlier
    // value.
    for (std::size_t i = 2; i < words.size(); ++i) {
      std::string_view value;
      AddressInfo address{};
      if (ValueOf(words[i], "rx", value)) {
        if (!ParseNumber(value, interface.rx)) {
          return false;
        }
      } else if (ValueOf(words[i], "tx", value)) {
        if (!ParseNumber(value, interface.tx)) {
          return false;
        }
      } else if (ParseInterfaceAddress(words[i], address.address, address.mask)) {
        address.index = interface.index;
        // True only for the interface's first address.
        address.primary = interface.addresses.empty();
        interface.addresses.push_back(address);
      } else {
        return false;
      }
    }
    device.interfaces.push_back(std::move(interface));
    return true;
  }
  if (kind == "boot") {
    // Which boot the counters belong to: a test changes it to stand for a restart of the device.
    if (words.size() != 2 || words[1].empty() || words[1].size() > sizeof device.bootId) {
      return false;
    }
    // A shorter id is padded with zeros, and nothing remains of an earlier boot line; one of full
    // length has no terminator.
    std::memset(device.bootId, 0, sizeof device.bootId);
    std::memcpy(device.bootId, words[1].data(), words[1].size());
    return true;
  }
  if (kind == "fail") {
    // The line number keeps the use counts of two fail lines for the same call apart. A count left
    // at 0 means the failure never runs out, which is why an explicit count=0 is refused. With
    // count=2, Load returns the code twice and then passes on to later fail lines.
    SimulatedFailure failure{lineNumber, {}, 0, 0};
    if (words.size() < 3 || words.size() > 4 ||
        std::find(std::begin(kCalls), std::end(kCalls), words[1]) == std::end(kCalls) ||
        !ParseDword(words[2], failure.code) || failure.code == 0) {
      return false;
    }
    failure.call = words[1];
    std::string_view count;
    if (words.size() == 4 && (!ValueOf(words[3], "count", count) ||
                              !ParseDword(count, failure.count) || failure.count == 0)) {
      return false;
    }
    device.failures.push_back(std::move(failure));
    return true;
  }
  return false;
}

}  // namespace

bool ParseSimulatedDevice(std::string_view text, SimulatedDevice& device) {
  // The backend passes the same device at every read, so what the last parse left must go first.
  device = SimulatedDevice{};
  std::vector<std::string> words;
  int lineNumber = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number is the line's place in the file.
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline, the rest of the text is the last line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!SplitWords(line, words)) {
      return false;
    }
    if (!words.empty() && !ParseLine(words, lineNumber, device)) {
      return false;
    }
  }
  return true;
}

}  // namespace wce::net
