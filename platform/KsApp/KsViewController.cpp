/*
 * Supplies a controller's view on demand, running loadView at the first request and raising when
 * that yields none.
 */
#include "platform/KsApp/KsViewController.h"

#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsInterfaceRegistry.h"

KS_DEFINE_CLASS(KsViewController, KsResponder, nullptr)

KsViewController::KsViewController(std::string nibName, const KsBundle* bundle)
    : nibName_(std::move(nibName)), bundle_(bundle) {}

KsViewController::~KsViewController() {
    // The view may outlive its controller, so it must not keep it as next responder.
    if (view_ && view_->nextResponder() == this) view_->setNextResponder(nullptr);
}

KsView* KsViewController::view() {
    if (!view_) loadView();
    return view_.get();
}

void KsViewController::setView(KsView* view) { view_ = Ref<KsView>(view); }

void KsViewController::loadView() {
    // The view is tested last because loadInterface is what sets it.
    if (nibName_.empty() || !KsInterfaceRegistry::loadInterface(nibName_, this) || !view_)
        KsException::raise(KsGenericException, "%s", KsCannotFindNibFileMessage);
}
