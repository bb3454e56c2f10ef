/*
 * Answers questions about an X display through Xlib: what its pixels are, which windows are mapped
 * and where, and whether a close request could be sent. Each function opens a connection of its
 * own and drops it on return, so the calls share no state and window ids pass between them as
 * plain integers. A display that cannot be opened gives the empty, zero or false result.
 */
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vxtest {

namespace {
// Closes the connection on every return path. A failed open leaves display null, so callers test
// it before the first request.
struct Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};
}  // namespace

std::vector<unsigned long> grabScreen(int x, int y, int w, int h) {
    Connection c;
    std::vector<unsigned long> out;
    if (!c.display) return out;
    XImage* image =
        XGetImage(c.display, DefaultRootWindow(c.display), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return out;
    // Pixel (i, j) lands at index j * w + i; the mask keeps the low 24 bits.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.push_back(XGetPixel(image, i, j) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

std::vector<ChildWindow> mappedChildren(unsigned long window) {
    Connection c;
    std::vector<ChildWindow> out;
    if (!c.display) return out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c.display, Window(window), &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(c.display, children[i], &a) && a.map_state == IsViewable)
            out.push_back(ChildWindow{children[i], a.x, a.y, a.width, a.height});
    }
    // The list stays null for a window without children.
    if (children) XFree(children);
    return out;
}

unsigned long findWindowNamed(const std::string& prefix) {
    Connection c;
    if (!c.display) return 0;
    Window root = DefaultRootWindow(c.display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(c.display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(c.display, children[i], &name) && name) {
            // Searching back from position 0 can match only at the start: "term" finds "terminal"
            // but not "xterm".
            if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

bool sendDeleteWindow(unsigned long window) {
    Connection c;
    if (!c.display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(c.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(c.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    bool sent = XSendEvent(c.display, Window(window), False, NoEventMask, &event) != 0;
    // Sending only queues the request; the sync makes the server process it before the connection
    // closes.
    XSync(c.display, False);
    return sent;
}

bool isOverrideRedirect(unsigned long window) {
    Connection c;
    XWindowAttributes attributes;
    // The order matters: attributes holds nothing until the second call has succeeded.
    return c.display && XGetWindowAttributes(c.display, Window(window), &attributes) && attributes.override_redirect;
}

std::vector<ChildWindow> mappedOverrideRedirectWindows() {
    Connection c;
    std::vector<ChildWindow> out;
    if (!c.display) return out;
    Window root = DefaultRootWindow(c.display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(c.display, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(c.display, children[i], &a) && a.map_state == IsViewable && a.override_redirect)
            out.push_back(ChildWindow{children[i], a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return out;
}

}  // namespace vxtest
