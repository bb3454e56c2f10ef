#pragma once
// The view hosts give a composition renderer (a playback view or a composition layer) to edit the
// published inputs of its root patch while it plays: one row per input in a scroll view. It follows
// a playback view when it loads another composition, and tells an optional delegate which inputs
// to show and when a shown input changed.

#include <optional>
#include <string>

#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsScrollView.h"

class VXPatch;
class VXPatchParameterView;
class VXCompositionParameterView;

class VXCompositionParameterViewDelegate {
public:
    virtual ~VXCompositionParameterViewDelegate();
    // Whether the row of `key` shows; `attributes` is the renderer's entry for the key, or null.
    virtual bool compositionParameterViewShouldDisplayParameter(VXCompositionParameterView*, const std::string&,
                                                                const KsDictionary*) {
        return true;
    }
    virtual void compositionParameterViewDidChangeParameter(VXCompositionParameterView*, const std::string&) {}
};

class VXCompositionParameterView : public KsView, public KsKeyValueObserver, public KsCoding {
    KS_DECLARE_CLASS(VXCompositionParameterView)
public:
    explicit VXCompositionParameterView(DyRect frame = DyRect{});
    // For decoding: the subviews are made by initWithCoder.
    struct DecodingTag {};
    explicit VXCompositionParameterView(DecodingTag);
    static Ref<VXCompositionParameterView> make(DyRect frame) { return makeRef<VXCompositionParameterView>(frame); }

    // A VXView or a VXCompositionLayer (any other object gives no rows). A playback view's later
    // patches are followed; a layer is read once, when set.
    KsObject* compositionRenderer() const { return renderer_.get(); }
    void setCompositionRenderer(KsObject* renderer);
    bool hasParameters() const;
    KsRGBA backgroundColor() const;
    void setBackgroundColor(KsRGBA color);
    bool drawsBackground() const;
    void setDrawsBackground(bool on);
    uint64_t borderType() const;
    void setBorderType(uint64_t type);
    VXCompositionParameterViewDelegate* delegate() const { return delegate_; }
    void setDelegate(VXCompositionParameterViewDelegate* delegate) { delegate_ = delegate; }

    KsScrollView* scrollView() const { return scroll_.get(); }
    VXPatchParameterView* parametersView() const { return inner_.get(); }
    // The renderer's attributes entry for an input key, or null.
    std::optional<KsDictionary> attributesForKey(const std::string& key) const;

    void observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                void* context) override;

    // Keyed coders only (KsInvalidArchiveOperationException otherwise): the frame, the renderer
    // (conditionally) and the appearance. A decoded view holds its renderer without showing its
    // rows; setting that renderer again changes nothing.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

protected:
    ~VXCompositionParameterView() override;

private:
    void finishInitialization();
    void applyPatch(VXPatch* patch);
    VXPatch* rendererPatch() const;

    Ref<KsObject> renderer_;
    Ref<KsScrollView> scroll_;
    Ref<VXPatchParameterView> inner_;
    VXCompositionParameterViewDelegate* delegate_ = nullptr;
    bool notifying_ = false;
    // The ports observed, with the paths they are observed by on their nodes.
    std::vector<std::pair<Ref<KsObject>, std::string>> observed_;
};
