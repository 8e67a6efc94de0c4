// The record in a `traffic.dat`, read straight from the file rather than through the store routines
// that the tests check.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "core/records.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// False when the file is missing or shorter than a record; what it holds is copied either way and
// the rest of the record is zero.
inline bool ReadStoredTraffic(const std::string& path, TrafficRecord& record) {
  record = TrafficRecord{};
  std::string bytes = ReadWholeFile(path);
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return bytes.size() >= sizeof record;
}

inline TrafficRecord StoredTraffic(const std::string& path) {
  TrafficRecord record{};
  ReadStoredTraffic(path, record);
  return record;
}

}  // namespace testing_support
