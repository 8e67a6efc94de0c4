// Drawing: device contexts, bitmaps, brushes, pens, fonts, text, blits and icons, declared from
// what the programs and the window part of the layer call, implemented on Linux in platform/gdi/.
//
// Every surface holds 32-bit pixels; there is no palette and no monochrome bitmap. Text is laid out
// by Pango with a private font configuration, so that the same text gives the same pixels on every
// run and on every machine that has the project's fonts installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"
#include "platform/windef.h"

// ---- structures ------------------------------------------------------------------------------

constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight;  // < 0: character (em) height in pixels; > 0: cell height; 0: the default size
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92);

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
static_assert(sizeof(TEXTMETRICW) == 60);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // always null: the pixels are reached through a device context only
};

// ---- constants -------------------------------------------------------------------------------

// GetStockObject
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;

// CreatePen
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_NULL = 5;

// SetBkMode
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// GetDeviceCaps
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// Raster operations; BitBlt and StretchBlt know these four.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Font weights
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// DrawTextW
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_EXPANDTABS = 0x40;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;

// DrawIconEx
constexpr UINT DI_MASK = 0x1;
constexpr UINT DI_IMAGE = 0x2;
constexpr UINT DI_NORMAL = 0x3;

// GetSysColor
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;

// GetDateFormatW
using LCID = DWORD;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD DATE_LONGDATE = 0x2;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// ---- device contexts and objects -------------------------------------------------------------

// A memory device context; with a null `dc` it is compatible with the screen. It starts with a 1x1
// bitmap selected, the default black pen, white brush and system font.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Always 32 bits per pixel, whatever `dc` holds, and cleared to black. Fails (null) for a size
// that is not positive or larger than 16384 on a side.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* logFont);
// Stock objects are never deleted; deleting one succeeds and does nothing.
HGDIOBJ GetStockObject(int object);
// Bitmaps only into memory device contexts, and into one at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// An object still selected into a device context is released when it is deselected or its device
// context is deleted; its handle is invalid at once.
BOOL DeleteObject(HGDIOBJ object);
// A font gives its LOGFONTW, a bitmap its BITMAP. With a null buffer: the size needed.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);

int GetDeviceCaps(HDC dc, int index);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);

// ---- drawing ---------------------------------------------------------------------------------

// `brush` may also be a system colour index plus one, as window classes give it.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The outline in the selected pen along the inside of [left, right) x [top, bottom), the inside in
// the selected brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop);
// Nearest pixel. Destination pixels whose source lies outside the source's bitmap are left alone.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, DWORD rop);
// `source` is a device context or a bitmap. Pixels of the transparent colour are not copied.
BOOL TransparentImage(HDC dest, LONG x, LONG y, LONG width, LONG height, HANDLE source,
                      LONG sourceX, LONG sourceY, LONG sourceWidth, LONG sourceHeight,
                      COLORREF transparent);
// A width or height of 0 takes the icon's own. The step and brush are accepted and ignored.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                HBRUSH flickerFreeBrush, UINT flags);
BOOL DestroyIcon(HICON icon);

// ---- text ------------------------------------------------------------------------------------

// Lines are laid out at the font's cell height (OS/2 usWinAscent + usWinDescent of its face).
// Returns the height of the text; a length of -1 means terminated text.
int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);

// ---- system colours and dates ----------------------------------------------------------------

COLORREF GetSysColor(int index);
// A brush of the system colour, owned by the system like a stock object.
HBRUSH GetSysColorBrush(int index);

// With a picture: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g gg and 'quoted text'; English names.
// Without one: DATE_SHORTDATE "M/d/yyyy" or DATE_LONGDATE "dddd, MMMM d, yyyy". A null date is
// today. Returns the units written with the terminator, or with `size` 0 the units needed.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer,
                   int size);

// ---- the layer's own helpers (not part of the device's interface) ---------------------------
namespace wce {

// An icon from 32-bit pixels 0xAARRGGBB (straight alpha), rows top to bottom. Null on bad sizes.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* argb);
// An icon from one image of an .ico file or RT_ICON resource: BITMAPINFOHEADER with the doubled
// height, palette, colour rows and AND-mask rows (1, 4, 8, 24 or 32 bits), or a PNG image.
// Null when the bytes are malformed or truncated.
HICON CreateIconFromIcoEntry(const BYTE* dib, DWORD size);
// A bitmap from a DIB (RT_BITMAP resource: header, palette, rows) or a whole .bmp file.
HBITMAP CreateBitmapFromDib(const BYTE* dib, DWORD size);
// The icon's size; false for a handle that is no live icon.
bool GetIconSize(HICON icon, int* width, int* height);
// Fonts made and not yet deleted (stock fonts left out): tests see a font handle left behind.
std::size_t LiveFontCount();

}  // namespace wce
