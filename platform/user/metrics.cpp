// System sizes, which follow the screen's resolution.
#include "platform/user/layer.h"

// Each call reads the current screen profile or scales a base size, so answers change with the
// screen and nothing is cached here.
int GetSystemMetrics(int index) {
  const wce::ScreenProfile& screen = wce::CurrentScreen();
  switch (index) {
    case SM_CXSCREEN:
      return screen.width;
    case SM_CYSCREEN:
      return screen.height;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
      return wce::user::ScrollBarWidth();
    case SM_CYCAPTION:
      return wce::TitleBandHeight();
    case SM_CXICON:
    case SM_CYICON:
      return wce::ScaleToDpi(32);
    case SM_CXSMICON:
    case SM_CYSMICON:
      return wce::ScaleToDpi(16);
    default:
      return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT /*uiParam*/, LPVOID pvParam, UINT /*winIni*/) {
  // Without the right action and a non-null buffer, nothing is written and the caller gets FALSE
  // with ERROR_INVALID_PARAMETER.
  if (action == SPI_GETWORKAREA && pvParam != nullptr) {
    *static_cast<RECT*>(pvParam) = wce::ScreenWorkArea();
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
