// The window manager's close of a window: kept apart because Xlib's macros
// (None, Bool, Status) clash with C++ names elsewhere.
#pragma once

#include <gtk/gtk.h>

namespace gtk_tests {

// Sends WM_DELETE_WINDOW to the realised `window` over an X connection of
// its own, as a window manager does when the user closes it; false when
// the display cannot be opened.
bool send_wm_delete(GtkWindow* window);

}  // namespace gtk_tests
