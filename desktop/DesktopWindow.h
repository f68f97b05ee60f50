// Window-manager hints that Qt has no API for: keep a window out of the taskbar and pager.
#pragma once

class QWindow;

// Asks the window manager (X11, EWMH) to list the window in no taskbar and no pager. Call it
// once the native window exists (before showing it) and again once it is shown. Does nothing
// where the desktop is not X11.
void SetSkipTaskbar(QWindow* pWindow);

// Whether the X display that DISPLAY names accepts a connection (opened and closed again).
[[nodiscard]] bool CanOpenXDisplay();

// True when the window manager has both skip states for the window (for tests).
[[nodiscard]] bool HasSkipTaskbar(QWindow* pWindow);
