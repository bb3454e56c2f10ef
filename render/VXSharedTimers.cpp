#include "render/VXSharedTimers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <utility>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsTimer.h"

KS_DEFINE_CLASS(VXSharedTimers, KsObject, nullptr)

// The clients of one timer. Each entry carries a serial number that grows with every addition, so
// that a firing can tell the entries it has served from those it has not, whatever was removed or
// added meanwhile. A firing holds the table by its own reference, so a client that removes the timer's last entry
// while it is being sent its tick cannot free the table under it.
struct VXSharedTimers::ClientTable {
    uint64_t count = 0;
    uint64_t nextSerial = 1;
    Ref<KsObject> objects[kMaxClientsPerTimer];
    VXTimerSelector selectors[kMaxClientsPerTimer] = {};
    uint64_t serials[kMaxClientsPerTimer] = {};
};

namespace {

std::atomic<VXSharedTimers*> gSharedTimers{nullptr};

struct FrameworkLock {
    FrameworkLock() { GFNodeManager::lock(); }
    ~FrameworkLock() { GFNodeManager::unlock(); }
    FrameworkLock(const FrameworkLock&) = delete;
    FrameworkLock& operator=(const FrameworkLock&) = delete;
};

void logIgnored(const std::string& what) { GFLog("EXCEPTION IGNORED: %@", what); }

}  // namespace

VXSharedTimers* VXSharedTimers::sharedTimers() {
    VXSharedTimers* timers = gSharedTimers.load(std::memory_order_acquire);
    if (timers) return timers;
    FrameworkLock lock;
    timers = gSharedTimers.load(std::memory_order_relaxed);
    if (!timers) {
        // Lives for the rest of the process.
        timers = makeRef<VXSharedTimers>().leak();
        gSharedTimers.store(timers, std::memory_order_release);
    }
    return timers;
}

VXSharedTimers::VXSharedTimers() = default;

VXSharedTimers::~VXSharedTimers() {
    for (Entry& e : timers_) e.timer->invalidate();
}

void VXSharedTimers::fireTable(KsTimer* timer, const std::shared_ptr<ClientTable>& table) {
    Ref<KsTimer> keepTimer(timer);
    std::shared_ptr<ClientTable> keepTable = table;
    // Clients may add or remove entries as they go, and a removal moves the table's last entry
    // into the freed slot, possibly one the loop has passed. Each step therefore sends the tick to
    // the first entry not served yet, told by its serial: every entry present when the firing
    // starts and not removed before its turn gets it once, and entries added meanwhile too. An
    // entry added meanwhile for a client and selector already sent this firing waits for the next
    // one, so a client that removes and adds itself again from inside its tick does not loop.
    const uint64_t firstAdded = keepTable->nextSerial;
    std::vector<uint64_t> served;
    std::vector<std::pair<const KsObject*, VXTimerSelector>> sent;
    for (;;) {
        const ClientTable& t = *keepTable;
        uint64_t i = 0;
        while (i < t.count && std::find(served.begin(), served.end(), t.serials[i]) != served.end()) ++i;
        if (i == t.count) break;
        served.push_back(t.serials[i]);
        const std::pair<const KsObject*, VXTimerSelector> key(t.objects[i].get(), t.selectors[i]);
        if (t.serials[i] >= firstAdded && std::find(sent.begin(), sent.end(), key) != sent.end()) continue;
        sent.push_back(key);
        // The client stays alive through its own tick even when it removes itself.
        Ref<KsObject> client = t.objects[i];
        VXTimerSelector selector = t.selectors[i];
        try {
            (client.get()->*selector)();
        } catch (const KsException& e) {
            logIgnored(e.reason());
            continue;
        } catch (const std::exception& e) {
            logIgnored(e.what());
            continue;
        } catch (...) {
            logIgnored("unknown exception");
            continue;
        }
        // The last client went away: the timer is dead and its table empty.
        if (!keepTimer->isValid()) break;
    }
}

void VXSharedTimers::addClient(KsObject* object, VXTimerSelector selector, float frequency) {
    static const char* const kSel = "addClient:selector:frequency:";
    GF_CHECK_ARGUMENT_NOT_NULL(this, kSel, object);
    GF_CHECK_ARGUMENT_NOT_NULL(this, kSel, selector);
    GF_CHECK_ARGUMENT(this, kSel, frequency, frequency > 0.0);
    const double interval = 1.0 / frequency;

    ClientTable* target = nullptr;
    for (Entry& e : timers_) {
        double t = e.timer->interval();
        if (t >= 0.95 * interval && t <= 1.05 * interval && e.table->count < kMaxClientsPerTimer) {
            target = e.table.get();
            break;
        }
    }
    if (!target) {
        std::shared_ptr<ClientTable> table;
        try {
            table = std::make_shared<ClientTable>();
        } catch (const std::bad_alloc&) {
            GFThrowException(this, kSel, KsGenericException, "Memory allocation failed");
        }
        Ref<KsTimer> timer;
        try {
            timer =
                KsTimer::make(detail::absoluteTimeNow(), interval, true, [table](KsTimer* t) { fireTable(t, table); });
        } catch (const std::bad_alloc&) {
        }
        if (!timer) GFThrowException(this, kSel, KsGenericException, "Object creation failed");
        timers_.push_back(Entry{timer, table});
        KsRunLoop& loop = KsRunLoop::current();
        loop.addTimer(timer, KsDefaultRunLoopMode);
        loop.addTimer(timer, KsEventTrackingRunLoopMode);
        loop.addTimer(timer, KsModalPanelRunLoopMode);
        target = table.get();
    }
    target->objects[target->count] = Ref<KsObject>(object);
    target->selectors[target->count] = selector;
    target->serials[target->count] = target->nextSerial++;
    ++target->count;
}

void VXSharedTimers::removeClient(KsObject* object, VXTimerSelector selector) {
    GF_CHECK_ARGUMENT_NOT_NULL(this, "removeClient:selector:", object);
    // Released only when the lists are consistent again: a client's teardown may call back here.
    std::vector<Ref<KsObject>> released;
    std::vector<Ref<KsTimer>> dropped;
    for (size_t t = timers_.size(); t-- > 0;) {
        ClientTable& table = *timers_[t].table;
        for (uint64_t i = table.count; i-- > 0;) {
            if (table.objects[i].get() != object || (selector && table.selectors[i] != selector)) continue;
            released.push_back(std::move(table.objects[i]));
            --table.count;
            table.objects[i] = std::move(table.objects[table.count]);
            table.selectors[i] = table.selectors[table.count];
            table.serials[i] = table.serials[table.count];
            table.selectors[table.count] = nullptr;
            table.serials[table.count] = 0;
        }
        if (table.count == 0) {
            dropped.push_back(timers_[t].timer);
            timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(t));
        }
    }
    for (const Ref<KsTimer>& timer : dropped) timer->invalidate();
}

std::string VXSharedTimers::description() const {
    KsArray list;
    for (const Entry& e : timers_) list.push_back(KsValue(e.timer));
    return KsFormat("<%@ = %p | timers = %@>", className(), static_cast<const void*>(this), list);
}

Ref<KsTimer> VXSharedTimers::timerAtIndex(size_t index) const {
    return index < timers_.size() ? timers_[index].timer : nullptr;
}

uint64_t VXSharedTimers::clientCountAtIndex(size_t index) const {
    return index < timers_.size() ? timers_[index].table->count : 0;
}
