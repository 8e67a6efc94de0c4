// The one call of the sockets library that the programs make.
#pragma once

#include "platform/kernel.h"

constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;

// Parses "a.b.c.d" (and the shorter "a.b.c", "a.b", "a" forms, each part decimal, octal with a
// leading 0 or hexadecimal with 0x) into a 32-bit address in network byte order. INADDR_NONE for
// text that is none of these, for empty text and for a null pointer. Note that the return type is
// 32 bits, as on the device, not the host's 64-bit unsigned long: never include this together with
// the host's <arpa/inet.h>.
ULONG inet_addr(const char* text);
