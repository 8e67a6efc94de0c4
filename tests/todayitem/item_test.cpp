// The Today item library as the Today screen uses it: its one export, the refresh query's file
// accesses, the line it shows and how it draws itself, selected or not, across unload and reload.
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "tests/support/program.h"
#include "tests/todayitem/item_fixture.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::WaitUntil;

SYSTEMTIME Day(WORD year, WORD month, WORD day) {
  SYSTEMTIME at{};
  at.wYear = year;
  at.wMonth = month;
  at.wDay = day;
  at.wHour = 10;
  return at;
}

// The defined symbols of a shared object's dynamic symbol table, read from its file.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::string image = ReadWholeFile(path);
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr))
    return names;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    std::memcpy(&section, image.data() + header.e_shoff + i * sizeof section, sizeof section);
    if (section.sh_type != SHT_DYNSYM)
      continue;
    Elf64_Shdr strings;
    std::memcpy(&strings, image.data() + header.e_shoff + section.sh_link * sizeof strings,
                sizeof strings);
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + at, sizeof symbol);
      if (symbol.st_shndx != SHN_UNDEF && symbol.st_name != 0)
        names.emplace_back(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TrafficRecord SomeTraffic() {
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  traffic.DailyBytes[0] = 1024;      // the 1st: 1.00K
  traffic.DailyBytes[14] = 1572864;  // the 15th: 1.50M
  traffic.DailyBytes[30] = 2097152;  // the 31st: 2M
  return traffic;                    // the period: 3671040 bytes, 3.50M
}

TEST_F(TodayItemTest, OnlyOrdinal240IsExported) {
  EXPECT_EQ(DefinedDynamicSymbols(TALLOPLUGIN_PATH), std::vector<std::string>{"wce_ordinal_240"});
  ASSERT_TRUE(LoadItem());
  EXPECT_NE(GetProcAddressW(library, MAKEINTRESOURCEW(240)), nullptr);
  EXPECT_EQ(GetProcAddressW(library, MAKEINTRESOURCEW(241)), nullptr);
  EXPECT_EQ(GetProcAddressW(library, u"InitializeCustomItem"), nullptr);
  EXPECT_EQ(GetProcAddressW(library, u"wce_ordinal_240"), nullptr);
  EXPECT_EQ(GetProcAddressW(library, u"DllMain"), nullptr);
  EXPECT_EQ(GetProcAddressW(library, u"malloc"), nullptr) << "its dependencies are not its exports";
  EXPECT_EQ(GetModuleHandleW(u"talloplugin_ppc.dll"), library);
  WCHAR path[MAX_PATH + 1] = {};
  ASSERT_GT(GetModuleFileNameW(library, path, MAX_PATH + 1), 0u);
  EXPECT_EQ(std::u16string(path), store.DeviceFile("talloplugin_ppc.dll"))
      << "the library's own file, not the program's";
}

TEST_F(TodayItemTest, HeightQueryReadsNoFileAndTheNextReadsBothOnce) {
  WriteOptions(200.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  AccessSince("options");
  AccessSince("traffic.dat");

  // The height: SY(20), 20 at 96 dpi, 27 at 128, 40 at 192.
  EXPECT_EQ(Query(), TRUE);
  EXPECT_EQ(static_cast<int>(listItem.cyp), ScaleY(20));
  EXPECT_EQ(AccessSince("options").opens, 0);
  EXPECT_EQ(AccessSince("traffic.dat").opens, 0);

  int drawsBefore = colourRequests;
  EXPECT_EQ(Query(), FALSE);
  EXPECT_GT(AccessSince("options").reads, 0);
  EXPECT_GT(AccessSince("traffic.dat").reads, 0);
  EXPECT_GT(colourRequests, drawsBefore) << "a reload draws the item";

  // Nothing changed: one open of each file for its time, no read, no drawing.
  drawsBefore = colourRequests;
  int watermarksBefore = watermarkRequests;
  EXPECT_EQ(Query(), FALSE);
  StoreAccess options = AccessSince("options");
  StoreAccess traffic = AccessSince("traffic.dat");
  EXPECT_EQ(options.opens, 1);
  EXPECT_EQ(traffic.opens, 1);
  EXPECT_EQ(options.reads + traffic.reads, 0);
  EXPECT_EQ(colourRequests, drawsBefore);
  EXPECT_EQ(watermarkRequests, watermarksBefore);

  // A query without a list item does nothing but answer TRUE.
  EXPECT_EQ(SendMessageW(item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, 0, 0), TRUE);
}

TEST_F(TodayItemTest, ZeroAmountsBeforeAnyRead) {
  WriteOptions(200.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  Query();  // the height only: nothing is read yet
  Repaint();
  Picture shown = Shown();
  RECT text{ScaleX(28), ScaleY(3), shown.width, shown.height};
  EXPECT_TRUE(SameRegion(shown, Reference(u"日 0.00K  月 0.00K", true), text));
}

struct LineCase {
  const char* name;
  SYSTEMTIME date;
  double allowanceMB;
  bool hugePeriod;
  const char16_t* line;
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class TodayItemLine : public TodayItemTest, public testing::WithParamInterface<LineCase> {};

TEST_P(TodayItemLine, ShowsTodayThePeriodAndTheAllowance) {
  const LineCase& c = GetParam();
  WriteOptions(c.allowanceMB);
  TrafficRecord traffic = SomeTraffic();
  if (c.hugePeriod) {
    for (DWORD& day : traffic.DailyBytes) day = 0xC0000000u;  // 3 GiB a day, 93 GiB in all
  }
  WriteTraffic(traffic);
  wce::FreezeClock(c.date);
  ASSERT_TRUE(LoadItem());
  Query();
  EXPECT_EQ(Query(), FALSE);  // reads both files and draws over the watermark
  Picture shown = Shown();
  RECT text{ScaleX(28), ScaleY(3), shown.width, shown.height};
  EXPECT_TRUE(SameRegion(shown, Reference(c.line), text));
  wce::UseRealClock();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TodayItemLine,
    testing::Values(
        LineCase{"NoAllowance", Day(2007, 1, 15), 0.0, false, u"日 1.50M  月 3.50M"},
        LineCase{"Allowance", Day(2007, 1, 15), 200.0, false, u"日 1.50M  月 3.50M / 200M"},
        LineCase{"FirstOfMonth", Day(2007, 3, 1), 200.0, false, u"日 1.00K  月 3.50M / 200M"},
        LineCase{"ThirtyFirst", Day(2007, 1, 31), 0.0, false, u"日 2M  月 3.50M"},
        LineCase{"NegativeAllowance", Day(2007, 1, 15), -5.0, false, u"日 1.50M  月 3.50M"},
        LineCase{"NotANumber", Day(2007, 1, 15), std::numeric_limits<double>::quiet_NaN(), false,
                 u"日 1.50M  月 3.50M"},
        LineCase{"PeriodPast4GiB", Day(2007, 1, 15), 200.0, true, u"日 3G  月 93G / 200M"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Pixels outside the icon and the text's bounding box.
bool OutsideIconAndText(const Picture& shown, int x, int y, const RECT& icon, const RECT& text) {
  bool inIcon = x >= icon.left && x < icon.right && y >= icon.top && y < icon.bottom;
  bool inText = x >= text.left && x < text.right && y >= text.top && y < text.bottom;
  (void)shown;
  return !inIcon && !inText;
}

// The bounding box of the pixels that are not `background` right of the icon.
RECT InkBox(const Picture& shown, std::uint32_t background, int left) {
  RECT box{shown.width, shown.height, 0, 0};
  for (int y = 0; y < shown.height; ++y) {
    for (int x = left; x < shown.width; ++x) {
      if (shown.At(x, y) != background) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
    }
  }
  return box;
}

TEST_F(TodayItemTest, UnselectedLetsTheWatermarkShowAroundIconAndText) {
  WriteOptions(200.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  Query();
  Query();
  for (bool paintMode : {true, false}) {
    SCOPED_TRACE(paintMode ? "paint" : "refresh");
    if (paintMode) {
      Repaint();
    } else {
      WriteOptions(100.0);  // a change: the next query draws in refresh mode
      ASSERT_EQ(Query(), FALSE);
    }
    Picture shown = Shown();
    RECT icon{ScaleX(2), ScaleY(2), ScaleX(18), ScaleY(18)};
    RECT text = InkBox(shown, kWatermarkPixel, ScaleX(28));
    ASSERT_LT(text.left, text.right) << "the line is drawn";
    EXPECT_GE(text.left, ScaleX(28));
    int iconInk = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        if (OutsideIconAndText(shown, x, y, icon, text)) {
          ASSERT_EQ(shown.At(x, y), kWatermarkPixel) << "at (" << x << ", " << y << ")";
        } else if (x < icon.right) {
          iconInk += shown.At(x, y) != kWatermarkPixel;
        }
      }
    }
    EXPECT_GT(iconInk, 0) << "the icon is drawn";
  }
}

TEST_F(TodayItemTest, SelectedIsDrawnInTheHighlightColoursOverItsFullWidth) {
  WriteOptions(200.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  Query();
  Query();
  Select(true);
  for (bool paintMode : {true, false}) {
    SCOPED_TRACE(paintMode ? "paint" : "refresh");
    if (paintMode) {
      Repaint();
    } else {
      WriteOptions(100.0);
      ASSERT_EQ(Query(), FALSE);
    }
    Picture shown = Shown();
    std::uint32_t highlight = GetSysColor(COLOR_HIGHLIGHT);
    std::uint32_t highlightPixel =
        (GetRValue(highlight) << 16) | (GetGValue(highlight) << 8) | GetBValue(highlight);
    std::uint32_t textColour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    std::uint32_t textPixel =
        (GetRValue(textColour) << 16) | (GetGValue(textColour) << 8) | GetBValue(textColour);
    int textPixels = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        ASSERT_NE(shown.At(x, y), kWatermarkPixel) << "at (" << x << ", " << y << ")";
        textPixels += x >= ScaleX(28) && shown.At(x, y) == textPixel;
      }
      EXPECT_EQ(shown.At(shown.width - 1, y), highlightPixel) << "the right end, row " << y;
      EXPECT_EQ(shown.At(0, y), highlightPixel) << "the left end, row " << y;
    }
    EXPECT_GT(textPixels, 0) << "the line in the highlight's text colour";
  }
  Select(false);
  Repaint();
  EXPECT_EQ(Shown().At(Shown().width - 1, 0), kWatermarkPixel) << "the selection went";
}

TEST_F(TodayItemTest, UnloadAndReloadReadTheFilesAgain) {
  WriteOptions(200.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  Query();
  Query();
  EXPECT_EQ(Query(), FALSE);
  UnloadItem();
  EXPECT_EQ(GetModuleHandleW(u"talloplugin_ppc.dll"), nullptr) << "the library left the process";
  AccessSince("options");
  AccessSince("traffic.dat");

  ASSERT_TRUE(LoadItem());
  EXPECT_EQ(Query(), TRUE) << "a new item asks for its height again";
  EXPECT_EQ(Query(), FALSE);
  EXPECT_GT(AccessSince("options").reads, 0);
  EXPECT_GT(AccessSince("traffic.dat").reads, 0);
}

// Another program's reader: from the moment the item's refresh query closes `path` after taking its
// write time, it holds the file with share mode 0 for 20 ms, so that the read the same query goes
// on to make is refused (most times: the item may open the file first). It holds once.
class HoldAfterTimeQuery {
 public:
  explicit HoldAfterTimeQuery(const std::string& path) {
    notify_ = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(notify_, path.c_str(), IN_CLOSE_NOWRITE);
    holder_ = std::thread([this, path] {
      pollfd ready{notify_, POLLIN, 0};
      if (poll(&ready, 1, 2000) != 1)
        return;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      flock(fd, LOCK_EX);
      usleep(20000);
      close(fd);
    });
  }
  ~HoldAfterTimeQuery() {
    holder_.join();
    close(notify_);
  }

 private:
  int notify_ = -1;
  std::thread holder_;
};

// A refused read must not leave the item on its older copy: the next query reads the file again,
// although its write time has not moved since.
TEST_F(TodayItemTest, AReadRefusedAfterTheTimeQueryIsRetriedByTheNextQuery) {
  wce::FreezeClock(Day(2007, 1, 15));
  WriteOptions(0.0);
  TrafficRecord traffic{};
  InitTrafficRecord(traffic);
  WriteTraffic(traffic);
  ASSERT_TRUE(LoadItem());
  Query();
  Query();
  // The holder wins its race in a few rounds out of a hundred on a quiet machine: the rounds go on
  // until three reloads found the file held, the case this test is about.
  int refused = 0;
  for (DWORD kib = 1; kib <= 400 && refused < 3; ++kib) {
    traffic.DailyBytes[14] = kib * 1024;
    WriteTraffic(traffic);
    AccessSince("traffic.dat");
    {
      HoldAfterTimeQuery hold(store.File("traffic.dat"));
      Query();
    }
    refused += AccessSince("traffic.dat").reads == 0;
    Query();  // nothing held, nothing changed since the last query took the time
    Picture shown = Shown();
    RECT text{ScaleX(28), ScaleY(3), shown.width, shown.height};
    std::string number = std::to_string(kib) + ".00K";
    std::u16string amount(number.begin(), number.end());
    std::u16string line = u"日 " + amount + u"  月 " + amount;
    ASSERT_TRUE(SameRegion(shown, Reference(line.c_str()), text)) << "after " << kib << " KiB";
  }
  wce::UseRealClock();
  // On a machine too busy for the holder to win even once, the rounds showed nothing either way.
  if (refused == 0)
    GTEST_SKIP() << "the holder never came between the time query and the read";
}

LRESULT CALLBACK Leftover(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(TodayItemTest, ALeftoverClassDoesNotStopTheItem) {
  WNDCLASSW leftover{};
  leftover.lpfnWndProc = Leftover;
  leftover.lpszClassName = u"TalloPlugin_PPC";
  ASSERT_NE(RegisterClassW(&leftover), 0);
  WriteOptions(0.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  EXPECT_EQ(Query(), TRUE);
  EXPECT_EQ(static_cast<int>(listItem.cyp), ScaleY(20)) << "the item's own window procedure";
}

TEST_F(TodayItemTest, TapAndActionStartTheViewerFromTheLibrarysDirectory) {
  // A stand-in viewer that notes the path it was started by and its arguments.
  std::string viewer = store.File("tallo");
  testing_support::WriteWholeFile(viewer,
                                  "#!/bin/sh\necho \"$0 $#\" >> \"$(dirname \"$0\")/started\"\n");
  ASSERT_EQ(::chmod(viewer.c_str(), 0755), 0);
  WriteOptions(0.0);
  WriteTraffic(SomeTraffic());
  ASSERT_TRUE(LoadItem());
  Query();

  SendMessageW(item, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(store.File("started")).size() > 0; }, 20000));
  Select(true);
  SendMessageW(item, WM_TODAYCUSTOM_ACTION, VK_RETURN, 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadWholeFile(store.File("started")) == viewer + " 0\n" + viewer + " 0\n"; },
      20000))
      << ReadWholeFile(store.File("started"));
}

// Beside a library in a directory too long for its paths ("\talloplugin_ppc.dll" past MAX_PATH)
// the item would never show a count: it refuses to start and says why on standard error. 240
// characters still hold it.
TEST_F(TodayItemTest, ADirectoryTooLongForItsPathsIsRefusedAndSaid) {
  for (std::size_t length : {240u, 241u}) {
    SCOPED_TRACE(length);
    std::string directory = store.File(std::string(length - store.path().size() - 1, 'i'));
    ASSERT_EQ(directory.size(), length);
    std::filesystem::create_directories(directory);
    std::filesystem::copy_file(TALLOPLUGIN_PATH, directory + "/talloplugin_ppc.dll");
    testing::internal::CaptureStderr();
    bool made = LoadItem(directory);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(made, length == 240) << said;
    EXPECT_EQ(said.find("talloplugin_ppc.dll: the installation's directory is too long") !=
                  std::string::npos,
              length == 241)
        << said;
    UnloadItem();
  }
}

}  // namespace
