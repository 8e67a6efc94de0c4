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
  DWORD received = 0;
  DWORD sent = 0;
};

struct FakeProbe {
  std::map<std::u16string, FakeConnection> connections;
  std::map<std::u16string, FakeInterface> interfaces;
  int addressCalls = 0;
  std::function<void()> duringSample;  // runs inside the sample, while the cycle holds the lock
};

extern FakeProbe Probe;
