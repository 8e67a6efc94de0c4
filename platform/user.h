// Windows, messages, timers, scroll bars, message boxes and resources, declared from what the
// programs call and implemented in platform/user/ over the screen of platform/display/.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/windef.h"

// ---- window procedures, classes and windows -------------------------------------------------

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, std::uintptr_t, DWORD);
using ATOM = WORD;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Classes are kept per name (case-insensitive) and instance. A second registration of a name
// fails with ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// A top-level window with CW_USEDEFAULT for x gets the work area (the whole screen below the title
// band, the menu bar's band included: a program with a menu bar moves its window above it). A child
// with CW_USEDEFAULT for x or y is placed at 0. WM_CREATE answered with -1 fails the creation.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
inline HWND CreateWindowW(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                          LPVOID param) {
  return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menu,
                         instance, param);
}
// Sends WM_DESTROY to the window and then its children, and destroys its owned windows first.
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
HWND GetParent(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
// A child's identifier: the menu argument it was created with.
int GetDlgCtrlID(HWND window);

// SW_* values are declared with WinMain in platform/kernel.h.
BOOL ShowWindow(HWND window, int showCommand);
BOOL UpdateWindow(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Window rectangles are in screen pixels, client rectangles start at (0,0) and leave out the
// vertical scroll bar while it shows.
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int maxCount);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);

// Searches this process's top-level windows, then those of the user's other programs through
// their control sockets. Either argument may be null to match any.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// The handle OR 1 brings forward the window's most recently active owned window (an open dialog
// or message box) instead of the window itself. Works for windows of other processes.
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();

// ---- painting --------------------------------------------------------------------------------

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// The device context draws into the window's client area, clipped to the part to be painted.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// GetDC(nullptr) is the whole screen at the profile's resolution.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// ---- messages --------------------------------------------------------------------------------

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_USER = 0x0400;
constexpr WORD BN_CLICKED = 0;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM MK_LBUTTON = 0x0001;
// wParam of WM_SETTINGCHANGE when the screen was reset, for example rotated.
constexpr WPARAM SETTINGCHANGE_RESET = 0x3002;

constexpr WORD LOWORD(std::uintptr_t v) {
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
// Client coordinates of the mouse messages, signed.
constexpr int GET_X_LPARAM(LPARAM v) {
  return static_cast<short>(LOWORD(static_cast<std::uintptr_t>(v)));
}
constexpr int GET_Y_LPARAM(LPARAM v) {
  return static_cast<short>(HIWORD(static_cast<std::uintptr_t>(v)));
}

// Virtual keys of the device's hardware keys.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;

// Calls the window procedure at once (windows of this process only).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queued behind every message posted before it; delivered by GetMessageW in order.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Order of delivery: posted messages and input, then WM_QUIT once the queue is empty, then
// WM_PAINT for windows with something to paint, then WM_TIMER. Waits without spinning for input,
// control requests and the next timer. Returns 0 for WM_QUIT, -1 for a bad argument.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Key strokes arrive as WM_KEYDOWN and WM_KEYUP only: the device's keys make no characters.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);

// ---- timers ----------------------------------------------------------------------------------

// Timers run on the program's clock (GetTickCount): a test clock that runs faster speeds them up.
// A due timer is delivered once however many periods passed, as the device does.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapse, TIMERPROC timerFunc);
BOOL KillTimer(HWND window, std::uintptr_t id);

// ---- scroll bars -----------------------------------------------------------------------------

struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
static_assert(sizeof(SCROLLINFO) == 28);

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
constexpr UINT SIF_TRACKPOS = 0x0010;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_ENDSCROLL = 8;

// The vertical scroll bar of a WS_VSCROLL window shows while the range exceeds the page
// (nMax - nMin + 1 > nPage) and hides otherwise; showing or hiding it changes the client width.
// Taps on it send WM_VSCROLL: the arrows SB_LINEUP/SB_LINEDOWN, the track SB_PAGEUP/SB_PAGEDOWN,
// dragging the thumb SB_THUMBTRACK and, on release, SB_THUMBPOSITION and SB_ENDSCROLL.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int SetScrollPos(HWND window, int bar, int pos, BOOL redraw);

// ---- system values ---------------------------------------------------------------------------

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
// Sizes follow the screen's resolution: a scroll bar is 13 pixels wide at 96 dpi, 26 at 192.
int GetSystemMetrics(int index);

constexpr UINT SPI_GETWORKAREA = 48;
// SPI_GETWORKAREA: the screen below the title band, the menu bar's band included.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni);

// ---- message boxes ---------------------------------------------------------------------------

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Modal: the owner is disabled and the box runs its own message loop (the owner's timers and
// paints go on) until a button is tapped. Enter answers with the first button (OK, Yes), Escape
// with the last (OK, Cancel, No). Its buttons are child windows of class "MessageBoxButton" titled
// "OK", "Yes", "No", which
// `wcectl list` shows. A WM_QUIT arriving meanwhile ends the box with the last button's answer and
// is posted again for the caller's loop.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---- dialogs ---------------------------------------------------------------------------------

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// The template as the resource compiler writes it (DIALOG): this fixed part, then the menu, class
// and title fields (0x0000 none, 0xFFFF and a number, or terminated UTF-16 text), with DS_SETFONT
// the point size and face name, then each control on a 4-byte boundary: DLGITEMTEMPLATE, class
// (0xFFFF and an atom, or a name), title, and a count of creation-data bytes with the data.
#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18);
static_assert(sizeof(DLGITEMTEMPLATE) == 18);
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

constexpr DWORD DS_ABSALIGN = 0x01;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;

constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_F4 = 0x73;

// What a control asks of the dialog's keyboard handling (WM_GETDLGCODE).
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;

// SetWindowLongW / GetWindowLongW. DWL_* apply to dialogs.
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int DWL_MSGRESULT = 0;
constexpr int DWL_DLGPROC = 4;
// GWL_STYLE and GWL_EXSTYLE read and change the window's styles; GWL_ID its identifier. For a
// dialog, DWL_MSGRESULT is what a dialog procedure that answers TRUE makes the message's result.
// GWL_WNDPROC and DWL_DLGPROC are not supported here (0, ERROR_INVALID_INDEX): procedures are
// 64-bit addresses that a LONG does not hold; nor is any other index.
LONG SetWindowLongW(HWND window, int index, LONG value);
LONG GetWindowLongW(HWND window, int index);

// Runs a modal dialog: creates it from the template (the controls' positions in dialog units of
// the template's font), sends WM_SETFONT to each control and WM_INITDIALOG (lParam = `param`) to
// the dialog, shows it, disables the owner (and the owner's soft-key bar) and runs a message loop
// until EndDialog. Returns EndDialog's result, or -1 when the template is malformed or a control's
// class is unknown. A WM_QUIT arriving meanwhile ends the dialog with IDCANCEL and is posted again
// for the caller's loop. A template inside a module's resources is never read past the resource's
// end; one that a program built in memory is trusted up to its stated counts, as on the device.
// A template that names a window class of its own gets a window of that class, whose procedure
// then receives the dialog's messages itself (there is no DefDlgProcW to pass them on to).
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC dialogProc, LPARAM param);
// The same from the RT_DIALOG resource `name` of `instance`; -1 when it cannot be found.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC dialogProc,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// Dialog units to pixels by the dialog font's base units: x * averageWidth / 4, y * height / 8,
// where averageWidth is the extent of "A".."Z" and "a".."z" divided by 52, rounded, and height
// the font's tmHeight.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The next (or previous) control with WS_TABSTOP that is visible and enabled, wrapping around.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// The keyboard handling of dialogs, which the modal loop applies to every message: Tab and
// Shift+Tab move between WS_TABSTOP controls; Up and Down do so too unless the focused control
// wants arrows (WM_GETDLGCODE); Escape sends IDCANCEL. Enter is left to the focused control (a
// combo box opens with it): the device's dialogs end with their "ok" button and soft keys.
BOOL IsDialogMessageW(HWND dialog, MSG* message);

// ---- window positions ------------------------------------------------------------------------

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
struct HDWP__;
using HDWP = HDWP__*;
// The z-order argument is accepted and ignored (as with SWP_NOZORDER).
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Collects positions and applies them together in EndDeferWindowPos. DeferWindowPos returns the
// handle to use next; with a bad window it frees the collection and returns null.
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP positions, HWND window, HWND insertAfter, int x, int y, int cx, int cy,
                    UINT flags);
BOOL EndDeferWindowPos(HDWP positions);

// ---- controls --------------------------------------------------------------------------------
// Classes "Static", "Button", "Edit", "ListBox" and "ComboBox" (also reached by the template
// atoms 0x0082, 0x0080, 0x0081, 0x0083 and 0x0085), drawn as on the device and scaled with the
// screen. Each draws its text in the font that WM_SETFONT gave it.

constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
constexpr DWORD SS_BITMAP = 0x000E;
constexpr DWORD SS_TYPEMASK = 0x001F;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr DWORD SS_NOTIFY = 0x0100;
constexpr DWORD SS_CENTERIMAGE = 0x0200;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;

constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr UINT BM_CLICK = 0x00F5;

constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETLIMITTEXT = 0x00C5;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD EN_MAXTEXT = 0x0501;

constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr LRESULT LB_ERR = -1;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr WORD LBN_SELCHANGE = 1;

constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr LRESULT CB_ERR = -1;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;

// ---- resources -------------------------------------------------------------------------------

inline LPWSTR MAKEINTRESOURCEW(std::uintptr_t id) {
  return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_DEFAULTSIZE = 0x0040;

// A module handle is any address inside the module (its base address is the usual one); null is
// the program. Resources of a module are those compiled from its .rc by wce_add_resources.
// Names and types are numbers (MAKEINTRESOURCEW) or strings, compared without regard to case.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies at most maxCount - 1 units and a terminator; returns the units copied (0: no such
// string). With maxCount 0, `buffer` receives a pointer to the read-only, unterminated text.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount);
// LoadIconW takes the group's image nearest SM_CXICON in width, LoadImageW the one nearest the
// asked width (0: SM_CXICON); the icon keeps that image's own size (DrawIconEx scales it).
// DestroyIcon is the drawing library's (platform/gdi.h).
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

namespace wce {

// Called by the code that wce_add_resources generates, before any other constructor of the
// module runs: `anchor` is an address inside the module, `res` the bytes of its .res file.
void RegisterModuleResources(const void* anchor, const unsigned char* res, std::size_t size);
// Called when the module leaves the process (a library's FreeLibrary), after its DllMain: its
// resources go with it, so that a library loaded again, perhaps at the same address, finds its own.
void ForgetModuleResources(const void* anchor);

}  // namespace wce
