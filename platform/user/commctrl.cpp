/*
 * Gives programs an InitCommonControls to call; the call does nothing.
 */
#include "platform/commctrl.h"

void InitCommonControls() {}
