#pragma once
// The controller of a plug-in's settings view: the plug-in is its represented object. The view's
// interface is looked up by name; the owner of the lookup is the plug-in's class for this class
// itself and the controller's own class for classes derived from it.

#include <string>

#include "platform/KsApp/KsViewController.h"

class VXPlugIn;

class VXPlugInViewController : public KsViewController {
    KS_DECLARE_CLASS(VXPlugInViewController)
public:
    // A null plug-in raises KsGenericException "Argument \"plugIn\" cannot be null".
    VXPlugInViewController(VXPlugIn* plugIn, std::string nibName);
    static Ref<VXPlugInViewController> make(VXPlugIn* plugIn, std::string nibName) {
        return makeRef<VXPlugInViewController>(plugIn, std::move(nibName));
    }

    VXPlugIn* plugIn() const;
    // The class whose resources hold the interface: the plug-in's class, or the derived
    // controller's own class.
    const KsClass* interfaceOwnerClass() const;
    // "<class = address>".
    std::string description() const override;

protected:
    ~VXPlugInViewController() override;
};
