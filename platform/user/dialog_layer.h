// What the dialog manager shares with the controls and the shell (SHInitDialog). Not part of the
// device's interface.
#pragma once

#include "platform/user/layer.h"

namespace wce::user {

// The dialog manager gives a static control the icon it loaded for the control's template item:
// lParam is the HICON. The control then owns it and destroys it with itself, unless a program
// takes it back by replacing it (STM_SETIMAGE hands the previous image to its caller). A value in
// the range of the system's own messages, which no program sends.
constexpr UINT WM_LAYER_OWNED_ICON = 0x03F1;

// True for a window that the dialog manager created as a dialog.
bool IsDialog(HWND window);
// A full-screen dialog (SHInitDialog) fills the work area above the soft-key band and follows the
// screen when it turns.
void SetDialogFullScreen(HWND dialog, bool fullScreen);
// The work-area rectangle that a full-screen dialog takes.
RECT FullScreenDialogRect();

}  // namespace wce::user

namespace wce::user::controls {

// Registers "Static", "Button", "Edit", "ListBox" and "ComboBox" once per process.
void RegisterControlClasses();
// The class name of a template's predefined atom (0x0080..0x0085); null for others.
const char16_t* ClassOfAtom(WORD atom);

}  // namespace wce::user::controls
