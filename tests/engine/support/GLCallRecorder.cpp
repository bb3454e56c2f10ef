/*
 * Swaps libepoxy's function pointers for hooks that note a call and then pass it on. A new
 * recorder installs the hooks of a fixed table and publishes itself in a global pointer; a hook
 * turns its arguments into doubles, adds them to that recorder and calls the real function.
 * Destruction runs the other way round. The global pointer and the state of the hooks are shared
 * by the whole process, so the lives of two recorders must not overlap.
 */
#include "tests/engine/support/GLCallRecorder.h"

#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace vxtest {
namespace {

// The recorder that hooks report to, or null when calls only pass through. Atomic because hooks
// run on whichever thread makes the OpenGL call.
std::atomic<GLCallRecorder*> gRecorder{nullptr};

// A double holds integers exactly up to 2^53, so 32-bit enumerants and names compare exactly.
template <class T>
double number(T value) {
    if constexpr (std::is_pointer_v<T>)
        return double(reinterpret_cast<uintptr_t>(value));
    else
        return double(value);
}

// The hook of one epoxy entry point. Epoxy's first call through an entry point resolves the real
// function, but only while the entry point still holds epoxy's own resolver, and then calls through
// the entry point: so the hook gives the entry point back for the call, keeps what epoxy left there
// as the function it calls, and puts itself back in front.
template <auto Slot>
struct Hook;

// Takes the return and argument types from the slot's own type. Each slot makes a separate
// instantiation, with its own statics and a `call` of the exact signature.
template <class R, class... A, R (**Slot)(A...)>
struct Hook<Slot> {
    static inline R (*original)(A...) = nullptr;
    static inline const char* name = nullptr;

    static R call(A... arguments) {
        // Noted before the call is made, so the list follows the order in which calls begin.
        if (GLCallRecorder* r = gRecorder.load()) r->add(name, {number(arguments)...});
        R (*target)(A...) = original;
        *Slot = target;
        // A void result cannot be stored, hence two branches; in both, the hook goes back only
        // after the target returns.
        if constexpr (std::is_void_v<R>) {
            target(arguments...);
            reinstall();
        } else {
            R result = target(arguments...);
            reinstall();
            return result;
        }
    }
    static void reinstall() {
        // By now the slot may hold the function epoxy resolved, which is kept for later calls.
        // `installed` is false if the recorder was removed during the call, and the hook then
        // stays out.
        if (*Slot != &call && installed) {
            original = *Slot;
            *Slot = &call;
        }
    }
    static inline bool installed = false;
    static void install(const char* n) {
        name = n;
        original = *Slot;
        *Slot = &call;
        installed = true;
    }
    static void uninstall() {
        // Cleared first, so that a call still under way does not put the hook back. The slot is
        // restored only if it holds the hook.
        installed = false;
        if (*Slot == &call) *Slot = original;
    }
};

// Plain function pointers hide the differing signatures, so that all hooks fit in one table.
struct Entry {
    void (*install)(const char*);
    void (*uninstall)();
    const char* name;
};

// epoxy defines the gl names as macros; ## and # take the argument unexpanded, so the recorded
// name stays as written.
#define VX_ENTRY(f) \
    Entry { &Hook<&epoxy_##f>::install, &Hook<&epoxy_##f>::uninstall, #f }

// A function missing here counts as 0 whether it was called or not, so a test that counts one
// needs it listed.
const Entry kEntries[] = {
    VX_ENTRY(glActiveTexture),
    VX_ENTRY(glBindBuffer),
    VX_ENTRY(glBindFramebuffer),
    VX_ENTRY(glBindTexture),
    VX_ENTRY(glBlendColor),
    VX_ENTRY(glBlendFunc),
    VX_ENTRY(glBlendFuncSeparate),
    VX_ENTRY(glBufferData),
    VX_ENTRY(glBufferSubData),
    VX_ENTRY(glClientActiveTexture),
    VX_ENTRY(glColor4f),
    VX_ENTRY(glColorPointer),
    VX_ENTRY(glCompileShaderARB),
    VX_ENTRY(glCompressedTexImage2D),
    VX_ENTRY(glDeleteBuffers),
    VX_ENTRY(glDeleteTextures),
    VX_ENTRY(glDepthMask),
    VX_ENTRY(glDisable),
    VX_ENTRY(glDisableClientState),
    VX_ENTRY(glDisableVertexAttribArray),
    VX_ENTRY(glDrawArrays),
    VX_ENTRY(glDrawElements),
    VX_ENTRY(glEnable),
    VX_ENTRY(glEnableClientState),
    VX_ENTRY(glEnableVertexAttribArray),
    VX_ENTRY(glGenBuffers),
    VX_ENTRY(glGenTextures),
    VX_ENTRY(glGenerateMipmap),
    VX_ENTRY(glLightf),
    VX_ENTRY(glLineWidth),
    VX_ENTRY(glLoadIdentity),
    VX_ENTRY(glLoadMatrixd),
    VX_ENTRY(glMaterialfv),
    VX_ENTRY(glMatrixMode),
    VX_ENTRY(glMultMatrixd),
    VX_ENTRY(glNormalPointer),
    VX_ENTRY(glPixelStorei),
    VX_ENTRY(glPopMatrix),
    VX_ENTRY(glPushMatrix),
    VX_ENTRY(glScalef),
    VX_ENTRY(glTexCoordPointer),
    VX_ENTRY(glTexImage2D),
    VX_ENTRY(glTexParameterf),
    VX_ENTRY(glTexParameterfv),
    VX_ENTRY(glTexParameteri),
    VX_ENTRY(glTexSubImage2D),
    VX_ENTRY(glUseProgram),
    VX_ENTRY(glVertexAttribPointer),
    VX_ENTRY(glVertexPointer),
};

}  // namespace

GLCallRecorder::GLCallRecorder() {
    for (const Entry& e : kEntries) e.install(e.name);
    gRecorder.store(this);
}

GLCallRecorder::~GLCallRecorder() {
    // Comes first: hooks still in place then find null and add nothing more to this object.
    gRecorder.store(nullptr);
    for (const Entry& e : kEntries) e.uninstall();
}

const std::vector<std::string>& GLCallRecorder::recordedFunctions() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Entry& e : kEntries) out.push_back(e.name);
        return out;
    }();
    return names;
}

void GLCallRecorder::add(const char* name, std::vector<double> arguments) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back({name, std::move(arguments)});
}

// Returns a copy made under the lock, so callers can walk it while other threads go on recording.
std::vector<GLCall> GLCallRecorder::calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

std::vector<GLCall> GLCallRecorder::callsOf(const std::string& name) const {
    std::vector<GLCall> out;
    // Moves out of the temporary copy, which lives as long as the loop; the record itself is
    // untouched.
    for (GLCall& c : calls())
        if (c.name == name) out.push_back(std::move(c));
    return out;
}

size_t GLCallRecorder::count(const std::string& name) const { return callsOf(name).size(); }

std::vector<std::string> GLCallRecorder::names() const {
    std::vector<std::string> out;
    for (GLCall& c : calls()) out.push_back(std::move(c.name));
    return out;
}

void GLCallRecorder::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
}

}  // namespace vxtest
