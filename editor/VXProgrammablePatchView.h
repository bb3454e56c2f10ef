#pragma once
// The source view of one source type of a programmable patch. It loads the patch's text, writes
// the edited text back two thirds of a second after the last keystroke (at once when it is
// rebound, detached or released), shows the compile status (error line, message, failure or
// warning icon), colours the keywords the patch class lists in "_sourceKeywords", and sends undo
// and redo to the patch's undo manager. Inspector panels attach it to a patch and a source type
// and detach it when they let the patch go.

#include <optional>
#include <string>
#include <vector>

#include "editor/VXSourceTextView.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsImageView.h"

class KsMenuItem;
class VXProgrammablePatch;

// Seconds between the last keystroke and the write-back.
inline constexpr double kVXSourceTypingDelay = 0.6666666666666666;

class VXProgrammablePatchView : public VXSourceTextView {
    KS_DECLARE_CLASS(VXProgrammablePatchView)
public:
    explicit VXProgrammablePatchView(DyRect frame = DyRect{});
    static Ref<VXProgrammablePatchView> make(DyRect frame) { return makeRef<VXProgrammablePatchView>(frame); }

    // Binds the view to a source type of a patch (null: unbound), writing back a pending edit of
    // the previous binding first.
    void setProgrammablePatch(VXProgrammablePatch* patch, const std::string& sourceType);
    void detach() { setProgrammablePatch(nullptr, sourceType_); }
    VXProgrammablePatch* programmablePatch() const { return targetPatch_.get(); }
    const std::string& sourceType() const { return sourceType_; }

    KsTextField* statusField() const { return statusField_.get(); }
    void setStatusField(KsTextField* field) { statusField_ = Ref<KsTextField>(field); }
    KsImageView* statusImage() const { return statusImage_.get(); }
    void setStatusImage(KsImageView* image) { statusImage_ = Ref<KsImageView>(image); }

    void textDidChange() override;
    // Writes the text to the patch and shows the new compile status.
    void _updateSource(KsTimer* timer);
    void _patchUpdated(const KsNotification& notification);
    void _setCompileResult(const std::optional<KsDictionary>& status);
    void _setUndoManager(KsUndoManager* manager) { undoManager_ = Ref<KsUndoManager>(manager); }
    bool hasPendingWriteBack() const { return typingTimer_ != nullptr; }

    // The base's decoding, then undo to the patch and the find bar searching as it is typed, as
    // the constructor sets them.
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    bool performAction(const std::string& selector, KsObject* sender) override;
    // Undo and redo are enabled only when the patch's undo manager can.
    bool validateMenuItem(const KsMenuItem* item) const;

    // The words of a string, white space (blanks, tabs, line ends) separating them.
    static std::vector<std::string> _keywordsFromString(const std::string& string);
    // The keyword table of a keyword list (an array of {"color", "list"} dictionaries; a later
    // entry wins); null when the value is not an array.
    static std::optional<VXSourceKeywordTable> _keywordsAndColorsFromXML(const KsValue& list);
    // Shows a compile status on a source view, its status field and its status image.
    static void showCompileStatus(VXSourceTextView* view, KsTextField* field, KsImageView* image,
                                  const std::optional<KsDictionary>& status);

protected:
    ~VXProgrammablePatchView() override;

private:
    void flushPendingWriteBack();
    void stopObserving();

    Ref<KsTextField> statusField_;
    Ref<KsImageView> statusImage_;
    std::string sourceType_;
    Ref<VXProgrammablePatch> targetPatch_;
    Ref<KsUndoManager> undoManager_;
    Ref<KsTimer> typingTimer_;
    bool disableUpdate_ = false;
};
