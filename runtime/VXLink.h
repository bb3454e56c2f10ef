#pragma once
// A link between two patch ports inside one patch: creating it connects the destination port to
// the source port, deleting it disconnects them.

#include "graph/GFConnection.h"

class VXPatch;
class VXPort;

class VX_EXPORT VXLink : public GFConnection {
    KS_DECLARE_CLASS(VXLink)
public:
    VXLink();
    bool initWithGraph(GFGraph* graph, GFPort* sourcePort, GFPort* destinationPort,
                       const KsDictionary* arguments) override;
    void connectionWillDeleteFromGraph() override;
    VXPatch* sourcePatch() const;
    VXPatch* destinationPatch() const;
    VXPatch* parentPatch() const;
    KsObject* _proExtension() const { return proExtension_.get(); }

protected:
    ~VXLink() override;

private:
    Ref<VXPort> destination_;
    Ref<KsObject> proExtension_;
};

// The class of the per-link extension object; never set by the library itself.
VX_EXPORT extern KsClass* VXLinkExtensionClass;
