/*
 * Registers the six test patch classes with the shared patch registry and builds a small
 * ready-made graph from one of them. Building the graph runs the registration first, so a test
 * that starts there needs no setup call.
 */
#include "tests/runtime/CompositionTestSupport.h"

#include <mutex>

#include "platform/Ks/core/KsException.h"

#include "runtime/VXPatchRegistry.h"

VX_REGISTER_PATCH_CLASS(CTProcessor)
VX_REGISTER_PATCH_CLASS(CTUnsafe)
VX_REGISTER_PATCH_CLASS(CTMacro)
VX_REGISTER_PATCH_CLASS(CTConsumer)
VX_REGISTER_PATCH_CLASS(CTThrower)
VX_REGISTER_PATCH_CLASS(CTSink)

bool CTThrower::setState(const KsDictionary&) { throw KsException(KsGenericException, "state rejected"); }

namespace vxtest {

void registerCompositionTestPatches() {
    static std::once_flag once;
    // Threads that arrive together wait here until the first has registered every class. If a
    // registration throws, the flag stays unset and the next call starts again from the first
    // class.
    std::call_once(once, [] {
        VXNodeManager* registry = VXPatchRegistry::patchManager();
        registry->registerNodeWithClass(CTProcessor::staticClass());
        registry->registerNodeWithClass(CTUnsafe::staticClass());
        registry->registerNodeWithClass(CTMacro::staticClass());
        registry->registerNodeWithClass(CTConsumer::staticClass());
        registry->registerNodeWithClass(CTThrower::staticClass());
        registry->registerNodeWithClass(CTSink::staticClass());
    });
}

Ref<VXPatch> makePassThroughRoot(CTProcessor** inner) {
    registerCompositionTestPatches();
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<CTProcessor> processor = GFNode::make<CTProcessor>();
    root->addNode(processor.get(), std::string("processor"));
    // The processor's two image ports stay unpublished.
    root->createProxyPortWithOriginalPort(processor->inputValue, std::string("amount"));
    root->createProxyPortWithOriginalPort(processor->inputLabel, std::string("label"));
    root->createProxyPortWithOriginalPort(processor->outputValue, std::string("result"));
    // The caller gets a plain pointer that holds no reference, so it must not outlive the
    // processor's place in the root.
    if (inner) *inner = processor.get();
    return root;
}

}  // namespace vxtest
