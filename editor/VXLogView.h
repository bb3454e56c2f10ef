#pragma once
// The composition editor's console: one time-stamped line per message a patch logs, optionally
// only the messages of the patches inside one root patch. Patches log on the thread that runs
// them; the view formats the line there and hands it to the main thread, where the text is
// touched. The text keeps the last kVXLogViewMaxLines lines.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsBinding.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTextView.h"

class VXPatch;

extern const char* const VXLogViewNewMessageNotification;  // "VXLogViewNewMessageNotification"

class VXLogView : public KsView, public KsBindable {
    KS_DECLARE_CLASS(VXLogView)
public:
    static constexpr size_t kVXLogViewMaxLines = 10000;

    explicit VXLogView(DyRect frame = DyRect{});
    static Ref<VXLogView> make(DyRect frame) { return makeRef<VXLogView>(frame); }

    // Only messages of this patch and the patches inside it are shown; null shows all. Another
    // patch clears the log. Main thread.
    Ref<VXPatch> rootPatch() const;
    void setRootPatch(VXPatch* patch);
    void clear();

    // A logged message, on the thread that logged it.
    void _message(const KsNotification& notification);
    // Appends one line (ending in a line break) on the main thread.
    void _appendLog(const std::string& line);
    // The line a message gives at absolute time `time`.
    static std::string formatLine(double time, const VXPatch* patch, const std::string& message);
    // The name a patch shows in the log: its user-info "name", its attribute "name" or its class.
    static std::string displayName(const VXPatch* patch);

    KsScrollView* scrollView() const { return scrollView_.get(); }
    KsTextView* textView() const { return textView_.get(); }

    std::vector<std::string> exposedBindings() const override { return {"rootPatch"}; }
    std::string valueClassForBinding(const std::string& binding) const override;
    void setValueForBinding(const KsValue& value, const std::string& binding) override;

    static void registerInterfaces();

protected:
    ~VXLogView() override;

private:
    friend struct VXLogViewInterface;
    // What the logging threads read: the root patch snapshot and the lines waiting for the main
    // thread. Shared with the observer so that a message under way never reaches a freed view.
    // (The root is behind a lock of its own rather than in a std::atomic<std::shared_ptr>, whose
    // load in libstdc++ 12 lets go of its lock with a relaxed store: a reader's copy and the next
    // store are then left unordered.)
    struct Shared {
        std::shared_ptr<const Ref<VXPatch>> loadRoot() {
            std::lock_guard<std::mutex> hold(rootLock);
            return root;
        }
        void storeRoot(std::shared_ptr<const Ref<VXPatch>> value) {
            std::lock_guard<std::mutex> hold(rootLock);
            root.swap(value);
        }
        std::mutex rootLock;
        std::shared_ptr<const Ref<VXPatch>> root;
        std::mutex lock;
        std::vector<std::string> pending;
    };
    void flushPending();
    void appendLines(const std::vector<std::string>& lines);

    Ref<KsView> insideView_;
    Ref<KsScrollView> scrollView_;
    Ref<KsTextView> textView_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Ref<KsObject> observer_;
    std::vector<size_t> lineLengths_;
    size_t firstLine_ = 0;
};
