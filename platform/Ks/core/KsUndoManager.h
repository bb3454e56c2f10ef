#pragma once
// Undo and redo of registered actions. An action is a closure with the object it acts on (the
// target, borrowed: it is used only to remove the target's actions). Actions are kept in groups;
// undoing a group runs its actions newest first, and whatever they register while undoing becomes
// the redo group, so redo replays the change and registers the undo again.
//
// A registration outside an explicit group makes a group of its own, except while the thread
// handles an event (between beginEventGrouping and endEventGrouping, which the application's event
// dispatch calls): then the first registration or group of a manager opens a group that stays open
// until the event is handled, so everything one event changes is undone at once. The manager
// belongs to the thread that edits the model; it takes no locks.

#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"

class KsUndoManager : public KsObject {
    KS_DECLARE_CLASS(KsUndoManager)
public:
    using Action = std::function<void()>;

    KsUndoManager();

    // Registers `action` on behalf of `target` (may be null). Ignored while registration is
    // disabled. Outside undo and redo, a registration clears the redo stack.
    void registerUndo(KsObject* target, Action action);

    // Explicit groups nest; only the outermost one becomes an entry of the stack. Ending a group
    // that was not begun raises KsInternalInconsistencyException.
    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return static_cast<int>(open_.size()); }

    // Grouping by event, on by default.
    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool groups) { groupsByEvent_ = groups; }
    // An event is being handled on the calling thread from begin to end; nested pairs count as
    // one. The end closes the groups the event opened (a manager left with explicit groups open
    // keeps them open).
    static void beginEventGrouping();
    static void endEventGrouping();

    bool canUndo() const;
    bool canRedo() const;
    // Undoes the newest group. An open outermost group is closed first; undoing with nested groups
    // open raises KsInternalInconsistencyException. Without a group to undo nothing happens.
    void undo();
    void redo();
    bool isUndoing() const { return mode_ == Mode::Undoing; }
    bool isRedoing() const { return mode_ == Mode::Redoing; }

    void removeAllActions();
    // Drops every action of `target` from both stacks (and from open groups); emptied groups go.
    void removeAllActionsWithTarget(const KsObject* target);

    // Counted: registration is on when every disable was matched by an enable. An enable without
    // a disable raises KsInternalInconsistencyException.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disabled_ == 0; }

    // Names the group being built (the open one, else the newest undo group).
    void setActionName(const std::string& name);
    std::string undoActionName() const;
    std::string redoActionName() const;

protected:
    ~KsUndoManager() override;

private:
    struct Entry {
        KsObject* target;
        Action action;
    };
    struct Group {
        std::vector<Entry> entries;
        std::string name;
    };
    enum class Mode { Normal, Undoing, Redoing };

    void closeGroup();
    void openEventGroupIfNeeded();
    void closeEventGroup();
    void runGroup(std::vector<Group>& from, Mode mode);

    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    std::vector<Group> open_;  // explicit groups being built, outermost first
    Mode mode_ = Mode::Normal;
    int disabled_ = 0;
    bool groupsByEvent_ = true;
    bool eventGroupOpen_ = false;  // open_.front() is the group of the event being handled
};
