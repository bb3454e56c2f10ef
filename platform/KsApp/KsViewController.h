#pragma once
// View controllers: a view made from an interface of the registry (named by the controller's
// interface name, with the controller as owner) or given, a title and a represented object.

#include <string>

#include "platform/Ks/core/KsValue.h"
#include "platform/KsApp/KsResponder.h"
#include "platform/KsApp/KsView.h"

class KsBundle;

class KsViewController : public KsResponder {
    KS_DECLARE_CLASS(KsViewController)
public:
    // `nibName` names the interface loadView builds; empty means the view is given by setView.
    explicit KsViewController(std::string nibName = {}, const KsBundle* bundle = nullptr);

    const std::string& nibName() const { return nibName_; }
    const KsBundle* nibBundle() const { return bundle_; }
    // The view, loaded on first use.
    KsView* view();
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    void setView(KsView* view);
    // Builds the named interface with this controller as owner; its builder sets the view. Raises
    // KsGenericException "Cannot find nib file" when the registry has no such interface, and when
    // nothing set the view.
    virtual void loadView();
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const KsValue& representedObject() const { return represented_; }
    virtual void setRepresentedObject(KsValue value) { represented_ = std::move(value); }

protected:
    ~KsViewController() override;

private:
    std::string nibName_;
    const KsBundle* bundle_;
    Ref<KsView> view_;
    std::string title_;
    KsValue represented_;
};
