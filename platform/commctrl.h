// The common controls library: what the programs call of it.
#pragma once

// Readies the common control classes for the process. The layer's controls are always ready, so
// this has nothing to do; it stays for the programs that call it before creating any.
void InitCommonControls();
