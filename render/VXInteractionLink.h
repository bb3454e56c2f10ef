#pragma once
// The interaction step of a rendering patch's evaluation: hands the patch and the iteration to the
// interaction patch on its interaction input; when the input went empty, hands null to the one it
// drove last and removes that one's entries from the event manager.

#include <cstdint>

#include "platform/Ks/core/KsObject.h"

class VXEventManager;
class VXInteractionPort;
class VXRenderingPatch;

class VXInteractionLink {
public:
    void update(VXRenderingPatch* patch, VXInteractionPort* input, uint64_t iteration, VXEventManager* events);
    KsObject* savedInteractionPatch() const { return saved_.get(); }

private:
    Ref<KsObject> saved_;
};
