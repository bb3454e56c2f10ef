/*
 * Records undo actions in groups and replays them. Registered actions collect in the innermost
 * group of open_; when the outermost group closes it moves to the undo stack, or to the redo stack
 * while undoing. Undo and redo both go through runGroup, which catches what the replayed actions
 * register as the opposite group. A per-thread event depth lets the registrations of one event
 * share a group, closed when the outermost event ends.
 */
#include "platform/Ks/core/KsUndoManager.h"

#include <algorithm>
#include <iterator>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"

KS_DEFINE_CLASS(KsUndoManager, KsObject, ksFactory<KsUndoManager>())

KsUndoManager::KsUndoManager() = default;

namespace {
// The event being handled on this thread and the managers that opened a group for it.
thread_local int tEventDepth = 0;
thread_local std::vector<Ref<KsUndoManager>> tEventManagers;
}  // namespace

void KsUndoManager::beginEventGrouping() { ++tEventDepth; }

void KsUndoManager::endEventGrouping() {
    // Events nest, so only the outermost end closes groups; an end without a begin is ignored.
    if (tEventDepth == 0 || --tEventDepth > 0) return;
    std::vector<Ref<KsUndoManager>> managers;
    // Swapping first keeps the loop's vector untouched if closing a group leads to new entries in
    // the thread's list.
    managers.swap(tEventManagers);
    for (Ref<KsUndoManager>& manager : managers) manager->closeEventGroup();
}

void KsUndoManager::openEventGroupIfNeeded() {
    if (!open_.empty() || !groupsByEvent_ || tEventDepth == 0 || mode_ != Mode::Normal) return;
    open_.push_back(Group{});
    eventGroupOpen_ = true;
    // The Ref keeps the manager alive until the event ends.
    tEventManagers.push_back(Ref<KsUndoManager>(this));
}

void KsUndoManager::closeEventGroup() {
    // The flag is already clear when undo() closed the group during the event, or when the manager
    // was listed twice because a second group opened after that.
    if (!eventGroupOpen_) return;
    if (open_.size() > 1) return;  // explicit groups left open: the event's group waits for them
    eventGroupOpen_ = false;
    if (open_.size() == 1) closeGroup();
}

// Actions own what they captured (a removed node, say), and such an object may remove its own
// actions from its destructor. Dropped actions are therefore always moved out of the stacks first
// and destroyed once the stacks are consistent again.
KsUndoManager::~KsUndoManager() { removeAllActions(); }

void KsUndoManager::registerUndo(KsObject* target, Action action) {
    if (!action) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "action");
    // Returning before the redo stack is touched means that an ignored registration leaves redo
    // available.
    if (disabled_ > 0) return;
    std::vector<Group> dropped;
    // A new action outside undo and redo invalidates the redo stack. During a replay the stack
    // must stay, since further redos still need it.
    if (mode_ == Mode::Normal) dropped.swap(redoStack_);
    openEventGroupIfNeeded();
    // With no group open, the action becomes an undo step of its own.
    if (open_.empty()) {
        open_.push_back(Group{});
        open_.back().entries.push_back(Entry{target, std::move(action)});
        closeGroup();
        return;
    }
    open_.back().entries.push_back(Entry{target, std::move(action)});
}

void KsUndoManager::beginUndoGrouping() {
    openEventGroupIfNeeded();
    open_.push_back(Group{});
}

void KsUndoManager::endUndoGrouping() {
    if (open_.empty())
        KsException::raise(KsInternalInconsistencyException, "endUndoGrouping called without a matching begin");
    closeGroup();
    if (open_.empty()) eventGroupOpen_ = false;
}

// Closes the innermost open group: nested groups fold into their parent, the outermost one goes to
// the stack the current mode builds (the redo stack while undoing). Empty groups are dropped.
void KsUndoManager::closeGroup() {
    Group group = std::move(open_.back());
    open_.pop_back();
    if (!open_.empty()) {
        Group& parent = open_.back();
        for (auto& e : group.entries) parent.entries.push_back(std::move(e));
        // An outer name wins; a nested group's name is used only when the parent has none.
        if (parent.name.empty()) parent.name = std::move(group.name);
        return;
    }
    if (group.entries.empty()) return;
    (mode_ == Mode::Undoing ? redoStack_ : undoStack_).push_back(std::move(group));
}

bool KsUndoManager::canUndo() const {
    if (!undoStack_.empty()) return true;
    // A single open group counts because undo() closes it before replaying.
    return open_.size() == 1 && !open_.front().entries.empty();
}

bool KsUndoManager::canRedo() const { return !redoStack_.empty(); }

void KsUndoManager::runGroup(std::vector<Group>& from, Mode mode) {
    if (from.empty()) return;
    // The group leaves its stack before any action runs, so actions may change the stacks freely.
    Group group = std::move(from.back());
    from.pop_back();
    Mode saved = mode_;
    mode_ = mode;
    open_.push_back(Group{});
    // The name carries over, so redo shows the same one as the undo it reverses.
    open_.back().name = group.name;
    KsScopeExit restore([this, saved] {
        // Whatever the actions registered becomes the opposite group, even when one raised.
        closeGroup();
        // Must follow closeGroup(), which chooses the destination stack by mode_.
        mode_ = saved;
    });
    // Latest first: actions registered as A, B, C run as C, B, A.
    for (auto it = group.entries.rbegin(); it != group.entries.rend(); ++it) it->action();
}

void KsUndoManager::undo() {
    if (open_.size() > 1)
        KsException::raise(KsInternalInconsistencyException, "undo called with %i nested undo groups open",
                           static_cast<int>(open_.size()));
    if (open_.size() == 1) closeGroup();
    eventGroupOpen_ = false;
    runGroup(undoStack_, Mode::Undoing);
}

void KsUndoManager::redo() {
    // If this group holds actions, registering them has already emptied the redo stack, and the
    // redo then does nothing.
    if (open_.size() == 1 && eventGroupOpen_) closeEventGroup();
    if (!open_.empty())
        KsException::raise(KsInternalInconsistencyException, "redo called with %i undo groups open",
                           static_cast<int>(open_.size()));
    runGroup(redoStack_, Mode::Redoing);
}

void KsUndoManager::removeAllActions() {
    std::vector<Group> dropped;
    dropped.swap(undoStack_);
    for (auto& g : redoStack_) dropped.push_back(std::move(g));
    redoStack_.clear();
    // Open groups lose their entries but stay open, so that pending endUndoGrouping and closeGroup
    // calls still find them.
    for (auto& g : open_) {
        dropped.push_back(Group{std::move(g.entries), {}});
        g.entries.clear();
    }
}

void KsUndoManager::removeAllActionsWithTarget(const KsObject* target) {
    std::vector<Entry> dropped;
    auto strip = [target, &dropped](Group& g) {
        // Stable, because the surviving entries must keep their registration order for replay.
        auto kept = std::stable_partition(g.entries.begin(), g.entries.end(),
                                          [target](const Entry& e) { return e.target != target; });
        std::move(kept, g.entries.end(), std::back_inserter(dropped));
        g.entries.erase(kept, g.entries.end());
    };
    for (auto* stack : {&undoStack_, &redoStack_}) {
        for (auto& g : *stack) strip(g);
        // Emptied groups would otherwise remain as undo steps that do nothing.
        std::erase_if(*stack, [](const Group& g) { return g.entries.empty(); });
    }
    for (auto& g : open_) strip(g);
}

// Calls are counted: two disables need two enables before registration resumes.
void KsUndoManager::disableUndoRegistration() { ++disabled_; }

void KsUndoManager::enableUndoRegistration() {
    if (disabled_ == 0)
        KsException::raise(KsInternalInconsistencyException,
                           "enableUndoRegistration called without a matching disableUndoRegistration");
    --disabled_;
}

void KsUndoManager::setActionName(const std::string& name) {
    // Names the innermost open group, else the latest undo step; with neither, the name is
    // dropped.
    if (!open_.empty())
        open_.back().name = name;
    else if (!undoStack_.empty())
        undoStack_.back().name = name;
}

std::string KsUndoManager::undoActionName() const {
    if (open_.size() == 1 && !open_.front().entries.empty()) return open_.front().name;
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string KsUndoManager::redoActionName() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}
