// Bringing the frame to the front after a relaunch: an _NET_ACTIVE_WINDOW request to the
// window manager, sent as a pager would (source 2), which focus-stealing prevention lets
// through. A frame not yet mapped sends it once it is.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/toplevel.h>
#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "harnwick/ui.hpp"

namespace harnwick {
namespace {

void request_activation(GtkWidget* widget) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    GdkDisplay* display = gdk_window_get_display(window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.display = x;
    ev.xclient.window = GDK_WINDOW_XID(window);
    ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: the user asked for it
    ev.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(window));
    ev.xclient.data.l[2] = 0;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(x);
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_mapped), nullptr);
    request_activation(widget);
    return FALSE;
}

}  // namespace

bool bring_to_front(wxWindow* frame) {
    if (!frame) return false;
    wxWindow* top = wxGetTopLevelParent(frame);
    GtkWidget* widget = top ? top->GetHandle() : nullptr;
    if (!widget) return false;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        if (GTK_IS_WINDOW(widget)) gtk_window_present(GTK_WINDOW(widget));
        return false;
    }
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && gdk_window_is_viewable(window)) request_activation(widget);
    else g_signal_connect(widget, "map-event", G_CALLBACK(on_mapped), nullptr);
    return true;
}

}  // namespace harnwick
