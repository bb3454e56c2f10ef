// The X11 backend: one top-level X window per visible toolkit window, placed where the toolkit
// says (no window manager is assumed: the backend sets input focus itself, and borderless and
// screen-covering windows are override-redirect), the backing store shown with XPutImage, the
// connection read into the application's queue, XFixes for cursor hiding.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"
#include "platform/KsApp/KsKeysym.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names of our headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace {

// Errors of requests on windows that went away meanwhile (focus on an unmapped window, a property
// of a destroyed one) are expected; they are counted, never fatal.
int gX11Errors = 0;
// Xlib's default handler prints the error and ends the process, so this one has to be in place
// before requests go out. Xlib ignores the value returned. The handler is set for the whole
// process, not for one display connection.
int ignoreErrors(Display*, XErrorEvent*) {
    ++gX11Errors;
    return 0;
}

// Keeps one XWin per toolkit window and turns coordinates between the toolkit's y-up space and X's
// y-down space at each crossing. Toolkit calls come in through the overrides and become X
// requests; server events come in through pumpEvents, where translate either acts on the window at
// once or queues a KsEvent. Windows are held by raw pointer in the maps, so windowClosed has to
// run before a window dies, or translate would hand events to a dead object.
class X11Backend : public KsBackend {
public:
    explicit X11Backend(Display* display) : display_(display) {
        XSetErrorHandler(ignoreErrors);
        Bool supported = False;
        // With detectable auto-repeat the server sends a held key as a run of KeyPress events with
        // no KeyRelease between them. The repeat test in translate counts on this: a press of a
        // keycode still in pressed_ is a repeat.
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        netWmState_ = XInternAtom(display_, "_NET_WM_STATE", False);
        netFullscreen_ = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
        netAbove_ = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
        int eventBase = 0, errorBase = 0;
        hasXFixes_ = XFixesQueryExtension(display_, &eventBase, &errorBase);
    }
    ~X11Backend() override {
        // destroy changes the surface maps and the entry itself but never windows_, so the loop
        // may go on over it. Windows and cursors are freed first because both need the connection
        // that XCloseDisplay ends.
        for (auto& [window, x] : windows_) destroy(x);
        for (Cursor c : cursors_)
            if (c) XFreeCursor(display_, c);
        XCloseDisplay(display_);
    }

    std::vector<ScreenInfo> screens() override {
        std::vector<ScreenInfo> out;
        // Screens are laid out side by side from left to right in server order: with two of width
        // 1920, the second starts at x = 1920. The id is the index plus one, which rootFor turns
        // back into an index.
        double x = 0;
        for (int i = 0; i < ScreenCount(display_); ++i) {
            double w = DisplayWidth(display_, i), h = DisplayHeight(display_, i);
            out.push_back(ScreenInfo{DyRectMake(x, 0, w, h), uint32_t(i + 1)});
            x += w;
        }
        return out;
    }

    void windowOrderedIn(KsWindow* window) override {
        // The lookup makes an empty entry on first use, and id 0 then means that no X window
        // exists yet. The X window is thus made when the toolkit window is first shown and used
        // again when it is shown later.
        XWin& x = windows_[window];
        if (!x.id) create(window, x);
        // Mapping is only asked for here. The entry counts as mapped once MapNotify arrives, and
        // the first drawing and any pending focus wait for that.
        XMapRaised(display_, x.id);
        XFlush(display_);
    }

    void windowOrderedOut(KsWindow* window) override {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.id) return;
        XUnmapWindow(display_, it->second.id);
        // Cleared at once rather than at UnmapNotify, so that a windowBecameKey call in between
        // does not try to focus a window that is going away. The X window itself stays for the
        // next ordering in.
        it->second.mapped = false;
        XFlush(display_);
    }

    void windowClosed(KsWindow* window) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        destroy(it->second);
        windows_.erase(it);
        XFlush(display_);
    }

    void windowFrameChanged(KsWindow* window) override {
        auto it = windows_.find(window);
        // While translate applies a ConfigureNotify, the server already has this frame. Sending it
        // back would cause another ConfigureNotify, and with several moves under way could pull
        // the window back to an older place.
        if (it == windows_.end() || !it->second.id || applyingConfigure_) return;
        DyRect f = window->frame();
        // X places a window by its top left corner and refuses a width or height of zero, hence
        // xOriginY and the lower bound of 1.
        XMoveResizeWindow(display_, it->second.id, int(f.origin.x), xOriginY(f), unsigned(std::max(1.0, f.size.width)),
                          unsigned(std::max(1.0, f.size.height)));
        XFlush(display_);
    }

    void windowTitleChanged(KsWindow* window) override {
        auto it = windows_.find(window);
        if (it != windows_.end() && it->second.id) setTitle(window, it->second.id);
    }

    void windowBecameKey(KsWindow* window) override {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.id) return;
        // The server rejects XSetInputFocus on a window that is not viewable. A window that
        // becomes key before its MapNotify is therefore only marked, and translate gives it the
        // focus once it is mapped.
        if (it->second.mapped) {
            XSetInputFocus(display_, it->second.id, RevertToParent, CurrentTime);
            XFlush(display_);
        } else {
            it->second.focusWhenMapped = true;
        }
    }

    void windowDisplayed(KsWindow* window, DyRect rect) override {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.id) return;
        put(window, it->second, rect);
    }

    bool pumpEvents(KsApplication* app, double timeout) override {
        // Xlib may already hold events it has read from the socket, which poll would not see, so
        // XPending is asked first. It also flushes pending requests, so the server has them before
        // the wait begins.
        if (XPending(display_) == 0 && timeout > 0) {
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            // Rounded up so that a wait below a millisecond does not become 0 and spin: 0.0004 s
            // gives 1 ms.
            poll(&fd, 1, int(std::ceil(timeout * 1000)));
        }
        bool queued = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // True only when some event was posted to the application's queue. Exposures, moves,
            // focus and close requests are handled inside translate and do not count.
            queued |= translate(app, event);
        }
        return queued;
    }

    int connectionFileDescriptor() const override { return ConnectionNumber(display_); }
    bool hasMouseLocation() const override { return true; }
    DyPoint mouseLocation() const override {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        // The pointer comes from the server in y-down root coordinates: on a screen 1080 high, ry
        // = 200 gives y = 880.
        return DyPoint{double(rx), screenHeight() - double(ry)};
    }

    bool hideCursor(uint32_t displayID) override {
        if (!hasXFixes_) return false;
        XFixesHideCursor(display_, rootFor(displayID));
        XFlush(display_);
        return true;
    }
    void showCursor(uint32_t displayID) override {
        if (!hasXFixes_) return;
        XFixesShowCursor(display_, rootFor(displayID));
        XFlush(display_);
    }
    void setCursor(int shape) override {
        static const unsigned glyphs[] = {XC_left_ptr, XC_hand2, XC_fleur};
        // The shape indexes both glyphs and cursors_, so the two arrays must keep the same length
        // and this check must match it. Other values leave the cursor as it is.
        if (shape < 0 || shape > 2) return;
        // Each cursor is made on first use and kept until the destructor frees it.
        if (!cursors_[shape]) cursors_[shape] = XCreateFontCursor(display_, glyphs[shape]);
        for (auto& [window, x] : windows_)
            if (x.id) XDefineCursor(display_, x.id, cursors_[shape]);
        XFlush(display_);
    }
    void beep() override {
        XBell(display_, 0);
        XFlush(display_);
    }
    void grabInput(KsWindow* window) override {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.id) return;
        // The window must be viewable: the map request goes through first. A grab another client
        // holds (a button still down elsewhere) may take a moment to end.
        XSync(display_, False);
        const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        // Up to 50 tries with 2 ms between them, so about 100 ms at worst, and the same again for
        // the keyboard. The calling thread is blocked meanwhile. When every try fails the method
        // goes on without the grab and reports nothing.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (XGrabPointer(display_, it->second.id, True, mask, GrabModeAsync, GrabModeAsync, None, None,
                             CurrentTime) == GrabSuccess)
                break;
            usleep(2000);
        }
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (XGrabKeyboard(display_, it->second.id, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
                break;
            usleep(2000);
        }
        XFlush(display_);
    }
    void releaseInput() override {
        XUngrabPointer(display_, CurrentTime);
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
    }
    void* nativeDisplay() const override { return display_; }
    uint64_t nativeWindow(const KsWindow* window) const override {
        auto it = windows_.find(window);
        return it == windows_.end() ? 0 : uint64_t(it->second.id);
    }

    uint64_t makeSurfaceWindow(KsWindow* window, DyRect rect, uint64_t* visualID) override {
        // The parent may not have been shown yet, so it is made here without being mapped. The
        // reference stays good while other windows are added, since an unordered_map does not move
        // its elements.
        XWin& x = windows_[window];
        if (!x.id) create(window, x);
        // No input mask of its own: pointer and key events go on to the top-level window, in its
        // coordinates, as for any other view.
        // No background either: the server would clear the last frame at each exposure, and frames
        // come only as often as the view draws. Exposures are read, though: a window that covered
        // the child and went leaves its pixels there until the view shows its frame again.
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask;
        // Made 1 by 1 because X refuses an empty window; place gives it the real position and size
        // before it is mapped.
        Window child = XCreateWindow(display_, x.id, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixmap | CWEventMask, &attributes);
        if (!child) return 0;
        // Entered before place is called: place finds the owner through surfaces_ and does nothing
        // for a child that is not there.
        surfaces_[child] = window;
        x.surfaces.push_back(child);
        place(child, rect);
        XMapWindow(display_, child);
        // A round trip, not a flush: the surface is made on the GL library's own connection to
        // the server, whose requests may otherwise be handled before this one's and find no
        // window (the software rasteriser then reads a drawable size it never got).
        XSync(display_, False);
        if (visualID) *visualID = XVisualIDFromVisual(DefaultVisual(display_, DefaultScreen(display_)));
        return uint64_t(child);
    }

    bool surfaceWindowExists(uint64_t id) const override { return surfaces_.count(Window(id)) != 0; }

    void moveSurfaceWindow(uint64_t id, DyRect rect) override {
        if (!surfaceWindowExists(id)) return;
        place(Window(id), rect);
        XFlush(display_);
    }

    void destroySurfaceWindow(uint64_t id) override {
        auto it = surfaces_.find(Window(id));
        if (it == surfaces_.end()) return;
        auto owner = windows_.find(it->second);
        // The child is also taken out of its owner's list, else destroy would later work through
        // an id that no longer exists.
        if (owner != windows_.end()) std::erase(owner->second.surfaces, Window(id));
        surfaces_.erase(it);
        surfaceRects_.erase(Window(id));
        XDestroyWindow(display_, Window(id));
        XFlush(display_);
    }

private:
    // State of one top-level X window. The default value, with id 0, stands for a window not made
    // yet, and destroy puts the entry back to it.
    struct XWin {
        Window id = 0;
        GC gc = nullptr;
        bool mapped = false;
        bool focusWhenMapped = false;
        std::vector<Window> surfaces;  // children made by makeSurfaceWindow
    };

    Cursor cursors_[3] = {0, 0, 0};
    double screenHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }
    // The X y of the frame's top edge. On a screen 1080 high, a frame with y = 100 and height 300
    // has its top at 400 and so gives 680.
    int xOriginY(DyRect f) const { return int(std::lround(screenHeight() - (f.origin.y + f.size.height))); }
    Window rootFor(uint32_t displayID) const {
        // Ids start at 1, as screens hands them out; 0 or an id past the last screen falls back to
        // the first screen.
        int screen = displayID >= 1 && int(displayID) <= ScreenCount(display_) ? int(displayID) - 1 : 0;
        return RootWindow(display_, screen);
    }

    void setTitle(KsWindow* window, Window id) {
        const std::string& title = window->title();
        // The name is stored twice: XStoreName sets the older WM_NAME, which is not defined as
        // UTF-8, and _NET_WM_NAME carries the UTF-8 bytes for clients that read it. Format 8 means
        // the length is counted in bytes.
        XStoreName(display_, id, title.c_str());
        XChangeProperty(display_, id, netWmName_, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    }

    void create(KsWindow* window, XWin& x) {
        DyRect f = window->frame();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask |
                                LeaveWindowMask;
        // Borderless windows and those above ordinary ones (full screen) are placed by us alone.
        attributes.override_redirect =
            window->styleMask() == KsBorderlessWindowMask || window->level() >= KsStatusWindowLevel;
        // The window is made unmapped, with the style and level it has at this moment deciding
        // override-redirect above.
        x.id = XCreateWindow(display_, DefaultRootWindow(display_), int(f.origin.x), xOriginY(f),
                             unsigned(std::max(1.0, f.size.width)), unsigned(std::max(1.0, f.size.height)), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
        x.gc = XCreateGC(display_, x.id, 0, nullptr);
        setTitle(window, x.id);
        Atom protocols[] = {wmDelete_};
        // Without this protocol a window manager's close button would cut the connection; with it
        // a ClientMessage arrives, which translate passes to performClose.
        XSetWMProtocols(display_, x.id, protocols, 1);
        XSizeHints hints{};
        hints.flags = PPosition | PSize | USPosition;
        hints.x = int(f.origin.x);
        hints.y = xOriginY(f);
        hints.width = int(f.size.width);
        hints.height = int(f.size.height);
        XSetWMNormalHints(display_, x.id, &hints);
        if (window->level() >= KsStatusWindowLevel) {
            // The order matters, since the count below takes the first one or both: level 25 is
            // only marked as above, level 1000 as above and full screen. For format 32 Xlib reads
            // an array of longs, which Atom values fit.
            Atom states[] = {netAbove_, netFullscreen_};
            XChangeProperty(display_, x.id, netWmState_, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(states),
                            window->level() >= KsScreenSaverWindowLevel ? 2 : 1);
        }
    }

    // A child over `rect` in base coordinates of its top-level window (X places children from the
    // parent's top left).
    void place(Window child, DyRect rect) {
        auto it = surfaces_.find(child);
        if (it == surfaces_.end()) return;
        // Kept unbounded and in base coordinates, because translate uses it as the area to redraw
        // when the child is exposed.
        surfaceRects_[child] = rect;
        double height = it->second->frame().size.height;
        // A GL view's surface is bounded as backing stores are: a view resized far beyond every
        // screen keeps a surface (and the GL library's buffers for it) of a screen's size.
        const double limit = KsWindow::maximumBackingSide();
        // In a window 600 high, a rectangle with y = 100 and height 200 is placed at 600 - 300 =
        // 300 from the top. The y depends on the window's height, so a child has to be placed
        // again when that changes. The top left corner comes from the full size, so the bound cuts
        // at the right and bottom.
        XMoveResizeWindow(display_, child, int(std::lround(rect.origin.x)),
                          int(std::lround(height - (rect.origin.y + rect.size.height))),
                          unsigned(std::clamp(std::round(rect.size.width), 1.0, limit)),
                          unsigned(std::clamp(std::round(rect.size.height), 1.0, limit)));
    }

    void destroy(XWin& x) {
        // The children need no XDestroyWindow of their own: the server destroys them with the
        // parent. Only the entries that name them have to go.
        for (Window child : x.surfaces) surfaces_.erase(child), surfaceRects_.erase(child);
        if (x.gc) XFreeGC(display_, x.gc);
        if (x.id) XDestroyWindow(display_, x.id);
        x = XWin{};
    }

    void put(KsWindow* window, XWin& x, DyRect rect) {
        DyContext* context = window->backingContext();
        if (!context) return;
        int width = int(DyBitmapContextGetWidth(context)), height = int(DyBitmapContextGetHeight(context));
        Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
        // The image only wraps the context's memory and copies nothing, so each displayed
        // rectangle costs no more than the XPutImage of that part.
        XImage* image = XCreateImage(display_, visual, unsigned(DefaultDepth(display_, DefaultScreen(display_))),
                                     ZPixmap, 0, static_cast<char*>(DyBitmapContextGetData(context)), unsigned(width),
                                     unsigned(height), 32, int(DyBitmapContextGetBytesPerRow(context)));
        if (!image) return;
        // Rounded outwards so that pixels partly covered are sent too, then cut to the backing
        // store. With a store of 400 by 300, the rectangle (10.5, 20, 50, 30) gives columns 10 to
        // 61 and rows 250 to 280, ends excluded. An empty result sends nothing.
        int x0 = std::max(0, int(std::floor(rect.origin.x)));
        int x1 = std::min(width, int(std::ceil(rect.origin.x + rect.size.width)));
        int top = std::max(0, int(std::floor(height - (rect.origin.y + rect.size.height))));
        int bottom = std::min(height, int(std::ceil(height - rect.origin.y)));
        if (x1 > x0 && bottom > top)
            XPutImage(display_, x.id, x.gc, image, x0, top, x0, top, unsigned(x1 - x0), unsigned(bottom - top));
        // XDestroyImage frees the data it points to, but these pixels belong to the backing
        // context, so the pointer is taken out first.
        image->data = nullptr;
        XDestroyImage(image);
        XFlush(display_);
    }

    // Finds top-level windows only; for a surface child the answer is null, and translate then
    // looks in surfaces_. The keys are const so that nativeWindow can look up a const window,
    // hence the cast.
    KsWindow* windowFor(Window id) const {
        for (const auto& [window, x] : windows_)
            if (x.id == id) return const_cast<KsWindow*>(window);
        return nullptr;
    }

    // Handles one server event and returns true only when it posted a KsEvent. Positions are
    // flipped with the window's current height into base coordinates.
    bool translate(KsApplication* app, XEvent& e) {
        KsWindow* window = windowFor(e.xany.window);
        if (!window && e.type == Expose) {
            // A GL view's child: the view draws its part of the window again, showing its frame.
            auto surface = surfaces_.find(e.xany.window);
            auto rect = surfaceRects_.find(e.xany.window);
            if (surface == surfaces_.end() || rect == surfaceRects_.end()) return false;
            if (KsView* content = surface->second->contentView()) content->setNeedsDisplayInRect(rect->second);
            // The server splits an exposure into several events and counts down those still to
            // come. Each one marks its area, and the drawing waits for the last.
            if (e.xexpose.count == 0) surface->second->displayIfNeeded();
            return false;
        }
        // Events may still arrive for a window that was closed after the server sent them; they
        // are dropped.
        if (!window) return false;
        double height = window->frame().size.height;
        auto queue = [&](const Ref<KsEvent>& event) {
            event->setWindow(window);
            // Events that carry no time get the host clock's reading at the moment they are
            // queued.
            if (event->timestamp() == 0) event->setTimestamp(KsClock::hostTime());
            app->postEvent(event.get());
            return true;
        };
        switch (e.type) {
            case MapNotify: {
                XWin& x = windows_[window];
                x.mapped = true;
                // Only the window that is key now: one that was key when it was ordered in may
                // have lost that to a later window before the server mapped it.
                bool focus = x.focusWhenMapped && window->isKeyWindow();
                x.focusWhenMapped = false;
                if (focus) XSetInputFocus(display_, x.id, RevertToParent, CurrentTime);
                // What was put before the window became viewable is lost on the server, so the
                // whole window is drawn now.
                window->display();
                return false;
            }
            case UnmapNotify: windows_[window].mapped = false; return false;
            case Expose:
                if (KsView* content = window->contentView())
                    content->setNeedsDisplayInRect(DyRectMake(e.xexpose.x, height - e.xexpose.y - e.xexpose.height,
                                                              e.xexpose.width, e.xexpose.height));
                if (e.xexpose.count == 0) window->displayIfNeeded();
                return false;
            case ConfigureNotify: {
                DyRect frame = DyRectMake(e.xconfigure.x, screenHeight() - e.xconfigure.y - e.xconfigure.height,
                                          e.xconfigure.width, e.xconfigure.height);
                // A move or resize asked for by windowFrameChanged comes back as a ConfigureNotify
                // too; when the frame already matches there is nothing to do.
                if (!(frame == window->frame())) {
                    applyingConfigure_ = true;
                    window->setFrame(frame);
                    applyingConfigure_ = false;
                }
                return false;
            }
            case ClientMessage:
                // Other client messages, and other protocols under WM_PROTOCOLS, are ignored.
                // performClose lets the window's handler refuse.
                if (e.xclient.message_type == wmProtocols_ && Atom(e.xclient.data.l[0]) == wmDelete_)
                    window->performClose();
                return false;
            case FocusIn: window->makeKeyWindow(); return false;
            case ButtonPress:
            case ButtonRelease: {
                DyPoint at{double(e.xbutton.x), height - e.xbutton.y};
                uint64_t flags = KsModifierFlagsFromX11State(e.xbutton.state);
                unsigned b = e.xbutton.button;
                // X reports wheel steps as presses and releases of buttons 4 to 7. The press gives
                // one step, 4 and 5 on the second delta and 6 and 7 on the first, and the release
                // is dropped so that a step does not count twice. Returning here also leaves the
                // click count alone.
                if (b >= 4 && b <= 7) {
                    if (e.type == ButtonRelease) return false;
                    Ref<KsEvent> scroll = KsEvent::makeMouse(KsScrollWheel, at, flags);
                    scroll->setDeltas(b == 6 ? 1 : b == 7 ? -1 : 0, b == 4 ? 1 : b == 5 ? -1 : 0);
                    return queue(scroll);
                }
                bool down = e.type == ButtonPress;
                int32_t type = b == 1   ? (down ? KsLeftMouseDown : KsLeftMouseUp)
                               : b == 3 ? (down ? KsRightMouseDown : KsRightMouseUp)
                                        : (down ? KsOtherMouseDown : KsOtherMouseUp);
                if (down) {
                    // The server's timestamps, not the time the event is read: a busy process must not
                    // see a double click as two single ones. They are milliseconds that wrap at 2^32.
                    const uint32_t now = uint32_t(e.xbutton.time);
                    // The unsigned difference stays right across the wrap: a last click at
                    // 4294967200 and one now at 100 are 196 ms apart. The same button, under 400
                    // ms and under 4 pixels on each axis, continues the count. Each press is
                    // compared with the one before it, so slow drift over many clicks is allowed.
                    bool again = b == lastButton_ && clicks_ > 0 && uint32_t(now - lastClick_) < 400 &&
                                 std::abs(at.x - lastAt_.x) < 4 && std::abs(at.y - lastAt_.y) < 4;
                    clicks_ = again ? clicks_ + 1 : 1;
                    lastButton_ = b, lastClick_ = now, lastAt_ = at;
                }
                // A release does not touch clicks_, so it carries the count of the press before
                // it: the second release of a double click also says 2.
                Ref<KsEvent> event = KsEvent::makeMouse(type, at, flags, clicks_);
                if (b != 1 && b != 3) event->setButtonNumber(int64_t(b) - 1);
                return queue(event);
            }
            case MotionNotify: {
                DyPoint at{double(e.xmotion.x), height - e.xmotion.y};
                unsigned s = e.xmotion.state;
                // With several buttons held, the left one wins over the right and the right over
                // the middle, so a motion event gives one drag type.
                int32_t type = (s & Button1Mask)   ? KsLeftMouseDragged
                               : (s & Button3Mask) ? KsRightMouseDragged
                               : (s & Button2Mask) ? KsOtherMouseDragged
                                                   : KsMouseMoved;
                return queue(KsEvent::makeMouse(type, at, KsModifierFlagsFromX11State(s)));
            }
            case EnterNotify:
            case LeaveNotify: {
                DyPoint at{double(e.xcrossing.x), height - e.xcrossing.y};
                return queue(KsEvent::makeMouse(e.type == EnterNotify ? KsMouseEntered : KsMouseExited, at,
                                                KsModifierFlagsFromX11State(e.xcrossing.state)));
            }
            case KeyPress:
            case KeyRelease: {
                char text[32];
                KeySym keysym = 0;
                XLookupString(&e.xkey, text, sizeof text, &keysym, nullptr);
                // Index 0 is the key's symbol without Shift, passed along with the one the
                // modifiers produced.
                KeySym plain = XLookupKeysym(&e.xkey, 0);
                uint64_t flags = KsModifierFlagsFromX11State(e.xkey.state);
                bool down = e.type == KeyPress;
                if (KsKeysymIsModifier(uint32_t(keysym))) {
                    // The state word is that before the event: the key's own bit toggles.
                    uint64_t bit = 0;
                    switch (keysym) {
                        case 0xffe1:
                        case 0xffe2: bit = KsShiftKeyMask; break;
                        case 0xffe3:
                        case 0xffe4: bit = KsCommandKeyMask; break;
                        case 0xffe9:
                        case 0xffea: bit = KsAlternateKeyMask; break;
                        case 0xffeb:
                        case 0xffec: bit = KsControlKeyMask; break;
                        case 0xffe5: bit = KsAlphaShiftKeyMask; break;
                        default: break;
                    }
                    Ref<KsEvent> event = KsEvent::make(KsFlagsChanged);
                    event->setModifierFlags(down ? (flags | bit) : (flags & ~bit));
                    event->setKeyCode(KsKeyCodeNone);
                    // Modifiers return before the pressed_ bookkeeping, so they are sent as flag
                    // changes and not as key down or key up.
                    return queue(event);
                }
                // Must be read before the insert below, which would make each first press look
                // like a repeat.
                bool repeat = down && pressed_.count(e.xkey.keycode);
                if (down)
                    pressed_.insert(e.xkey.keycode);
                else
                    pressed_.erase(e.xkey.keycode);
                Ref<KsEvent> event = KsEvent::makeKeyFromKeysym(down ? KsKeyDown : KsKeyUp, uint32_t(keysym),
                                                                uint32_t(plain), flags, repeat);
                // The position is asked for when the event is read, not taken from the key event.
                event->setLocationInWindow(window->mouseLocationOutsideOfEventStream());
                return queue(event);
            }
            default: return false;
        }
    }

    Display* display_;
    std::unordered_map<const KsWindow*, XWin> windows_;
    std::unordered_map<Window, KsWindow*> surfaces_;
    std::unordered_map<Window, DyRect> surfaceRects_;  // where each child was placed, base coordinates
    std::set<unsigned> pressed_;
    Atom wmProtocols_, wmDelete_, netWmName_, utf8_, netWmState_, netFullscreen_, netAbove_;
    bool hasXFixes_ = false;
    // Set only around the setFrame call in translate; windowFrameChanged returns at once while it
    // is true.
    bool applyingConfigure_ = false;
    unsigned lastButton_ = 0;
    uint32_t lastClick_ = 0;
    DyPoint lastAt_{};
    int64_t clicks_ = 0;
};

}  // namespace

// Returns null and fills `error` when no display can be opened, so `error` must not be null; on
// success it is left untouched. The backend takes over the connection and closes it in its
// destructor.
std::unique_ptr<KsBackend> KsMakeX11Backend(std::string* error) {
    // Read only for the message: XOpenDisplay(nullptr) looks at DISPLAY itself. An unset variable
    // shows as an empty name.
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *error = std::string("cannot open the X display \"") + (name ? name : "") + "\"";
        return nullptr;
    }
    return std::make_unique<X11Backend>(display);
}
