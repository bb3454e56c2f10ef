#pragma once
// Internal: what a windowing backend does for the toolkit. The headless backend does nothing of
// its own (events come from tests, windows exist only as backing stores); the X11 backend keeps a
// top-level X window per visible window and reads its connection into the event queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"

class KsApplication;
class KsWindow;

class KsBackend {
public:
    virtual ~KsBackend();
    // The screens' frames and display identifiers.
    struct ScreenInfo {
        DyRect frame;
        uint32_t displayID;
    };
    virtual std::vector<ScreenInfo> screens() = 0;
    virtual void windowOrderedIn(KsWindow*) {}
    virtual void windowOrderedOut(KsWindow*) {}
    virtual void windowFrameChanged(KsWindow*) {}
    virtual void windowTitleChanged(KsWindow*) {}
    virtual void windowBecameKey(KsWindow*) {}
    virtual void windowClosed(KsWindow*) {}
    // The backing store changed in `rect` (base coordinates): show it.
    virtual void windowDisplayed(KsWindow*, DyRect) {}
    // Reads what the connection holds into the application's queue, waiting up to `timeout`
    // seconds for something when there is nothing yet; answers whether events were queued.
    virtual bool pumpEvents(KsApplication*, double timeout) {
        (void)timeout;
        return false;
    }
    // The descriptor that becomes readable when the connection has something to read, or -1.
    virtual int connectionFileDescriptor() const { return -1; }
    virtual bool hasMouseLocation() const { return false; }
    virtual DyPoint mouseLocation() const { return DyPoint{}; }
    virtual bool hideCursor(uint32_t) { return true; }
    virtual void showCursor(uint32_t) {}
    // Shows a cursor shape (KsCursorShape) over the application's windows.
    virtual void setCursor(int) {}
    virtual void beep() {}
    // Routes every pointer and key event to the application while `window` (shown) holds them,
    // those over other clients' windows included, as a menu being tracked needs; events over the
    // application's own windows still name those windows. releaseInput ends it.
    virtual void grabInput(KsWindow*) {}
    virtual void releaseInput() {}
    // The native display connection (an X11 Display*) or null headless.
    virtual void* nativeDisplay() const { return nullptr; }
    // The native window of a window (an X11 Window id), 0 when it has none.
    virtual uint64_t nativeWindow(const KsWindow*) const { return 0; }
    // A native child window of the window over `rect` (base coordinates) for a GL view to show its
    // frames in, with the native visual it has in `visualID`; 0 when the backend has none. The
    // child goes away with its window; moving or destroying one that went already does nothing.
    virtual uint64_t makeSurfaceWindow(KsWindow*, DyRect rect, uint64_t* visualID) {
        (void)rect;
        (void)visualID;
        return 0;
    }
    virtual bool surfaceWindowExists(uint64_t) const { return false; }
    virtual void moveSurfaceWindow(uint64_t, DyRect) {}
    virtual void destroySurfaceWindow(uint64_t) {}
};

std::unique_ptr<KsBackend> KsMakeHeadlessBackend();
// Null with `error` set when the display cannot be opened.
std::unique_ptr<KsBackend> KsMakeX11Backend(std::string* error);
