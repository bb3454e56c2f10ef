#pragma once
// What a user interface does for an image manager's profile display: open one for a new manager
// while the user default "VXPerformanceWindows" is set, and close it when the manager goes away.
// With no hooks installed nothing opens. Either call may come on any thread.

class VXImageManager;

struct VXImageManagerProfileHooks {
    void (*open)(VXImageManager* manager) = nullptr;
    void (*close)(const VXImageManager* manager) = nullptr;
};

void VXSetImageManagerProfileHooks(const VXImageManagerProfileHooks& hooks);
