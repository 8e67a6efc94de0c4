// What the controls share: their fonts, colours and a device context for painting.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/gdi.h"
#include "platform/user/dialog_layer.h"

namespace wce::user::controls {

// Colours of the device's controls.
constexpr COLORREF kWindowColor = RGB(255, 255, 255);
constexpr COLORREF kTextColor = RGB(0, 0, 0);
constexpr COLORREF kFrameColor = RGB(0, 0, 0);
constexpr COLORREF kGrayFrame = RGB(128, 128, 128);
constexpr COLORREF kHighlight = RGB(10, 36, 106);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kButtonFace = RGB(212, 208, 200);
constexpr COLORREF kDisabledText = RGB(128, 128, 128);

// The font a control draws with: what WM_SETFONT gave it, else Tahoma of 8 points for the screen.
HFONT ControlFont(HFONT set);

// Per-window state of one kind of control, made on WM_CREATE and dropped on WM_DESTROY.
template <typename State>
class StateMap {
 public:
  State* Find(HWND window) {
    auto found = states_.find(window);
    return found == states_.end() ? nullptr : found->second.get();
  }
  State& Make(HWND window) {
    auto& slot = states_[window];
    slot = std::make_unique<State>();
    return *slot;
  }
  void Drop(HWND window) { states_.erase(window); }

 private:
  std::map<HWND, std::unique_ptr<State>> states_;
};

void FillColor(HDC dc, const RECT& rect, COLORREF color);
void FrameColor(HDC dc, const RECT& rect, COLORREF color);
// The text's height in the font (tmHeight) and its width.
int FontHeight(HFONT font);
int TextWidth(HFONT font, std::u16string_view text);
// One line of text, vertically centred in `rect`, clipped to it.
void DrawLine(HDC dc, HFONT font, std::u16string_view text, RECT rect, COLORREF color, UINT align);
// A small downward triangle centred in `rect`.
void DrawDownArrow(HDC dc, const RECT& rect, COLORREF color);
// WM_SETFONT and WM_GETFONT as every control answers them: keeps the font in `font` (and repaints
// when lParam asks for it), or gives it back. True when `message` was one of the two.
bool HandleFontMessage(HWND window, HFONT& font, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result);
// The control's WM_COMMAND notification to its parent.
void Notify(HWND control, WORD code);
// Appends to the description that `wcectl list` shows (WM_LAYER_DESCRIBE's lParam).
void Describe(LPARAM target, const std::string& text);
std::string Quoted(std::u16string_view text);

LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DroppedListProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace wce::user::controls
