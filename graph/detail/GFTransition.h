#pragma once
// Temporary stand-ins for facilities that other branches are building; removed when they land.
#include <string>
#include <string_view>

#include "platform/Ks/KsException.h"
#include "platform/Ks/KsFormat.h"
#include "platform/Ks/KsObject.h"

template <class... Args>
[[noreturn]] void GFThrowException(const KsObject* receiver, const char* selector, const char* name,
                                   std::string_view format, const Args&... args) {
    std::string message = KsFormat(format, args...);
    throw KsException(name, KsFormat("%c[%s %s]: %@", '-', receiver->className().c_str(), selector, message));
}
template <class... Args>
[[noreturn]] void GFThrowException(const KsClass* receiver, const char* selector, const char* name,
                                   std::string_view format, const Args&... args) {
    std::string message = KsFormat(format, args...);
    throw KsException(name, KsFormat("%c[%s %s]: %@", '+', receiver->name().c_str(), selector, message));
}

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// Logging (graph/GFLog.h).
using GFLogMessageCallback = void (*)(const KsObject* sender, const std::string& message, void* reference);
namespace gf_transition {
inline GFLogMessageCallback& logCallback() {
    static GFLogMessageCallback c = nullptr;
    return c;
}
inline void*& logReference() {
    static void* r = nullptr;
    return r;
}
inline int64_t& debugLevel() {
    static int64_t level = 0;
    return level;
}
}  // namespace gf_transition
inline void GFSetLogMessageCallback(GFLogMessageCallback callback, void* reference) {
    gf_transition::logCallback() = callback;
    gf_transition::logReference() = reference;
}
inline void GFSetDebugMessageCallback(GFLogMessageCallback, void*) {}
inline int64_t GFDebuggingLevel() { return gf_transition::debugLevel(); }
inline void GFLogSink(const KsObject* sender, const std::string& message) {
    if (message.empty()) return;
    if (gf_transition::logCallback())
        gf_transition::logCallback()(sender, message, gf_transition::logReference());
    else
        std::fprintf(stderr, "*** %s\n", message.c_str());
}
inline void GFDebugSink(const KsObject* sender, const std::string& message) {
    if (GFDebuggingLevel()) GFLogSink(sender, message);
}
template <class... Args>
void GFLog(std::string_view format, const Args&... args) {
    GFLogSink(nullptr, KsFormat(format, args...));
}
template <class... Args>
void GFDebug(std::string_view format, const Args&... args) {
    if (GFDebuggingLevel()) GFLogSink(nullptr, KsFormat(format, args...));
}
inline void NotifyDeprecatedAPI(const char* name) { GFLog("WARNING: The API \"%s\" is deprecated", name); }

// Notifications (platform/Ks/KsNotificationCenter.h).
class KsNotificationCenter {
public:
    using Callback = std::function<void(const std::string& name, KsObject* object, const KsDictionary& userInfo)>;
    static KsNotificationCenter& defaultCenter() {
        static KsNotificationCenter c;
        return c;
    }
    void addObserver(const void* observer, std::optional<std::string> name, const KsObject* object, Callback cb) {
        observers_.push_back({observer, std::move(name), object, std::move(cb)});
    }
    void removeObserver(const void* observer) {
        std::erase_if(observers_, [&](const Entry& e) { return e.observer == observer; });
    }
    void post(const std::string& name, KsObject* object, const KsDictionary& userInfo = {}) {
        auto copy = observers_;
        for (auto& e : copy)
            if ((!e.name || *e.name == name) && (!e.object || e.object == object)) e.callback(name, object, userInfo);
    }

private:
    struct Entry {
        const void* observer;
        std::optional<std::string> name;
        const KsObject* object;
        Callback callback;
    };
    std::vector<Entry> observers_;
};

// Idle notification queue of the calling thread (platform/Ks/KsNotificationQueue.h).
class KsNotificationQueue {
public:
    static KsNotificationQueue& defaultQueue() {
        thread_local KsNotificationQueue q;
        return q;
    }
    void enqueueWhenIdle(const std::string& name, Ref<KsObject> object) {
        for (auto& e : queued_)
            if (e.first == name && e.second == object) return;
        queued_.push_back({name, std::move(object)});
    }
    void drainForTesting() {
        auto q = std::move(queued_);
        queued_.clear();
        for (auto& e : q) KsNotificationCenter::defaultCenter().post(e.first, e.second.get());
    }

private:
    std::vector<std::pair<std::string, Ref<KsObject>>> queued_;
};

// Sequential archive of a property-list dictionary (platform/Ks/KsArchiver.h).
namespace gf_transition {
inline std::map<uint64_t, KsDictionary>& archives() {
    static std::map<uint64_t, KsDictionary> a;
    return a;
}
}  // namespace gf_transition
inline KsBytes GFArchiveDictionary(const KsDictionary& d) {
    static uint64_t next = 1;
    uint64_t id = next++;
    gf_transition::archives()[id] = d;
    KsBytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(id >> (8 * i));
    return b;
}
inline std::optional<KsDictionary> GFUnarchiveDictionary(const KsBytes& b) {
    if (b.size() != 8) return std::nullopt;
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(b[i]) << (8 * i);
    auto it = gf_transition::archives().find(id);
    if (it == gf_transition::archives().end()) return std::nullopt;
    return it->second;
}

// Class attribute file "<name>.xml" from the library's resources (platform/Ks/KsBundle.h).
inline std::optional<KsDictionary> GFLoadClassAttributeResource(const std::string&) { return std::nullopt; }

// Undo (platform/Ks/KsUndoManager.h, on its way).
#if __has_include("platform/Ks/KsUndoManager.h")
#include "platform/Ks/KsUndoManager.h"
#else
class KsUndoManager : public KsObject {
public:
    using Action = std::function<void()>;
    void registerUndo(KsObject* target, Action action) {
        Entry e{target, std::move(action)};
        if (depth_) {
            open_.push_back(std::move(e));
            return;
        }
        auto& stack = mode_ == 1 ? redo_ : undo_;
        if (mode_ == 0) redo_.clear();
        if (mode_ != 0 && inRun_) {
            stack.back().push_back(std::move(e));
        } else {
            stack.push_back({std::move(e)});
        }
    }
    void beginUndoGrouping() { ++depth_; }
    void endUndoGrouping() {
        if (--depth_ == 0 && !open_.empty()) {
            auto group = std::move(open_);
            open_.clear();
            auto& stack = mode_ == 1 ? redo_ : undo_;
            if (mode_ == 0) redo_.clear();
            if (mode_ != 0 && inRun_)
                for (auto& e : group) stack.back().push_back(std::move(e));
            else
                stack.push_back(std::move(group));
        }
    }
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void undo() { run(undo_, 1); }
    void redo() { run(redo_, 2); }
    void removeAllActionsWithTarget(const KsObject* target) {
        for (auto* stack : {&undo_, &redo_}) {
            for (auto& g : *stack) std::erase_if(g, [&](const Entry& e) { return e.target == target; });
            std::erase_if(*stack, [](const auto& g) { return g.empty(); });
        }
    }

private:
    struct Entry {
        KsObject* target;
        Action action;
    };
    void run(std::vector<std::vector<Entry>>& from, int mode) {
        if (from.empty()) return;
        auto group = std::move(from.back());
        from.pop_back();
        int saved = mode_;
        mode_ = mode;
        auto& other = mode == 1 ? redo_ : undo_;
        other.push_back({});
        inRun_ = true;
        for (auto it = group.rbegin(); it != group.rend(); ++it) it->action();
        inRun_ = false;
        if (other.back().empty()) other.pop_back();
        mode_ = saved;
    }
    std::vector<std::vector<Entry>> undo_, redo_;
    std::vector<Entry> open_;
    int depth_ = 0;
    int mode_ = 0;
    bool inRun_ = false;
};
#endif
