/*
 * Checks how string, custom and raw data resources are looked up. A null module stands for the
 * running program, whose own resources the first two tests read; the last one builds a resource
 * image in memory and registers it for another module. Reading data takes a find, then a load and
 * a lock, while the size comes from the found handle.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/user.h"

namespace {

// This test program carries the sample program's resources (wce_add_resources).
TEST(Resources, StringsByNumberWithTruncationAndTheReadOnlyForm) {
  struct Case {
    UINT id;
    // The room includes the terminator: 4 units hold "Sam" and a zero, so the result is 3.
    int bufferUnits;
    std::u16string text;
    int result;
  } cases[] = {
      {102, 50, u"Sample 样本", 9}, {102, 4, u"Sam", 3}, {7, 50, u"seven", 5},
      {40012, 50, u"完成", 2},      {103, 50, u"", 0},   {9999, 50, u"", 0},
  };
  for (const Case& c : cases) {
    WCHAR buffer[50];
    // Filler shows whether a terminator was written, even where the result is 0.
    std::fill(buffer, buffer + 50, u'#');
    EXPECT_EQ(LoadStringW(nullptr, c.id, buffer, c.bufferUnits), c.result) << c.id;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.id;
  }
  const WCHAR* direct = nullptr;
  // With size 0 the call stores a pointer to the resource's own text in `direct`; the length must
  // come from the result.
  EXPECT_EQ(LoadStringW(nullptr, 102, reinterpret_cast<LPWSTR>(&direct), 0), 9);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::u16string(direct, 9), u"Sample 样本");
}

TEST(Resources, CustomTypeAndRcDataByNameAndNumber) {
  HRSRC ceux = FindResourceW(nullptr, u"hi_res_aware", u"CEUX");
  ASSERT_NE(ceux, nullptr);
  ASSERT_EQ(SizeofResource(nullptr, ceux), 2u);
  auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, ceux)));
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 1);

  HRSRC bar = FindResourceW(nullptr, MAKEINTRESOURCEW(101), RT_RCDATA);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, bar), 2u * (2 + 2 * 7));
  EXPECT_EQ(FindResourceW(nullptr, u"#101", RT_RCDATA), bar);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(101), RT_DIALOG), nullptr);
}

TEST(Resources, AnotherModulesResourcesStayItsOwnAndDamageStopsTheReading) {
  // Two entries: a custom one of 3 bytes, then one whose size runs past the end of the image.
  auto entry = [](std::string& out, std::uint32_t dataSize, std::uint16_t type, std::uint16_t name,
                  const std::string& data) {
    auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&](std::uint16_t v) {
      out += static_cast<char>(v);
      out += static_cast<char>(v >> 8);
    };
    // The fields up to the data add up to the 32 bytes announced as header size. `dataSize` is
    // passed apart from `data`, so an entry can claim 4000 bytes and hold 2.
    put32(dataSize);
    put32(32);
    // 0xFFFF says that a number follows instead of a text.
    put16(0xFFFF);
    put16(type);
    put16(0xFFFF);
    put16(name);
    put32(0);
    put16(0);
    put16(0);
    put32(0);
    put32(0);
    out += data;
    while (out.size() % 4 != 0) out += '\0';
  };
  // Registration receives a bare pointer, so static storage keeps the bytes alive after the test.
  static std::string image;
  entry(image, 0, 0, 0, "");
  entry(image, 3, 10, 5, "abc");
  entry(image, 4000, 10, 6, "xy");
  // Any address inside a module stands for that module: here the C library's.
  const void* libc = reinterpret_cast<const void*>(&std::printf);
  wce::RegisterModuleResources(libc, reinterpret_cast<const unsigned char*>(image.data()),
                               image.size());
  HMODULE module = const_cast<void*>(libc);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(5), RT_RCDATA);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SizeofResource(module, found), 3u);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, found)), "abc", 3), 0);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(6), RT_RCDATA), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(5), RT_RCDATA), nullptr);
}

}  // namespace
