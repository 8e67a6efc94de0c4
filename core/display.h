// Byte-count text, the screen's resolution, sizes scaled from 96 dpi, and text in scaled fonts:
// what the viewer and the Today item share for drawing.
#pragma once

#include <cstdint>

#include "platform/gdi.h"

// Units that FormatByteCount may write, the terminator included. Any non-negative count needs at
// most 14 characters; a longer text (only a negative count can ask for one) is cut to fit.
constexpr int kByteCountUnits = 15;

// "0.50K", "1M", "1.50M", "4.00G": K below 2^20 bytes, M below 2^30, G above, with two decimals
// unless an M or G amount is whole. `text` must hold kByteCountUnits units.
void FormatByteCount(std::int64_t bytes, WCHAR* text);

// Takes the screen's resolution once per process; later calls do nothing.
void InitScreenResolution();
// The cached resolution; 0 before InitScreenResolution.
int ScreenDpiX();
int ScreenDpiY();

// A size designed for 96 dpi on a screen of `resolution`: (n * resolution + 48) / 96, the sign
// kept, so halves round away from zero.
int ScaleToScreen(int size, int resolution);

// A "Tahoma" font of a scaled size (negative: character height, positive: cell height) and weight.
// The caller deletes it. Needs InitScreenResolution.
HFONT CreateScaledFont(int size, LONG weight);

// Draws or measures (DT_CALCRECT) `text` in a scaled font and colour within `rect` and returns the
// text's height. Leaves the DC with its previous font and with black as its text colour.
int DrawTextInFont(HDC dc, LPCWSTR text, RECT rect, int size, LONG weight, COLORREF color,
                   UINT format);
