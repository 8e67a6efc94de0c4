// The Windows Mobile shell's services that the programs call: the soft-key menu bar and the
// screen-reset notification. Implemented in platform/shell/.
#pragma once

#include "platform/user.h"

struct SHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;
  DWORD dwFlags;
  UINT nToolBarId;
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;
  COLORREF clrBk;
};

constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
constexpr DWORD SHCMBF_HIDDEN = 0x0002;
constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;
constexpr DWORD SHCMBF_COLORBK = 0x0008;
constexpr DWORD SHCMBF_HMENU = 0x0010;

// Values of the menu-bar resource.
constexpr WORD I_IMAGENONE = 0xFFFE;
constexpr WORD NOMENU = 0xFFFF;
constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE TBSTYLE_BUTTON = 0x00;
constexpr BYTE TBSTYLE_DROPDOWN = 0x08;
constexpr BYTE TBSTYLE_AUTOSIZE = 0x10;

// The soft keys VK_TSOFT1 (left) and VK_TSOFT2 (right) are the desktop's F1 and F2.
constexpr WORD VK_TSOFT1 = 0x70;
constexpr WORD VK_TSOFT2 = 0x71;

// Creates the soft-key bar for hwndParent from the RCDATA resource nToolBarId of hInstRes: the
// menu id, the button count, then per button seven 16-bit values (image, command, state, style,
// string id of the text, 0, submenu index or NOMENU). A TBSTYLE_DROPDOWN button opens that item of
// the MENU resource of the same menu id as a popup; other buttons post WM_COMMAND with their
// command to hwndParent, as do the popup's items. The bar lies over the bottom ScaleY(26) pixels
// of the work area, in front of its parent; a window created with CW_USEDEFAULT covers that band
// too and moves itself above it. The bar follows the screen when it turns.
// cbSize may be 36, the device's size of the structure, or sizeof(SHMENUBARINFO).
// Fails (FALSE) when the resource is missing or malformed, or the parent is no window.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);

// ---- full-screen dialogs ---------------------------------------------------------------------

struct SHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
};

constexpr DWORD SHIDIM_FLAGS = 0x0001;
constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;
constexpr DWORD SHIDIF_SIZEDLG = 0x0002;
constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
constexpr DWORD SHIDIF_SIPDOWN = 0x0008;

// Sets a dialog up as the device's shell does: SHIDIF_DONEBUTTON puts an "ok" button in the title
// band, which sends WM_COMMAND IDOK to the dialog; SHIDIF_SIZEDLG and SHIDIF_SIZEDLGFULLSCREEN
// make it fill the work area above the soft-key band, also after the screen turns; SHIDIF_SIPDOWN
// lowers the input panel, which this screen does not have. Fails (FALSE) when hDlg is not a
// dialog, or dwMask lacks SHIDIM_FLAGS.
BOOL SHInitDialog(SHINITDLGINFO* info);
