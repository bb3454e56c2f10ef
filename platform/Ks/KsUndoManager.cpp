#include "platform/Ks/KsUndoManager.h"

#include <algorithm>

#include "platform/Ks/KsException.h"
#include "platform/Ks/KsScopeGuard.h"

KS_DEFINE_CLASS(KsUndoManager, KsObject, ksFactory<KsUndoManager>())

KsUndoManager::KsUndoManager() = default;
KsUndoManager::~KsUndoManager() = default;

void KsUndoManager::registerUndo(KsObject* target, Action action) {
    if (!action) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "action");
    if (disabled_ > 0) return;
    if (mode_ == Mode::Normal) redoStack_.clear();
    if (open_.empty()) {
        open_.push_back(Group{});
        open_.back().entries.push_back(Entry{target, std::move(action)});
        closeGroup();
        return;
    }
    open_.back().entries.push_back(Entry{target, std::move(action)});
}

void KsUndoManager::beginUndoGrouping() { open_.push_back(Group{}); }

void KsUndoManager::endUndoGrouping() {
    if (open_.empty())
        KsException::raise(KsInternalInconsistencyException, "endUndoGrouping called without a matching begin");
    closeGroup();
}

// Closes the innermost open group: nested groups fold into their parent, the outermost one goes to
// the stack the current mode builds (the redo stack while undoing). Empty groups are dropped.
void KsUndoManager::closeGroup() {
    Group group = std::move(open_.back());
    open_.pop_back();
    if (!open_.empty()) {
        Group& parent = open_.back();
        for (auto& e : group.entries) parent.entries.push_back(std::move(e));
        if (parent.name.empty()) parent.name = std::move(group.name);
        return;
    }
    if (group.entries.empty()) return;
    (mode_ == Mode::Undoing ? redoStack_ : undoStack_).push_back(std::move(group));
}

bool KsUndoManager::canUndo() const {
    if (!undoStack_.empty()) return true;
    return open_.size() == 1 && !open_.front().entries.empty();
}

bool KsUndoManager::canRedo() const { return !redoStack_.empty(); }

void KsUndoManager::runGroup(std::vector<Group>& from, Mode mode) {
    if (from.empty()) return;
    Group group = std::move(from.back());
    from.pop_back();
    Mode saved = mode_;
    mode_ = mode;
    open_.push_back(Group{});
    open_.back().name = group.name;
    KsScopeExit restore([this, saved] {
        // Whatever the actions registered becomes the opposite group, even when one raised.
        closeGroup();
        mode_ = saved;
    });
    for (auto it = group.entries.rbegin(); it != group.entries.rend(); ++it) it->action();
}

void KsUndoManager::undo() {
    if (open_.size() > 1)
        KsException::raise(KsInternalInconsistencyException, "undo called with %i nested undo groups open",
                           static_cast<int>(open_.size()));
    if (open_.size() == 1) closeGroup();
    runGroup(undoStack_, Mode::Undoing);
}

void KsUndoManager::redo() {
    if (!open_.empty())
        KsException::raise(KsInternalInconsistencyException, "redo called with %i undo groups open",
                           static_cast<int>(open_.size()));
    runGroup(redoStack_, Mode::Redoing);
}

void KsUndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    for (auto& g : open_) g.entries.clear();
}

void KsUndoManager::removeAllActionsWithTarget(const KsObject* target) {
    auto strip = [target](Group& g) {
        std::erase_if(g.entries, [target](const Entry& e) { return e.target == target; });
    };
    for (auto* stack : {&undoStack_, &redoStack_}) {
        for (auto& g : *stack) strip(g);
        std::erase_if(*stack, [](const Group& g) { return g.entries.empty(); });
    }
    for (auto& g : open_) strip(g);
}

void KsUndoManager::disableUndoRegistration() { ++disabled_; }

void KsUndoManager::enableUndoRegistration() {
    if (disabled_ == 0)
        KsException::raise(KsInternalInconsistencyException,
                           "enableUndoRegistration called without a matching disableUndoRegistration");
    --disabled_;
}

void KsUndoManager::setActionName(const std::string& name) {
    if (!open_.empty())
        open_.back().name = name;
    else if (!undoStack_.empty())
        undoStack_.back().name = name;
}

std::string KsUndoManager::undoActionName() const {
    if (open_.size() == 1 && !open_.front().entries.empty()) return open_.front().name;
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string KsUndoManager::redoActionName() const { return redoStack_.empty() ? std::string() : redoStack_.back().name; }
