/*
 * Supplies the runtime tests with patches that log their lifecycle hooks, a patch with keyed
 * state, a node registry and a context that starts and stops patches. The hooks all append to one
 * process-wide log, so entries from an earlier test remain until a caller clears them. The context
 * creates its rendering info on start and drops it on stop, so pausing and resuming belong between
 * a successful start and the matching stop.
 */
#include "RuntimeTestSupport.h"

VX_REGISTER_PATCH_CLASS(TRecorder)
VX_REGISTER_PATCH_CLASS(TConsumer)
VX_REGISTER_PATCH_CLASS(TProvider)
VX_REGISTER_PATCH_CLASS(TProcessor)
VX_REGISTER_PATCH_CLASS(TNoConsumerMacro)
VX_REGISTER_PATCH_CLASS(TStateful)
KS_DEFINE_CLASS(TestContext, VXContext, nullptr)

std::vector<std::string>& lifecycleLog() {
    static std::vector<std::string> log;
    return log;
}

std::string TRecorder::name() const {
    // Falls back to the class name when there is no user info or it holds no "name" string.
    const std::string* n = _userInfo() ? _userInfo()->findString("name") : nullptr;
    return n ? *n : className();
}
bool TRecorder::setup(VXContext*) {
    // Logged before the result is returned, so a setup that fails still leaves its entry.
    lifecycleLog().push_back("setup " + name());
    return !failSetup;
}
void TRecorder::enable(VXContext*) { lifecycleLog().push_back("enable " + name()); }
void TRecorder::disable(VXContext*) { lifecycleLog().push_back("disable " + name()); }
void TRecorder::cleanup(VXContext*) { lifecycleLog().push_back("cleanup " + name()); }

void TStateful::defineProperties() {
    // The static initialiser runs the registration once, however often this method is called.
    static bool done = [] {
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) {
            return KsValue(static_cast<int64_t>(static_cast<const TStateful&>(o).count), KsNumberType::SInt64);
        };
        count.set = [](KsObject& o, const KsValue& v) { static_cast<TStateful&>(o).count = v.integerValue(); };
        count.setNil = [](KsObject& o) { static_cast<TStateful&>(o).count = 0; };
        count.validate = [](const KsObject&, KsValue& v, std::string& error) {
            // Null passes because setNil can store it as 0. Zero passes too, while -1 and
            // non-numeric values are refused with the error text.
            if (v.isNull() || (v.isNumeric() && v.integerValue() >= 0)) return true;
            error = "count must not be negative";
            return false;
        };
        KsPropertyAccessor flag;
        flag.get = [](const KsObject& o) { return KsValue(static_cast<const TStateful&>(o).flag); };
        flag.set = [](KsObject& o, const KsValue& v) { static_cast<TStateful&>(o).flag = v.boolValue(); };
        flag.setNil = [](KsObject& o) { static_cast<TStateful&>(o).flag = false; };
        KsPropertyAccessor payload;
        payload.get = [](const KsObject& o) { return static_cast<const TStateful&>(o).payload; };
        payload.set = [](KsObject& o, const KsValue& v) { static_cast<TStateful&>(o).payload = v; };
        KsProperties<TStateful>(TStateful::staticClass()).add("count", count).add("flag", flag).add("payload", payload);
        return true;
    }();
    (void)done;
}

GFNodeManager* runtimeTestManager() {
    static GFNodeManager* manager = [] {
        Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.runtime");
        for (KsClass* c : {VXPatch::staticClass(), TRecorder::staticClass(), TConsumer::staticClass(),
                           TProvider::staticClass(), TProcessor::staticClass(), TStateful::staticClass()})
            m->registerNodeWithClass(c);
        // Leaked on purpose of lifetime: the static pointer stays valid until the process ends.
        return m.leak();
    }();
    return manager;
}

bool TestContext::startRenderingPatch(VXPatch* patch, const KsDictionary*) {
    info = makeRef<VXPatchRenderingInfo>(this);
    Ref<VXRenderState> state = makeRef<VXRenderState>();
    state->initWithContext(this, patch);
    if (!patch->_setup(info.get(), state.get())) {
        // A failed setup skips activation and leaves no info behind.
        info.reset();
        return false;
    }
    patch->_activate();
    return true;
}

void TestContext::stopRenderingPatch(VXPatch* patch) {
    patch->_cleanup();
    info.reset();
}

void TestContext::pauseRenderingPatch(VXPatch*) { ++info->pausedCount; }
void TestContext::resumeRenderingPatch(VXPatch*) { --info->pausedCount; }

Ref<VXPatch> makeHost() { return GFNode::make<VXPatch>(); }
