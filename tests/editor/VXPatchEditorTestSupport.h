#pragma once
// Patch classes and a headless window for the patch view and patch actor suites.
#include <gtest/gtest.h>

#include <string>

#include "editor/GFGraphView.h"
#include "editor/VXPatchView.h"
#include "image/VXImagePort.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Tx/TxTextMeasurer.h"
#include "render/VXInteractionPort.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"

namespace vx_patch_editor_test {

// A patch whose ports the test adds, of the execution mode its class describes.
// Its added ports are kept in its state, so that copies and saved compositions have them too.
class TestPortsPatch : public VXPatch {
public:
    VXPort* in(KsClass* portClass, const std::string& key, const char* name = nullptr) {
        return add(true, portClass, key, name);
    }
    VXPort* out(KsClass* portClass, const std::string& key, const char* name = nullptr) {
        return add(false, portClass, key, name);
    }
    std::optional<KsDictionary> state() const override {
        std::optional<KsDictionary> s = VXPatch::state();
        if (s) s->set("testPorts", KsValue(added_));
        return s;
    }
    bool setState(const KsDictionary& state) override {
        if (const KsArray* ports = state.findArray("testPorts"))
            for (const KsValue& v : *ports) {
                const KsDictionary* d = v.getIfDictionary();
                KsClass* cls = d ? KsClass::named(*d->findString("class")) : nullptr;
                if (cls && !portForKey(*d->findString("key")))
                    add(d->findBool("input").value_or(true), cls, *d->findString("key"),
                        d->findString("name") ? d->findString("name")->c_str() : nullptr);
            }
        return VXPatch::setState(state);
    }

private:
    VXPort* add(bool input, KsClass* portClass, const std::string& key, const char* name) {
        std::optional<KsDictionary> attributes;
        if (name) attributes = KsDictionary{{"name", KsValue(name)}};
        KsDictionary record{{"class", KsValue(portClass->name())}, {"key", KsValue(key)}, {"input", KsValue(input)}};
        if (name) record.set("name", KsValue(name));
        added_.push_back(KsValue(record));
        return input ? createInputWithPortClass(portClass, key, attributes)
                     : createOutputWithPortClass(portClass, key, attributes);
    }
    KsArray added_;
};

class TestProcessor : public TestPortsPatch {
    VX_PATCH_CLASS(TestProcessor, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.executionMode(kVXExecutionModeProcessor);
    }
};

class TestConsumer : public TestPortsPatch {
    VX_PATCH_CLASS(TestConsumer, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.executionMode(kVXExecutionModeConsumer);
    }
};

class TestProvider : public TestPortsPatch {
    VX_PATCH_CLASS(TestProvider, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.executionMode(kVXExecutionModeProvider);
    }
};

// A processor class that is not safe.
class TestUnsafe : public TestPortsPatch {
    VX_PATCH_CLASS(TestUnsafe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeProcessor); }
};

// A processor the patch registry does not know, so that a saved state holding one cannot be loaded.
class TestUnregistered : public TestPortsPatch {
    VX_PATCH_CLASS(TestUnregistered, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.executionMode(kVXExecutionModeProcessor);
    }
};

// A macro that refuses every patch of the given class.
class TestRefusingMacro : public VXPatch {
    VX_PATCH_CLASS(TestRefusingMacro, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.allowsSubpatches(true);
        c.timeMode(kVXTimeModeTimebase);
    }
    bool canAddNode(const KsObject* node) const override {
        return !(node && node->ksClass()->isSubclassOf(VXFakePatch::staticClass())) && VXPatch::canAddNode(node);
    }
    bool addNode(GFNode* node, const std::optional<std::string>& key) override {
        return canAddNode(node) && VXPatch::addNode(node, key);
    }
};

// Registers the test classes once, so that states and copies can make them again.
void registerTestPatches();

// A headless window whose content is a patch view over a fresh root macro; layout measures text
// with fixed advances.
class PatchEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerTestPatches(); }
    void SetUp() override;
    void TearDown() override;

    template <class T>
    T* add(DyPoint at, const char* name = nullptr, VXPatch* parent = nullptr) {
        Ref<T> p = GFNode::make<T>();
        if (name) p->userInfo().set("name", KsValue(name));
        p->userInfo().set("position", GFValueWithPoint(at));
        EXPECT_TRUE((parent ? parent : root.get())->addSubpatch(p.get()));
        return p.get();
    }
    VXPatch* addNamed(const std::string& className, DyPoint at, VXPatch* parent = nullptr);
    GFConnection* link(GFPort* from, GFPort* to, VXPatch* in = nullptr) {
        GFConnection* k = (in ? in : root.get())->createConnectionFromPort(from, to);
        EXPECT_TRUE(k) << from->description() << " -> " << to->description();
        return k;
    }
    static bool selected(const GFNode* node) { return node->_userInfo() && node->_userInfo()->contains(".selected"); }
    static void select(GFNode* node) { node->userInfo().set(".selected", KsValue()); }

    TxFixedAdvanceTextMeasurer fake{0.5, 1.2};
    const TxTextMeasurer* previous = nullptr;
    Ref<KsWindow> window;
    Ref<VXPatchView> view;
    Ref<VXPatch> root;
};

}  // namespace vx_patch_editor_test
