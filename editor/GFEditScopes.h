#pragma once
// Helpers of the editing code: whether a node's user info holds a key, and the scopes that keep
// every change made within in one undo group and hold a node's notifications until the end,
// however the scope is left.

#include "graph/GFNode.h"
#include "platform/Ks/core/KsUndoManager.h"

inline bool GFNodeHasUserInfoKey(const GFNode* node, const char* key) {
    const KsDictionary* info = node ? node->_userInfo() : nullptr;
    return info && info->contains(key);
}

class GFUndoGroup {
public:
    explicit GFUndoGroup(KsUndoManager* undo) : undo_(undo) {
        if (undo_) undo_->beginUndoGrouping();
    }
    ~GFUndoGroup() {
        if (undo_) undo_->endUndoGrouping();
    }
    GFUndoGroup(const GFUndoGroup&) = delete;
    GFUndoGroup& operator=(const GFUndoGroup&) = delete;

private:
    KsUndoManager* undo_;
};

class GFPausedNotifications {
public:
    explicit GFPausedNotifications(GFNode* node) : node_(node) {
        if (node_) node_->pauseNotifications();
    }
    ~GFPausedNotifications() { resume(); }
    // Resumes before the end of the scope (once).
    void resume() {
        if (node_) node_->resumeNotifications();
        node_ = nullptr;
    }
    GFPausedNotifications(const GFPausedNotifications&) = delete;
    GFPausedNotifications& operator=(const GFPausedNotifications&) = delete;

private:
    GFNode* node_;
};
