/*
 * Sends a window manager's close request to a GTK window over an Xlib connection opened just for
 * this call. The request is a ClientMessage of type WM_PROTOCOLS whose first data word names
 * WM_DELETE_WINDOW.
 */
#include "x11_close.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace gtk_tests {

bool send_wm_delete(GtkWindow* window) {
  const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // XCloseDisplay flushes the queued request, so the message is on its way to the server before
  // the function returns true.
  XSendEvent(display, xid, False, NoEventMask, &event);
  XCloseDisplay(display);
  return true;
}

}  // namespace gtk_tests
