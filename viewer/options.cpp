// The Options dialog: the phone-book entries to watch, the billing day and the monthly allowance,
// stored in `options` on OK, with `traffic.dat` brought in line under the store lock.
#include <cmath>

#include "core/billing.h"
#include "core/display.h"
#include "core/probe.h"
#include "platform/shell.h"
#include "platform/strsafe.h"
#include "viewer/viewer.h"

HFONT OptionsLabelFont = nullptr;

namespace {

constexpr UINT kOptionsMenuBarId = 104;
constexpr UINT kOptionsTitleId = 40028;
constexpr int kPhoneBookSlots = 64;
constexpr int kAllowanceUnits = 50;
constexpr int kAllowanceLimit = 10;
constexpr int kLabelSize = -12;
constexpr int kColumnWidth = 200;
constexpr UINT kTickedImage = 2;
constexpr UINT kUntickedImage = 1;
constexpr WCHAR kNotSavedText[] =
    u"The settings could not be saved: another program is using the settings file. "
    u"Please try again.";

BOOL EndQuietly(HWND dialog) {
  EndDialog(dialog, 0);
  return FALSE;
}

// Inserts one entry at `at`; its new index, or -1.
int InsertEntry(HWND list, int at, WCHAR* name) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = at;
  item.pszText = name;
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool FillConnectionList(HWND list) {
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
               LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  WCHAR heading[1] = {0};
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = ScaleX(kColumnWidth);
  column.pszText = heading;
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);

  // Whether the phone book could be read is not looked at: without it the list holds only the
  // watched names, added below.
  WCHAR names[kPhoneBookSlots][kNameUnits] = {};
  ListPhoneBookEntries(names, kPhoneBookSlots);
  for (auto& name : names) {
    if (SlotIsEmpty(name))
      continue;
    // Every entry goes to the top: the list shows the phone book reversed.
    if (InsertEntry(list, 0, name) == -1)
      return false;
  }

  for (const auto& stored : Viewer.Options.ConnectionName) {
    if (SlotIsEmpty(stored))
      continue;
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    int found = -1;
    for (int index = 0; index < count && found < 0; ++index) {
      WCHAR text[kNameUnits] = {};
      LVITEMW item{};
      item.pszText = text;
      item.cchTextMax = kNameUnits;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&item));
      if (SlotText(text) == SlotText(stored))
        found = index;
    }
    if (found < 0) {
      // A watched name that the phone book does not list at this moment stays in the list, after
      // the phone book, ticked. Here the phone book is the machine's interfaces, and a ppp or wwan
      // interface exists only while its link is up (a phone book that cannot be read lists
      // nothing at all): dropping the name would make an OK that changed only the allowance
      // quietly stop counting a connection that is merely down. Unticking it still stops it.
      WCHAR name[kNameUnits] = {};
      CopySlotText(name, stored);
      found = InsertEntry(list, count, name);
      if (found == -1)
        return false;
    }
    LVITEMW state{};
    state.state = INDEXTOSTATEIMAGEMASK(kTickedImage);
    state.stateMask = LVIS_STATEIMAGEMASK;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(found),
                 reinterpret_cast<LPARAM>(&state));
  }
  return true;
}

void FillBillingDays(HWND box) {
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (int day = 1; day <= kDaysInRecord; ++day) {
    WCHAR text[8];
    StringCchPrintfW(text, 8, u"%i", day);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  // A day outside 1..31 (0 before the user chose one, or a damaged file) selects the day "1", so
  // that the box always holds a day and OK never stores none.
  DWORD day = Viewer.Options.BillingDay;
  WPARAM index = day >= 1 && day <= kDaysInRecord ? day - 1 : 0;
  SendMessageW(box, CB_SETCURSEL, index, 0);
}

// The allowance as the dialog shows and stores it: two decimals. A value that is not a finite
// number ("nan", "inf", "1e400" all convert to one), or whose two-decimal text would not fit the
// 49 characters of the field's buffer ("9e99" is finite but 100 digits long), is taken as 0.0, no
// allowance: no such value can be a monthly allowance in megabytes, and the field then shows the
// 0.00 that is stored instead of a cut-off number.
bool FormatAllowance(double value, WCHAR (&text)[kAllowanceUnits]) {
  if (std::isfinite(value) && SUCCEEDED(StringCchPrintfW(text, kAllowanceUnits, u"%.2f", value))) {
    return true;
  }
  StringCchPrintfW(text, kAllowanceUnits, u"%.2f", 0.0);
  return false;
}

void ShowAllowance(HWND dialog) {
  SendDlgItemMessageW(dialog, kOptionsAllowanceId, EM_LIMITTEXT, kAllowanceLimit, 0);
  WCHAR text[kAllowanceUnits];
  FormatAllowance(Viewer.Options.MonthlyAllowanceMB, text);
  SetDlgItemTextW(dialog, kOptionsAllowanceId, text);
}

// Reads the allowance field, rounds it to two decimals through its text, shows that text and
// returns what it shows.
double TakeAllowance(HWND dialog) {
  WCHAR text[kAllowanceUnits] = {};
  GetDlgItemTextW(dialog, kOptionsAllowanceId, text, kAllowanceUnits);
  double typed = wcstod(text, nullptr);
  WCHAR shown[kAllowanceUnits];
  FormatAllowance(typed, shown);
  SetDlgItemTextW(dialog, kOptionsAllowanceId, shown);
  WCHAR readBack[kAllowanceUnits] = {};
  GetDlgItemTextW(dialog, kOptionsAllowanceId, readBack, kAllowanceUnits);
  double value = wcstod(readBack, nullptr);
  return std::isfinite(value) ? value : 0.0;
}

}  // namespace

// What OK changes in `traffic.dat`: the slots cleared for the monitor to look at afresh, and with
// a new billing day a new period; Reset applies it with a new period always.

void ApplyToTraffic(TrafficRecord& traffic, bool newPeriod) {
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    traffic.ConnectionState[slot] = Disconnected;
    SetSlotText(traffic.IpAddress[slot], u"");
  }
  if (newPeriod) {
    StartNewBillingPeriod(traffic, Viewer.Options.BillingDay);
    traffic.LastMonthBytes = 0;
  }
}

BOOL InitOptionsDialog(HWND dialog) {
  if (!BeginFullScreenDialog(dialog, kOptionsMenuBarId, kOptionsTitleId))
    return FALSE;

  OptionsLabelFont = CreateScaledFont(kLabelSize, kBold);
  for (int label : {kOptionsConnectionsLabelId, kOptionsBillingLabelId, kOptionsAllowanceLabelId}) {
    SendDlgItemMessageW(dialog, label, WM_SETFONT, reinterpret_cast<WPARAM>(OptionsLabelFont),
                        TRUE);
  }

  HWND list = GetDlgItem(dialog, kOptionsListId);
  if (list == nullptr || !FillConnectionList(list))
    return EndQuietly(dialog);

  HWND days = GetDlgItem(dialog, kOptionsBillingDayId);
  if (days == nullptr)
    return EndQuietly(dialog);
  FillBillingDays(days);

  ShowAllowance(dialog);

  SetFocus(days);
  return TRUE;
}

void SaveOptionsDialog(HWND dialog) {
  // The dialog's choices are gathered in a copy and take the viewer's place only once stored: after
  // a failed save the viewer goes on with what is stored, so that OK tried again compares its day
  // with the stored one (and starts the new period), and the view and a Reset meanwhile use the
  // stored names and day.
  OptionsRecord options = Viewer.Options;
  for (auto& name : options.ConnectionName) SetSlotText(name, u"");

  // Every ticked entry (any state image but "unticked") in list order, at most ten.
  HWND list = GetDlgItem(dialog, kOptionsListId);
  int taken = 0;
  int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int index = 0; index < count && taken < kConnectionSlots; ++index) {
    UINT state = static_cast<UINT>(
        SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_STATEIMAGEMASK));
    if ((state >> 12) == kUntickedImage)
      continue;
    LVITEMW item{};
    item.pszText = options.ConnectionName[taken];
    item.cchTextMax = kNameUnits;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
    ++taken;
  }

  LRESULT selected = SendDlgItemMessageW(dialog, kOptionsBillingDayId, CB_GETCURSEL, 0, 0);
  DWORD day = selected >= 0 && selected < kDaysInRecord ? static_cast<DWORD>(selected) + 1 : 1;
  bool newPeriod = day != options.BillingDay;
  options.BillingDay = day;

  options.MonthlyAllowanceMB = TakeAllowance(dialog);

  HANDLE lock = AcquireStoreLock(Viewer.OptionsPath, GENERIC_WRITE, OPEN_ALWAYS, kStoreAttempts);
  // A `traffic.dat` that could not be read under the lock cannot be brought up to date, and writing
  // the older copy over it would lose the monitor's bytes: then nothing is stored, as when the lock
  // itself was refused. A missing file has nothing to lose and is created.
  TrafficRecord fresh{};
  bool current = false;
  if (lock != INVALID_HANDLE_VALUE) {
    current = ReadTrafficUnderLock(fresh);
    if (!current) {
      CloseHandle(lock);
    }
  }
  if (!current) {
    // Nothing was stored and the viewer's copies stay as they were; the user hears so rather than
    // believing the settings saved, and tries again with the dialog.
    MessageBoxW(dialog, kNotSavedText, Viewer.Title, MB_OK | MB_ICONERROR);
  } else {
    Viewer.Options = options;
    ApplyToTraffic(fresh, newPeriod);
    Viewer.Traffic = fresh;
    DWORD written = 0;
    WriteFile(lock, &options, sizeof options, &written, nullptr);
    WriteTrafficFile(Viewer.TrafficPath, Viewer.Traffic, kStoreAttempts);
    CloseHandle(lock);
  }

  RelayoutStatistics();
}

INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return InitOptionsDialog(dialog);
    case WM_COMMAND: {
      // The save may wait for the lock and show a message, whose loop still delivers commands: a
      // second OK or a Cancel arriving meanwhile must not start another save or end the dialog
      // under the first.
      static bool saving = false;
      if (saving) {
        SetWindowLongW(dialog, DWL_MSGRESULT, 0);
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK) {
        saving = true;
        SaveOptionsDialog(dialog);
        saving = false;
        EndDialog(dialog, 0);
      } else if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
      }
      SetWindowLongW(dialog, DWL_MSGRESULT, 0);
      return TRUE;
    }
    case WM_DESTROY:
      DeleteObject(OptionsLabelFont);
      OptionsLabelFont = nullptr;
      SetWindowLongW(dialog, DWL_MSGRESULT, 0);
      return TRUE;
    default:
      return FALSE;
  }
}
