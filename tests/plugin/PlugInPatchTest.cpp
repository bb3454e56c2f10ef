// The host patch: ports from declared properties, the execution levels, the value bridge and its
// cache, outputs, settings with undo, saving and restoring through "plugInState".
#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "tests/plugin/PlugInTestClasses.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

using namespace plugintest;

namespace plugintest {

// Declares the ports the tests below work with. A key beginning with "input" or "output" becomes a
// port on that side and the declared type picks the port class, so changing a key or type here
// also changes the lists and the port classes expected in
// PortsFollowTheDeclaredPropertiesInOrderWithTheirClasses.
void BridgePlugIn::describePlugIn(VXPlugInClassBuilder& c) {
    c.attributes(KsDictionary{{VXPlugInAttributeNameKey, "Bridge"}});
    c.property<double>("inputNumber");
    c.property<bool>("inputFlag");
    c.property<uint64_t>("inputIndex");
    c.property<DyColor*>("inputColor");
    c.property<std::string>("inputText");
    c.property<KsDictionary>("inputDict");
    c.property<KsArray>("inputList");
    c.property<VXPlugInInputImageSource*>("inputImage");
    // Gets no port: neither this key nor "inputWrongSide" below, an output provider under an input
    // key, appears in the expected port lists. Both are declared to show that such properties are
    // passed over without raising.
    c.property("inputMutableText", VXPlugInPropertyType::MutableString);
    c.property<VXPlugInOutputImageProvider*>("inputWrongSide");
    c.property<double>("outputNumber");
    c.property<std::string>("outputText");
    c.property<DyColor*>("outputColor");
    c.property<KsDictionary>("outputDict");
    c.property<KsArray>("outputList");
    c.property<VXPlugInOutputImageProvider*>("outputImage");
    // The bare prefix with nothing after it still counts as an output key; this port is expected
    // last in the output list.
    c.property<double>("output");
    // The number starts at 4 within 1 to 10, so a reading of 0 can be told apart from the default.
    // The index menu has three items and therefore the maximum 2, the index of "c". The default
    // for "inputDict" is a plain dictionary, which the structure port refuses: the port is made
    // without a structure and the failure is logged.
    c.propertyPortAttributes({
        {"inputNumber", KsDictionary{{VXPortAttributeNameKey, "Number"},
                                     {VXPortAttributeMinimumValueKey, 1.0},
                                     {VXPortAttributeMaximumValueKey, 10.0},
                                     {VXPortAttributeDefaultValueKey, 4.0}}},
        {"inputIndex", KsDictionary{{VXPortAttributeMenuItemsKey, KsArray{KsValue("a"), KsValue("b"), KsValue("c")}},
                                    {VXPortAttributeMaximumValueKey, 2}}},
        {"inputDict", KsDictionary{{VXPortAttributeDefaultValueKey, KsDictionary{}}}},
    });
    // The settings, as opposed to ports: these keys are what goes into "plugInState".
    // SetUpTestSuite gives "threshold" an accessor with validation and gives "shape" a list of
    // archived classes; "title" gets neither.
    c.plugInKeys({"threshold", "title", "shape"});
}

}  // namespace plugintest

VX_REGISTER_PLUGIN_CLASS(BridgePlugIn)

namespace {

// Property order: interfaces the class adopts, then the class chain from the top; the first
// declaration of a key wins, then the listed keys go first.
class OrderBase : public VXPlugIn {
    VX_PLUGIN_CLASS(OrderBase, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        // Comes before the subclass's own properties in the port order, but after those of an
        // adopted interface.
        c.property<double>("inputBase");
        // OrderPlugIn declares the same key again as a string. The declaration here is met first,
        // so the port stays a number port.
        c.property<double>("inputShared");
    }
};

class OrderPlugIn : public OrderBase {
    VX_PLUGIN_CLASS(OrderPlugIn, OrderBase)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        // Interface properties are taken ahead of the whole class chain, so this key precedes even
        // "inputBase" although a subclass adopts the interface.
        c.adopts({"SampleInterface", {{"inputFromInterface", VXPlugInPropertyType::Double}}});
        c.property<double>("inputA");
        c.property<double>("inputB");
        // Has no effect on the port: the key is already taken by the double in OrderBase, and it
        // keeps the position it got there.
        c.property<std::string>("inputShared");
        c.property<double>("inputC");
        // Only moves the keys it names to the front, in the order given here; the others follow in
        // their declared order. "inputB" therefore comes before "inputA" although it is declared
        // after it.
        c.sortedPropertyPortKeys({"inputB", "inputA"});
    }
};

// A consumer that declares an output. Registering the class and asking for its execution mode both
// work; the raise comes when a patch is made and the output port is to be added.
class ConsumerWithOutput : public VXPlugIn {
    VX_PLUGIN_CLASS(ConsumerWithOutput, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        c.executionMode(kVXPlugInExecutionModeConsumer);
        c.property<double>("outputValue");
    }
};

// A menu needs a maximum index beside it. Without VXPortAttributeMaximumValueKey, adding the input
// port raises, so no patch of this class can be made.
class MenuWithoutMaximum : public VXPlugIn {
    VX_PLUGIN_CLASS(MenuWithoutMaximum, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        c.property<uint64_t>("inputChoice");
        c.propertyPortAttributes({{"inputChoice", KsDictionary{{VXPortAttributeMenuItemsKey, KsArray{KsValue("x")}}}}});
    }
};

class BadModes : public VXPlugIn {
    VX_PLUGIN_CLASS(BadModes, VXPlugIn)
public:
    // 7 is not accepted as a time mode. The value is stored here without complaint and raises when
    // the time mode of the class is asked for.
    static void describePlugIn(VXPlugInClassBuilder& c) { c.timeMode(7); }
};

class ConsumerPlugIn : public VXPlugIn {
    VX_PLUGIN_CLASS(ConsumerPlugIn, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) { c.executionMode(kVXPlugInExecutionModeConsumer); }
    // Counts the calls of startExecution, so a test can show that a refused setup never reached
    // the plug-in.
    static inline int started = 0;
    bool startExecution(VXPlugInContext*) override {
        ++started;
        return true;
    }
};

class IdlePlugIn : public VXPlugIn {
    VX_PLUGIN_CLASS(IdlePlugIn, VXPlugIn)
public:
    // Idle has no patch time mode of its own: it maps to kVXTimeModeNone, and the patch gets the
    // idle timebase instead.
    static void describePlugIn(VXPlugInClassBuilder& c) { c.timeMode(kVXPlugInTimeModeIdle); }
};

// A setting value of an archivable class, and one whose class no plug-in allows.
class SettingShape : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(SettingShape)
public:
    int32_t sides = 0;
    // The key must be the one initWithCoder reads, or the side count is lost in a round trip
    // through an archive.
    void encodeWithCoder(KsCoder& coder) const override { coder.encodeInt32(sides, "sides"); }
    Ref<KsObject> initWithCoder(KsCoder& coder) override {
        sides = coder.decodeInt32ForKey("sides");
        return Ref<KsObject>(this);
    }
    // Compares by content, so a decoded copy with the same number of sides equals the shape that
    // was saved. The cast gives null for a null pointer as well as for an object of another class,
    // and both then compare as unequal.
    bool isEqual(const KsObject* other) const override {
        auto* o = dynamic_cast<const SettingShape*>(other);
        return o && o->sides == sides;
    }
};
KS_DEFINE_CLASS(SettingShape, KsObject, ksFactory<SettingShape>())

class Intruder : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(Intruder)
public:
    // Raised by the constructor, so an object made while decoding shows up in the count even if it
    // is thrown away at once.
    static inline int made = 0;
    Intruder() { ++made; }
    // Writes nothing, since the tests care only about the class named in the archive and not about
    // its content.
    void encodeWithCoder(KsCoder&) const override {}
    Ref<KsObject> initWithCoder(KsCoder&) override { return Ref<KsObject>(this); }
};
KS_DEFINE_CLASS(Intruder, KsObject, ksFactory<Intruder>())

class Opaque : public KsObject {
    KS_DECLARE_CLASS(Opaque)
};
// Opaque does not adopt KsCoding, so a setting holding one can be written neither as a property
// list nor as an archive.
KS_DEFINE_CLASS(Opaque, KsObject, nullptr)

}  // namespace

VX_REGISTER_PLUGIN_CLASS(OrderBase)
VX_REGISTER_PLUGIN_CLASS(OrderPlugIn)
VX_REGISTER_PLUGIN_CLASS(ConsumerWithOutput)
VX_REGISTER_PLUGIN_CLASS(MenuWithoutMaximum)
VX_REGISTER_PLUGIN_CLASS(BadModes)
VX_REGISTER_PLUGIN_CLASS(IdlePlugIn)
VX_REGISTER_PLUGIN_CLASS(ConsumerPlugIn)

namespace plugintest {

// Registers the test classes and completes BridgePlugIn's record once per process. The guard
// matters when the suite is set up again, as with repeated test runs: the registrations are still
// there, and registering a class a second time would log a duplicate.
void PlugInTest::SetUpTestSuite() {
    static bool done = false;
    if (done) return;
    done = true;
    // The settings "shape" may hold SettingShape objects, and nothing else that is archived.
    const_cast<VXPlugInClassRecord*>(VXPlugInClassRecord::of(BridgePlugIn::staticClass()))->settingClasses["shape"] = {
        SettingShape::staticClass()};
    // The accessor works on the C++ member directly. Its static casts rely on being handed
    // BridgePlugIn objects, which holds because it is added to that class alone.
    KsPropertyAccessor threshold;
    threshold.get = [](const KsObject& o) { return KsValue(static_cast<const BridgePlugIn&>(o).threshold); };
    threshold.set = [](KsObject& o, const KsValue& v) {
        static_cast<BridgePlugIn&>(o).threshold = v.getIfDouble().value_or(0);
    };
    // Runs before a value is stored and fills `error` with the text that ends up in the log.
    // Anything that is not a number counts as -1 and is refused like a negative one: -2.0 and
    // "abc" fail, 0 and 0.5 pass.
    threshold.validate = [](const KsObject&, KsValue& v, std::string& error) {
        // Null has to pass, because restoring a state that lacks the key sets the setting to null.
        if (v.isNull() || v.getIfDouble().value_or(-1) >= 0) return true;
        error = "must be a number not below 0";
        return false;
    };
    // A double cannot hold null, so null is stored as 0.
    threshold.setNil = [](KsObject& o) { static_cast<BridgePlugIn&>(o).threshold = 0; };
    KsProperties<BridgePlugIn>(BridgePlugIn::staticClass()).add("threshold", threshold);
    // OrderBase is left out: it serves only as the base of OrderPlugIn, and no test makes a patch
    // of it.
    for (KsClass* cls : {BridgePlugIn::staticClass(), OrderPlugIn::staticClass(), ConsumerWithOutput::staticClass(),
                         MenuWithoutMaximum::staticClass(), BadModes::staticClass(), IdlePlugIn::staticClass(),
                         ConsumerPlugIn::staticClass()})
        VXPlugIn::registerPlugInClass(cls);
}

}  // namespace plugintest

namespace {

// Leaves out the system ports, which a patch has whatever its plug-in declares, so the expected
// lists name declared keys only. A port without a key shows as "?" and makes the comparison fail
// visibly.
std::vector<std::string> keysOf(const std::vector<GFPort*>& ports) {
    std::vector<std::string> keys;
    for (GFPort* p : ports)
        if (!VXIsSystemPort(p)) keys.push_back(p->key().value_or("?"));
    return keys;
}

// Gives null both for an unknown key and for a port of another class. Callers that use the result
// at once rely on the key being declared with the matching type; the others test the pointer,
// which checks the port class too.
template <class T>
T* port(VXPatch* patch, const std::string& key) {
    return dynamic_cast<T*>(patch->portForKey(key));
}

TEST_F(PlugInTest, PortsFollowTheDeclaredPropertiesInOrderWithTheirClasses) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(patch);
    // The whole list is compared, so an extra port, a missing one or a changed order fails alike.
    EXPECT_EQ(keysOf(patch->inputPorts()),
              (std::vector<std::string>{"inputNumber", "inputFlag", "inputIndex", "inputColor", "inputText",
                                        "inputDict", "inputList", "inputImage"}));
    EXPECT_EQ(keysOf(patch->outputPorts()),
              (std::vector<std::string>{"outputNumber", "outputText", "outputColor", "outputDict", "outputList",
                                        "outputImage", "output"}));
    struct Case {
        const char* key;
        const char* portClass;
    };
    for (const Case& c : {Case{"inputNumber", "VXNumberPort"}, Case{"inputFlag", "VXBooleanPort"},
                          Case{"inputIndex", "VXIndexPort"}, Case{"inputColor", "VXColorPort"},
                          Case{"inputText", "VXStringPort"}, Case{"inputDict", "VXStructureDictionaryPort"},
                          Case{"inputList", "VXStructureArrayPort"}, Case{"inputImage", "VXImagePort"},
                          Case{"outputImage", "VXImagePort"}, Case{"outputList", "VXStructureArrayPort"}}) {
        GFPort* p = patch->portForKey(c.key);
        ASSERT_TRUE(p) << c.key;
        // Compares the exact class name, so a port of a subclass would not do.
        EXPECT_EQ(p->ksClass()->name(), c.portClass) << c.key;
        // Bit 0x1 marks ports that come from declared properties. A port added at run time lacks
        // it, as PortAccessIsGatedByTheExecutionLevel checks with "inputExtra".
        EXPECT_TRUE(p->_flags() & 0x1) << c.key << " carries the declared-port flag";
    }
    // Attributes: name, bounds and default of the number; the menu of the index.
    auto* number = port<VXNumberPort>(patch.get(), "inputNumber");
    // The default is in place as soon as the patch is made, before any execution.
    EXPECT_EQ(number->doubleValue(), 4.0);
    EXPECT_EQ(number->minDoubleValue(), 1.0);
    EXPECT_EQ(number->maxDoubleValue(), 10.0);
    ASSERT_TRUE(number->attributes());
    EXPECT_EQ(number->attributes()->get("name"), KsValue("Number"));
    auto* index = port<VXIndexPort>(patch.get(), "inputIndex");
    EXPECT_EQ(index->maxIndexValue(), 2u);
    ASSERT_TRUE(index->attributes());
    EXPECT_EQ(index->attributes()->get("menu"), KsValue(KsArray{KsValue("a"), KsValue("b"), KsValue("c")}));
}

TEST_F(PlugInTest, PropertyOrderTakesInterfacesThenTheClassChainThenTheSortedKeys) {
    Ref<VXPlugInPatch> patch = make("OrderPlugIn");
    ASSERT_TRUE(patch);
    // Collected order: FromInterface, Base, Shared, A, B, C, with the second "inputShared"
    // dropped. Moving the sorted keys B and A to the front gives the list below.
    EXPECT_EQ(keysOf(patch->inputPorts()), (std::vector<std::string>{"inputB", "inputA", "inputFromInterface",
                                                                     "inputBase", "inputShared", "inputC"}));
    // The base class's declaration of "inputShared" wins over the later string redeclaration.
    EXPECT_TRUE(port<VXNumberPort>(patch.get(), "inputShared"));
}

TEST_F(PlugInTest, FaultyDeclarationsRaiseAndAnUnusableDefaultIsLogged) {
    // The raise comes out of make, since ports are added while the patch is being made.
    EXPECT_EQ(reasonOf([] { make("ConsumerWithOutput"); }),
              "-[VXPlugInPatch _addOutputPortWithClass:forKey:attributes:]: Inconsistent state");
    EXPECT_EQ(reasonOf([] { make("MenuWithoutMaximum"); }),
              "-[VXPlugInPatch _addInputPortWithClass:forKey:attributes:]: Inconsistent state");
    // Needs no patch: the mode is checked when it is read from the class.
    EXPECT_EQ(reasonOf([] { VXPlugInPatch::plugInTimeModeWithIdentifier(std::string("BadModes")); }),
              "+[VXPlugInPatch timeModeWithIdentifier:]: Inconsistent state");
    // Has to exist before the patch, because the line about the default is written while the patch
    // is made.
    LogCapture log;
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    EXPECT_TRUE(log.containsText("Failed setting default value for input port with key \"inputDict\""));
    // The port itself is there and merely has no structure: an unusable default does not stop the
    // patch from being made.
    EXPECT_FALSE(port<VXStructurePort>(patch.get(), "inputDict")->structureValue());
}

TEST_F(PlugInTest, ModesMapToPatchModesAndIdleSetsTheTimebase) {
    // BridgePlugIn names no execution mode, so this also shows that processor is the default.
    EXPECT_EQ(VXPlugInPatch::plugInExecutionModeWithIdentifier(std::string("BridgePlugIn")), kVXExecutionModeProcessor);
    // Answers although no patch of this class can be made, because asking for the mode adds no
    // ports.
    EXPECT_EQ(VXPlugInPatch::plugInExecutionModeWithIdentifier(std::string("ConsumerWithOutput")),
              kVXExecutionModeConsumer);
    EXPECT_EQ(VXPlugInPatch::plugInTimeModeWithIdentifier(std::string("IdlePlugIn")), kVXTimeModeNone);
    Ref<VXPlugInPatch> idle = make("IdlePlugIn");
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->timebase(), kVXTimebaseIdle);
    EXPECT_NE(make("BridgePlugIn")->timebase(), kVXTimebaseIdle);
    // A consumer starts only on an OpenGL context; the plug-in is not even asked elsewhere.
    Ref<VXPlugInPatch> consumer = make("ConsumerPlugIn");
    ASSERT_TRUE(consumer);
    EXPECT_TRUE(consumer->isConsumer());
    // The null context is not an OpenGL one, so setup fails before startExecution is called and
    // the counter stays at 0.
    EXPECT_FALSE(consumer->setup(nullptr));
    EXPECT_EQ(ConsumerPlugIn::started, 0);
}

TEST_F(PlugInTest, PortAccessIsGatedByTheExecutionLevel) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(patch);
    // Counts the hooks that ran to their end. Without it the expectations inside a hook that was
    // never called would pass unnoticed.
    int checked = 0;
    // The hook is a static member and captures the test's locals by reference, so it may be called
    // only while this test is running.
    BridgePlugIn::onStart = [&](BridgePlugIn* p) {
        // Level 1: key reads answer null, scalar readers 0, object readers raise.
        EXPECT_TRUE(p->valueForInputKey("inputNumber").isNull());
        EXPECT_FALSE(p->setValueForOutputKey(KsValue(1.0), "outputNumber"));
        // The port already holds its default of 4; the 0 comes from the level and not from the
        // port.
        EXPECT_EQ(p->inputNumber(), 0.0);
        EXPECT_EQ(reasonOf([p] { p->inputText(); }),
                  "-[BridgePlugIn _valueForInputPort:]: Argument \"port\" cannot be null");
        EXPECT_EQ(reasonOf([p] { p->addInputPortWithType(VXPortTypeNumber, std::string("inputLate"), std::nullopt); }),
                  "-[BridgePlugIn addInputPortWithType:forKey:withAttributes:]: Inconsistent state");
        ++checked;
        return true;
    };
    // Runs onStart through the plug-in's start call, at level 1.
    EXPECT_TRUE(patch->setup(nullptr));
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        // The same read that gave null at level 1 now gives the default, since values are open to
        // the plug-in during execution.
        EXPECT_EQ(p->valueForInputKey("inputNumber"), KsValue(4.0));
        EXPECT_EQ(p->inputNumber(), 4.0);
        // At this level an unknown key raises instead of answering null, while the question
        // whether it changed is simply answered with false.
        EXPECT_EQ(reasonOf([p] { p->valueForInputKey("noSuchPort"); }),
                  "-[VXPlugInPatch _valueForInputPort:]: Argument \"port\" cannot be null");
        EXPECT_FALSE(p->didValueForInputKeyChange("noSuchPort"));
        ++checked;
        return true;
    };
    EXPECT_TRUE(patch->execute(nullptr, 0, KsDictionary()));
    // The level is back at 0 once execute has returned; the port changes below depend on that.
    EXPECT_EQ(patch->_executionLevel(), 0u);
    EXPECT_EQ(checked, 2);
    // Outside every call, dynamic ports may be added and removed.
    BridgePlugIn* plugIn = static_cast<BridgePlugIn*>(patch->plugIn());
    // The same call raised for "inputLate" inside onStart. It succeeds here because no call into
    // the plug-in is running.
    plugIn->addInputPortWithType(VXPortTypeString, std::string("inputExtra"),
                                 KsDictionary{{VXPortAttributeNameKey, "Extra"}});
    ASSERT_TRUE(port<VXStringPort>(patch.get(), "inputExtra"));
    EXPECT_FALSE(patch->portForKey("inputExtra")->_flags() & 0x1);
    // A type name the host has no port for raises the same inconsistency as a call at the wrong
    // level.
    EXPECT_EQ(
        reasonOf([plugIn] { plugIn->addInputPortWithType("VXPortTypeMesh", std::string("inputMesh"), std::nullopt); }),
        "-[BridgePlugIn addInputPortWithType:forKey:withAttributes:]: Inconsistent state");
    EXPECT_EQ(reasonOf([plugIn] { plugIn->addOutputPortWithType(VXPortTypeNumber, std::nullopt, std::nullopt); }),
              "-[BridgePlugIn addOutputPortWithType:forKey:withAttributes:]: Argument \"key\" cannot be null");
    plugIn->removeInputPortForKey("inputExtra");
    EXPECT_FALSE(patch->portForKey("inputExtra"));
}

TEST_F(PlugInTest, ExecutionTimeIsThePlugInsAnswerAndDefaultsToTheTimeGiven) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    // No hook is set yet, so the time passed in comes back unchanged.
    EXPECT_EQ(patch->nextExecutionTime(nullptr, 2.5, KsDictionary()), 2.5);
    BridgePlugIn::onExecutionTime = [](BridgePlugIn* p, double t) {
        // Asking for the time has a level of its own, between starting at 1 and executing.
        EXPECT_EQ(p->patch()->_executionLevel(), 2u);
        return t + 1;
    };
    // The plug-in's answer replaces the given time: 2.5 + 1 = 3.5.
    EXPECT_EQ(patch->nextExecutionTime(nullptr, 2.5, KsDictionary()), 3.5);
    BridgePlugIn::onExecutionTime = nullptr;
    // Goes to the plug-in directly and not through the patch, to show that its own method also
    // hands back the time it is given.
    EXPECT_EQ(static_cast<BridgePlugIn*>(patch->plugIn())->nextRecommendedExecutionTime(nullptr, 1, KsDictionary()), 1);
}

TEST_F(PlugInTest, InputsConvertOncePerChangeAndTheCacheDropsUpdatedPorts) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    // Set from outside, as a connection or a host would do. The plug-in sees the new value as a
    // converted object only after the port is marked as updated in an execution.
    port<VXColorPort>(patch.get(), "inputColor")->setRGBA(0.25, 0.5, 0.75, 1);
    port<VXStructurePort>(patch.get(), "inputDict")
        ->setStructureValue(KsValue(VXStructure::makeWithDictionary(KsDictionary{{"a", 1}})));
    port<VXStringPort>(patch.get(), "inputText")->setStringValue("one");
    // Holds a reference to each colour seen. This keeps the first object alive, so a new one
    // cannot get its address and be mistaken for it.
    std::vector<Ref<DyColor>> colors;
    KsValue dict, list;
    std::string text;
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        colors.push_back(p->inputColor());
        dict = p->inputDict();
        list = p->inputList();
        text = p->inputText();
        return true;
    };
    // The keys named are the ports this execution treats as updated; their cached objects are
    // dropped and converted anew.
    ASSERT_TRUE(executeMarking(patch.get(), {"inputColor", "inputDict"}));
    ASSERT_EQ(colors.size(), 1u);
    double rgba[4];
    colors[0]->getRGBA(rgba);
    EXPECT_EQ(rgba[1], 0.5);
    // The port holds a VXStructure, but the plug-in is given the plain dictionary it was made
    // from.
    EXPECT_EQ(dict, KsValue(KsDictionary{{"a", 1}}));
    EXPECT_TRUE(list.isNull()) << "a structure port without a structure gives null";
    EXPECT_EQ(text, "one");
    // Unchanged ports hand the same objects again; a changed one converts anew.
    port<VXStringPort>(patch.get(), "inputText")->setStringValue("two");
    // Only the text is marked, so the colour must come from the cache.
    ASSERT_TRUE(executeMarking(patch.get(), {"inputText"}));
    EXPECT_EQ(colors[1], colors[0]);
    EXPECT_EQ(text, "two") << "strings are read from the port every time";
    port<VXColorPort>(patch.get(), "inputColor")->setRGBA(1, 0, 0, 1);
    ASSERT_TRUE(executeMarking(patch.get(), {"inputColor"}));
    // A different object, because the port was marked this time. The red component read below
    // shows that it carries the new value as well.
    EXPECT_NE(colors[2], colors[0]);
    colors[2]->getRGBA(rgba);
    EXPECT_EQ(rgba[0], 1.0);
}

TEST_F(PlugInTest, AnInputThatCannotBeConvertedIsLoggedAndReadsAsNull) {
    // Outside a rendering context an image cannot become an input image object: the plug-in
    // reads null and the composition plays on.
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 1, 1, nullptr);
    ASSERT_TRUE(buffer && buffer->beginUpdateBuffer(false));
    buffer->endUpdateBuffer(true);
    port<VXImagePort>(patch.get(), "inputImage")
        ->setImageValue(KsValue(VXImage::makeWithImageBuffer(buffer.get(), nullptr)));
    // A non-null start value that is never dereferenced. Only a read that really returns null can
    // turn it into the nullptr expected below.
    VXPlugInInputImageSource* seen = reinterpret_cast<VXPlugInInputImageSource*>(1);
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        seen = p->inputImage();
        return true;
    };
    LogCapture log;
    // The failed conversion must not fail the execution, so this has to succeed.
    ASSERT_TRUE(executeMarking(patch.get(), {"inputImage"}));
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(log.containsText("Object creation failed for input port \"inputImage\""));
}

TEST_F(PlugInTest, OutputsAcceptTheirValueKindsOnly) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    struct Case {
        const char* key;
        KsValue value;
        bool accepted;
    };
    // The order matters. Each refused value follows an accepted one for the same key, so the port
    // values read at the end also show that a refusal leaves the port as it was. A dictionary port
    // takes an array too, but an array port takes no dictionary.
    std::vector<Case> cases = {
        {"outputNumber", KsValue(3.5), true},
        {"outputNumber", KsValue("text"), false},
        {"outputText", KsValue("hello"), true},
        {"outputText", KsValue(1.0), false},
        {"outputColor", KsValue(DyColor::makeRGB(0, 1, 0, 1)), true},
        {"outputColor", KsValue(1.0), false},
        {"outputDict", KsValue(KsDictionary{{"k", 2}}), true},
        {"outputDict", KsValue(KsArray{KsValue(1), KsValue(2)}), true},
        {"outputList", KsValue(KsArray{KsValue(1)}), true},
        {"outputList", KsValue(KsDictionary{{"k", 2}}), false},
        {"outputImage", KsValue("not an image"), false},
    };
    // Collected inside the hook and compared afterwards, since outputs can be set only while the
    // plug-in is executing.
    std::vector<bool> answers;
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        for (const Case& c : cases) answers.push_back(p->setValueForOutputKey(c.value, c.key));
        return true;
    };
    ASSERT_TRUE(patch->execute(nullptr, 0, KsDictionary()));
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], cases[i].accepted) << cases[i].key << " case " << i;
    // Still 3.5 although the text was offered after it.
    EXPECT_EQ(port<VXNumberPort>(patch.get(), "outputNumber")->doubleValue(), 3.5);
    EXPECT_EQ(port<VXStringPort>(patch.get(), "outputText")->stringValue(), "hello");
    EXPECT_EQ(port<VXColorPort>(patch.get(), "outputColor")->greenComponent(), 1.0);
    // The array written to the dictionary structure port came last and is what it holds.
    VXStructure* s = port<VXStructurePort>(patch.get(), "outputDict")->structureValue();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->arrayRepresentation(), (KsArray{KsValue(1), KsValue(2)}));
}

TEST_F(PlugInTest, SettingsValidateRegisterUndoAndMarkTheState) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    // Has to be set before the first change, as a change registers its undo with the manager the
    // patch has at that moment.
    patch->setUndoManager(undo.get());
    VXPlugIn* plugIn = patch->plugIn();
    plugIn->setValueForKey(KsValue(0.5), "threshold");
    EXPECT_EQ(plugIn->valueForKey("threshold"), KsValue(0.5));
    EXPECT_TRUE(undo->canUndo());
    // Clears the action of the first change, so that canUndo below speaks of the second one alone.
    undo->removeAllActions();
    plugIn->setValueForKey(KsValue(0.5), "threshold");
    EXPECT_FALSE(undo->canUndo()) << "an equal value registers nothing";
    plugIn->setValueForKey(KsValue(0.75), "threshold");
    // Takes 0.75 back to the 0.5 that was there before the change.
    undo->undo();
    EXPECT_EQ(plugIn->valueForKey("threshold"), KsValue(0.5));
    // A new undo manager takes none of the plug-in's actions along.
    plugIn->setValueForKey(KsValue(0.9), "threshold");
    // Makes sure there is an action to lose; otherwise the check after the switch would prove
    // nothing.
    ASSERT_TRUE(undo->canUndo());
    Ref<KsUndoManager> other = makeRef<KsUndoManager>();
    patch->setUndoManager(other.get());
    EXPECT_FALSE(undo->canUndo());
    // Only the mention of the key is checked, not the full wording of the reason.
    EXPECT_NE(reasonOf([plugIn] { plugIn->setValueForKey(KsValue(1), "notASetting"); }).find("notASetting"),
              std::string::npos);
}

TEST_F(PlugInTest, ARefusedSettingIsLoggedAndANullScalarBecomesZero) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    auto* plugIn = static_cast<BridgePlugIn*>(patch->plugIn());
    plugIn->setValueForKey(KsValue(0.5), "threshold");
    // Clears earlier log settings first, then turns error lines on; the other way round the reset
    // would drop the new default.
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
    LogCapture log;
    plugIn->setValueForKey(KsValue(-2.0), "threshold");
    // Puts the log settings back before the checks, so a failing one leaves nothing changed for
    // later tests. The lines captured so far stay available.
    GFLogResetForTesting();
    // The refused -2.0 leaves the earlier value in place and raises nothing.
    EXPECT_EQ(plugIn->threshold, 0.5);
    EXPECT_TRUE(log.contains(
        KsFormat("<ERROR> %@: Validation for Plug-In key \"threshold\" failed: must be a number not below 0", plugIn)))
        << (log.lines().empty() ? std::string("(nothing logged)") : log.lines().front());
    // A saved state without the setting sets it to null, which a scalar setting takes as 0.
    ASSERT_TRUE(patch->setState(KsDictionary{{"plugInState", KsDictionary{{"title", "kept"}}}}));
    EXPECT_EQ(plugIn->threshold, 0.0);
    EXPECT_EQ(plugIn->valueForKey("title"), KsValue("kept"));
}

TEST_F(PlugInTest, SerializedSettingsArePropertyListsOrArchives) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    VXPlugIn* plugIn = patch->plugIn();
    // Numbers, strings and arrays of them are property list values and are handed back as they
    // are, without an archive.
    plugIn->setValueForKey(KsValue(KsArray{KsValue(1), KsValue("x")}), "title");
    EXPECT_EQ(plugIn->serializedValueForKey("title"), KsValue(KsArray{KsValue(1), KsValue("x")}));
    Ref<SettingShape> shape = makeRef<SettingShape>();
    shape->sides = 5;
    plugIn->setValueForKey(KsValue(KsArray{KsValue(shape)}), "shape");
    // One object inside the array is enough to make the whole value an archive.
    EXPECT_TRUE(plugIn->serializedValueForKey("shape").isData()) << "an array holding an object is archived";
    // Storing the object works; the raise comes only when it has to be serialized.
    plugIn->setValueForKey(KsValue(makeRef<Opaque>()), "shape");
    EXPECT_EQ(reasonOf([plugIn] { plugIn->serializedValueForKey("shape"); }),
              "-[BridgePlugIn serializedValueForKey:]: Inconsistent state");
}

TEST_F(PlugInTest, StateRoundTripsSettingsBeforePortStates) {
    // Input values are saved for patches inside a graph.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(root->addNode(patch.get(), std::string("bridge")));
    VXPlugIn* plugIn = patch->plugIn();
    Ref<SettingShape> shape = makeRef<SettingShape>();
    shape->sides = 6;
    plugIn->setValueForKey(KsValue(0.25), "threshold");
    plugIn->setValueForKey(KsValue(shape), "shape");
    // Lies within the bounds 1 to 10 and differs from the default 4, so finding 7 in the restored
    // patch shows that it came from the state.
    port<VXNumberPort>(patch.get(), "inputNumber")->setDoubleValue(7);
    std::optional<KsDictionary> state = patch->state();
    ASSERT_TRUE(state);
    // Points into `state`, which must therefore outlive it.
    const KsDictionary* saved = state->findDict("plugInState");
    ASSERT_TRUE(saved);
    // A number is saved as itself, not as an archive.
    EXPECT_EQ(saved->get("threshold"), KsValue(0.25));
    EXPECT_FALSE(saved->contains("title")) << "null settings are not written";
    ASSERT_TRUE(state->findDict("customInputPortStates"));
    EXPECT_TRUE(state->findDict("customInputPortStates")->contains("inputNumber"));

    Ref<VXPlugInPatch> restored = make("BridgePlugIn");
    // Must be something other than null, so that the null found later can only come from setState.
    restored->plugIn()->setValueForKey(KsValue("stale"), "title");
    ASSERT_TRUE(restored->setState(*state));
    EXPECT_EQ(restored->plugIn()->valueForKey("threshold"), KsValue(0.25));
    // The shape went through an archive. It comes back because SetUpTestSuite allows SettingShape
    // for this key.
    auto* decoded = restored->plugIn()->valueForKey("shape").getIfObject<SettingShape>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sides, 6);
    EXPECT_TRUE(restored->plugIn()->valueForKey("title").isNull()) << "a key missing from the state is set to null";
    EXPECT_EQ(port<VXNumberPort>(restored.get(), "inputNumber")->doubleValue(), 7);
}

TEST_F(PlugInTest, SavedSettingsDecodeOnlyTheClassesTheKeyAllows) {
    // A composition file whose setting archives a class the plug-in never declared for it.
    std::optional<KsBytes> intruder = KsKeyedArchiver::archivedDataWithRootObject(KsValue(makeRef<Intruder>()));
    ASSERT_TRUE(intruder);
    KsDictionary state;
    // The same archive goes under two keys: "shape" has a class list that does not name Intruder,
    // and "title" has no list at all. Both must refuse it.
    state.set("plugInState",
              KsValue(KsDictionary{{"shape", KsValue::data(*intruder)}, {"title", KsValue::data(*intruder)}}));
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    // Taken after the archive was made, since building its root object has already raised the
    // count.
    int before = Intruder::made;
    LogCapture log;
    patch->setState(state);
    EXPECT_EQ(Intruder::made, before) << "no object of the class was made";
    // A value that cannot be decoded leaves the setting null.
    EXPECT_TRUE(patch->plugIn()->valueForKey("shape").isNull());
    EXPECT_TRUE(patch->plugIn()->valueForKey("title").isNull());
    // One line for each of the two keys, so a failure on the first does not stop the second from
    // being tried.
    EXPECT_EQ(log.countContaining("Could not decode the saved value of Plug-In key"), 2u);
}

}  // namespace
