// A scripted connection probe for the monitor's unit tests: each test says which connections are
// up, at which address, with which counts, and which calls fail.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/kernel.h"

struct FakeConnection {
  DWORD addressError = 0;  // result of GetConnectionAddress
  std::u16string address;  // empty: no active connection of that name
};

struct FakeInterface {
  DWORD error = 0;  // result of GetInterfaceOctets
  bool exists = true;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  DWORD index = 1;  // the interface that holds the address
};

struct FakeProbe {
  std::map<std::u16string, FakeConnection> connections;
  std::map<std::u16string, FakeInterface> interfaces;
  std::string boot;  // the counters' boot: up to 16 bytes, padded with zeros
  DWORD bootError = 0;
  int addressCalls = 0;
  std::function<void()> duringSample;  // runs inside the sample, while the cycle holds the lock
};

extern FakeProbe Probe;
