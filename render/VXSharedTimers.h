#pragma once
// One process-wide set of repeating run-loop timers that drive frame ticks. Clients whose
// frequencies lie within 5 % of each other share one timer, up to 16 clients per timer; a timer
// goes away with its last client.
//
// Adding, removing and firing happen on the thread whose run loop carries the timers (the main
// thread for playback views); the list has no lock of its own. A new timer is scheduled on the
// calling thread's run loop in the default, event-tracking and modal-panel modes.
//
// Clients are retained while they are attached, so a client must remove itself before it can go
// away. A client may add or remove clients (itself included) from inside its tick: the firing keeps
// its client table alive and stops once the timer has lost its last client. A removal moves the
// table's last entry into the freed slot. A firing sends the tick once to every client attached
// when it starts and not removed before its turn (a moved client too), and to clients added
// during it; a client and selector added again during the firing after their tick wait for the
// next one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"

class KsTimer;

// The message a client receives on each tick: a member function of the client taking nothing.
// Selectors compare equal when they name the same member function.
using VXTimerSelector = void (KsObject::*)();

class VXSharedTimers : public KsObject {
    KS_DECLARE_CLASS(VXSharedTimers)
public:
    static constexpr uint64_t kMaxClientsPerTimer = 16;

    // The process-wide instance, made on first use under the framework lock.
    static VXSharedTimers* sharedTimers();

    // A separate set (the shared instance is the one clients normally use).
    VXSharedTimers();

    // Attaches `object` (retained) to be sent `selector` about `frequency` times a second. Raises
    // for a null object or selector and for a frequency that is not above 0.
    void addClient(KsObject* object, VXTimerSelector selector, float frequency);
    template <class T>
    void addClient(T* object, void (T::*selector)(), float frequency) {
        addClient(static_cast<KsObject*>(object), static_cast<VXTimerSelector>(selector), frequency);
    }

    // Detaches the entries of `object` with `selector`, or all of its entries when `selector` is
    // null. A timer left without clients is invalidated and dropped. Raises for a null object.
    void removeClient(KsObject* object, VXTimerSelector selector = nullptr);
    template <class T>
    void removeClient(T* object, void (T::*selector)()) {
        removeClient(static_cast<KsObject*>(object), static_cast<VXTimerSelector>(selector));
    }

    std::string description() const override;

    // Inspection, in list order: the number of timers, one timer and its number of clients (null
    // and 0 past the end).
    size_t timerCount() const { return timers_.size(); }
    Ref<KsTimer> timerAtIndex(size_t index) const;
    uint64_t clientCountAtIndex(size_t index) const;

protected:
    ~VXSharedTimers() override;

private:
    struct ClientTable;
    struct Entry {
        Ref<KsTimer> timer;
        std::shared_ptr<ClientTable> table;
    };
    static void fireTable(KsTimer* timer, const std::shared_ptr<ClientTable>& table);

    std::vector<Entry> timers_;
};
