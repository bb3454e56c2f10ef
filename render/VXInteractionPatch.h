#pragma once
// What a rendering patch with an interaction input tells the interaction patch linked there: which
// patch it is and which iteration it draws now (null when the link went away).

#include <cstdint>

#include "platform/Ks/KsObject.h"

class VXRenderingPatch;
class VXInteractionPort;

class VX_EXPORT VXInteractionPatch {
public:
    virtual ~VXInteractionPatch();
    virtual void setRenderingPatch(VXRenderingPatch* patch, uint64_t iteration) = 0;
};

class VXEventManager;

// The interaction step of a rendering patch's evaluation: hands the patch and the iteration to the
// interaction patch on its interaction input; when the input went empty, hands null to the one it
// drove last and removes that one's entries from the event manager.
class VX_EXPORT VXInteractionLink {
public:
    void update(VXRenderingPatch* patch, VXInteractionPort* input, uint64_t iteration, VXEventManager* events);
    KsObject* savedInteractionPatch() const { return saved_.get(); }

private:
    Ref<KsObject> saved_;
};
