// Window-manager hints that Qt has no API for: keep a window out of the taskbar and pager.
#include "desktop/DesktopWindow.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// Talks to the X server directly through xcb, on the connection Qt already holds, to set and read
// back a window's _NET_WM_STATE. Atom names are first turned into ids, each at the cost of a round
// trip; then the state is either written as a property or requested by message, depending on
// whether the window is visible. Replies are malloc'ed by xcb, so this deleter frees them with
// free().
struct CFreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

// Null without a QGuiApplication or on a platform other than X11; the callers then give up early.
// The connection stays Qt's and must not be closed here.
xcb_connection_t* Connection()
{
    auto* pX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return pX11 ? pX11->connection() : nullptr;
}

// Creates the atom when the server does not know it yet (the 0 is only_if_exists); a failed
// request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* pConnection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(pConnection, 0, uint16_t(std::char_traits<char>::length(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, CFreeDeleter> reply(
        xcb_intern_atom_reply(pConnection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

void SetSkipTaskbar(QWindow* pWindow)
{
    xcb_connection_t* pConnection = Connection();
    if (!pConnection || !pWindow)
        return;
    // winId() creates the native window if there is none yet.
    const auto window = xcb_window_t(pWindow->winId());
    const xcb_atom_t state = Atom(pConnection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = Atom(pConnection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = Atom(pConnection, "_NET_WM_STATE_SKIP_PAGER");

    if (!pWindow->isVisible()) {
        // Before mapping, the window's own property is what the window manager reads.
        const xcb_atom_t states[] = {skipTaskbar, skipPager};
        // Appending keeps states already set on the window; replacing would drop them.
        xcb_change_property(pConnection, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32,
                            2, states);
    } else {
        // Once mapped, the window manager is asked with a client message to the root window.
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = state;
        event.data.data32[0] = 1;  // _NET_WM_STATE_ADD
        event.data.data32[1] = skipTaskbar;
        event.data.data32[2] = skipPager;
        event.data.data32[3] = 1;  // from an ordinary application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data->root;
        xcb_send_event(pConnection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb only buffers requests, and nothing here waits for a reply that would push them out.
    xcb_flush(pConnection);
}

bool HasSkipTaskbar(QWindow* pWindow)
{
    xcb_connection_t* pConnection = Connection();
    if (!pConnection || !pWindow)
        return false;
    const xcb_atom_t state = Atom(pConnection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = Atom(pConnection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = Atom(pConnection, "_NET_WM_STATE_SKIP_PAGER");
    // The 64 counts 32-bit units, so at most 64 atoms are read.
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        pConnection, 0, xcb_window_t(pWindow->winId()), state, XCB_ATOM_ATOM, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, CFreeDeleter> reply(
        xcb_get_property_reply(pConnection, cookie, nullptr));
    if (!reply)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 8 bytes make 2 atoms. An absent property has length 0 and ends in
    // false.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    bool taskbar = false;
    bool pager = false;
    for (int i = 0; i < count; ++i) {
        taskbar = taskbar || atoms[i] == skipTaskbar;
        pager = pager || atoms[i] == skipPager;
    }
    return taskbar && pager;
}

// Opens its own connection, so it needs no QGuiApplication. xcb_connect returns an object even on
// failure, which is why the error is queried and the disconnect is unconditional.
bool CanOpenXDisplay()
{
    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    const bool bOpened = xcb_connection_has_error(pConnection) == 0;
    xcb_disconnect(pConnection);
    return bOpened;
}
