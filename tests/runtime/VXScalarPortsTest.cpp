/*
 * Pins down how boolean, index, number, color and string ports convert, clamp or refuse a value,
 * whichever way it arrives: typed setter, setValue, link, text or saved state. The ScalarPorts
 * fixture gives each test one patch for inputs and another for outputs, so a link's two ends lie
 * in different patches. Larger tests walk a table of cases, feeding each to a port and checking
 * both the returned flag and the stored value. The last tests need no patch and cover the free
 * functions for strings, matrices, rectangles, class names and index conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RuntimeTestSupport.h"
#include "image/VXImagePort.h"

namespace {

// NaN is unequal even to itself, so the tests detect it with std::isnan or through its effects,
// not by comparing values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class ScalarPorts : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so both patches start without added
    // ports and names such as "b" can be reused.
    Ref<VXPatch> host = makeHost();
    Ref<VXPatch> source = makeHost();
};

TEST_F(ScalarPorts, InitialValuesAndFamilies) {
    auto* b = addInput<VXBooleanPort>(host.get(), "b");
    auto* i = addInput<VXIndexPort>(host.get(), "i");
    auto* n = addInput<VXNumberPort>(host.get(), "n");
    auto* c = addInput<VXColorPort>(host.get(), "c");
    auto* s = addInput<VXStringPort>(host.get(), "s");
    EXPECT_FALSE(b->booleanValue());
    // The default maximum is 2^32 - 1 although the index is held in 64 bits, so a test that needs
    // the full range must raise it first.
    EXPECT_EQ(i->maxIndexValue(), 4294967295ull);
    // A NaN bound means no bound; NumberBoundsAndNaN stores infinity under these defaults.
    EXPECT_TRUE(std::isnan(n->minDoubleValue()) && std::isnan(n->maxDoubleValue()));
    double r, g, bl, a;
    c->getRGBA(&r, &g, &bl, &a);
    // A new color port starts as opaque white.
    EXPECT_EQ((std::array<double, 4>{r, g, bl, a}), (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_EQ(s->stringValue(), "");
    EXPECT_EQ(i->baseClass(), VXIndexPort::staticClass());
    EXPECT_EQ(i->direction(), -1);
    // Only an input can be asked for its connected port; an output raises.
    EXPECT_EQ(reasonOf([&] { addOutput<VXNumberPort>(host.get(), "o")->connectedPort(); }),
              "-[VXNumberPort connectedPort]: Inconsistent state");
}

TEST_F(ScalarPorts, BooleanSetValue) {
    auto* p = addInput<VXBooleanPort>(host.get(), "b");
    // Numbers and strings count by content: 0 and "" give false, 2.0 and "x" give true. An array
    // is true even when empty, null is false and NaN is true. No case is refused.
    struct Case {
        KsValue in;
        bool expected;
    } cases[] = {{KsValue(2.0), true},       {KsValue(0), false}, {KsValue("x"), true}, {KsValue(""), false},
                 {KsValue(KsArray{}), true}, {KsValue(), false},  {KsValue(kNaN), true}};
    for (const Case& c : cases) {
        EXPECT_TRUE(p->setValue(c.in));
        // The description names the failing case, which the loop alone would not show.
        EXPECT_EQ(p->booleanValue(), c.expected) << c.in.description();
    }
}

TEST_F(ScalarPorts, IndexSetValueTruncatesAndSaturates) {
    auto* p = addInput<VXIndexPort>(host.get(), "i");
    // Lifts the default maximum, so the saturated results below are not clamped to 4294967295.
    p->setMaxIndexValue(std::numeric_limits<uint64_t>::max());
    // Fractions are cut toward zero, so 2.9 gives 2 and -0.4 gives 0. Negative numbers, minus
    // infinity and NaN give 0, while infinity and 1e30 give the largest 64-bit value. A linked
    // number is rounded instead; see LinkConversionTable.
    struct Case {
        KsValue in;
        uint64_t expected;
    } cases[] = {{KsValue(2.9), 2},
                 {KsValue(-3), 0},
                 {KsValue(-0.4), 0},
                 {KsValue("17"), 17},
                 {KsValue("-5"), 0},
                 {KsValue(kNaN), 0},
                 {KsValue(kInf), std::numeric_limits<uint64_t>::max()},
                 {KsValue(-kInf), 0},
                 {KsValue(1e30), std::numeric_limits<uint64_t>::max()},
                 {KsValue(18446744073709551615ull), std::numeric_limits<uint64_t>::max()},
                 {KsValue(), 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(p->setValue(c.in));
        EXPECT_EQ(p->indexValue(), c.expected) << c.in.description();
    }
    EXPECT_FALSE(p->setValue(KsValue(KsDictionary{})));
}

TEST_F(ScalarPorts, IndexBounds) {
    LogCapture log;
    auto* p = addInput<VXIndexPort>(host.get(), "i");
    p->setIndexValue(10);
    // Lowering the maximum pulls the stored 10 down to 5 at once.
    p->setMaxIndexValue(5);
    EXPECT_EQ(p->indexValue(), 5u);
    p->setMinIndexValue(3);
    // A maximum of 2 would fall below the minimum of 3, so it is logged and ignored, and the range
    // stays 3 to 5.
    p->setMaxIndexValue(2);
    EXPECT_TRUE(log.containsText("Invalid attempt to set port maximum;  Ignored."));
    EXPECT_EQ(p->maxIndexValue(), 5u);
    EXPECT_EQ(p->indexValue(), 5u);
    p->setIndexValue(0);
    EXPECT_EQ(p->indexValue(), 3u);
    // With a menu in the user info the port refuses a new minimum, even though 1 lies below the
    // maximum of 5.
    p->userInfo().set("menu", KsArray{"a", "b"});
    p->setMinIndexValue(1);
    EXPECT_TRUE(log.containsText("Invalid attempt to set port minimum;  Ignored."));
    EXPECT_EQ(p->minIndexValue(), 3u);
}

TEST_F(ScalarPorts, NumberBoundsAndNaN) {
    auto* p = addInput<VXNumberPort>(host.get(), "n");
    p->setDoubleValue(kInf);
    EXPECT_EQ(p->doubleValue(), kInf);
    uint64_t t = p->_timestamp();
    p->setDoubleValue(kNaN);
    p->setDoubleValue(kNaN);
    EXPECT_EQ(p->_timestamp(), t + 2);  // NaN always counts as a change
    // The maximum is still NaN here. The condition quoted in the message below, !(min > _max),
    // holds when _max is NaN, so 0 is accepted.
    p->setMinDoubleValue(0);
    p->setMaxDoubleValue(1);
    p->setDoubleValue(2);
    EXPECT_EQ(p->doubleValue(), 1);
    p->setDoubleValue(-1);
    EXPECT_EQ(p->doubleValue(), 0);
    p->setDoubleValue(0.75);
    t = p->_timestamp();
    // Pulls the stored 0.75 down to 0.5, which counts as one change.
    p->setMaxDoubleValue(0.5);
    EXPECT_EQ(p->doubleValue(), 0.5);
    EXPECT_EQ(p->_timestamp(), t + 1);
    // 0.6 lies above the maximum of 0.5. A number port raises on crossed bounds, whereas an index
    // port logs and ignores them.
    EXPECT_EQ(reasonOf([&] { p->setMinDoubleValue(0.6); }),
              "-[VXNumberPort setMinDoubleValue:]: Argument \"min\" does not verify \"!(min > _max)\"");
    EXPECT_EQ(reasonOf([&] { p->setMaxDoubleValue(-1); }),
              "-[VXNumberPort setMaxDoubleValue:]: Argument \"max\" does not verify \"!(max < _min)\"");
    EXPECT_FALSE(p->setValue(KsValue(KsArray{})));
}

TEST_F(ScalarPorts, ColorSetValueAndClamping) {
    auto* p = addInput<VXColorPort>(host.get(), "c");
    auto rgba = [&] {
        double r, g, b, a;
        p->getRGBA(&r, &g, &b, &a);
        return std::array<double, 4>{r, g, b, a};
    };
    // A plain number becomes an opaque gray: it fills red, green and blue, and alpha is 1.
    EXPECT_TRUE(p->setValue(KsValue(0.25)));
    EXPECT_EQ(rgba(), (std::array<double, 4>{0.25, 0.25, 0.25, 1}));
    // Null gives transparent black, not the white a new port starts with.
    EXPECT_TRUE(p->setValue(KsValue()));
    EXPECT_EQ(rgba(), (std::array<double, 4>{0, 0, 0, 0}));
    // Each component is clamped to the range 0 to 1, so 2 becomes 1 and -1 becomes 0.
    EXPECT_TRUE(p->setValue(VXColorPort::colorValue(2, -1, 0.5, 1)));
    EXPECT_EQ(rgba(), (std::array<double, 4>{1, 0, 0.5, 1}));
    EXPECT_FALSE(p->setValue(KsValue("red")));
    p->setBlueComponent(0.125);
    EXPECT_EQ(rgba(), (std::array<double, 4>{1, 0, 0.125, 1}));
}

TEST_F(ScalarPorts, StringSetValue) {
    auto* p = addInput<VXStringPort>(host.get(), "s");
    EXPECT_TRUE(p->setValue(KsValue("abc")));
    EXPECT_EQ(p->stringValue(), "abc");
    EXPECT_TRUE(p->setValue(KsValue()));
    EXPECT_EQ(p->stringValue(), "");
    // An object is stored as its description.
    EXPECT_TRUE(p->setValue(KsValue(makeHost())));
    EXPECT_EQ(p->stringValue(), "<VXPatch>");
    EXPECT_EQ(
        reasonOf([&] { p->setEditorType(3); }),
        "-[VXStringPort setEditorType:]: Argument \"type\" does not verify \"(type < kVXStringPortEditor_MaxTypes)\"");
}

// Values copied over a link, destination by source family.
TEST_F(ScalarPorts, LinkConversionTable) {
    auto* b = addOutput<VXBooleanPort>(source.get(), "b");
    auto* i = addOutput<VXIndexPort>(source.get(), "i");
    auto* n = addOutput<VXNumberPort>(source.get(), "n");
    auto* c = addOutput<VXColorPort>(source.get(), "c");
    auto* s = addOutput<VXStringPort>(source.get(), "s");
    auto* db = addInput<VXBooleanPort>(host.get(), "db");
    auto* di = addInput<VXIndexPort>(host.get(), "di");
    auto* dn = addInput<VXNumberPort>(host.get(), "dn");
    auto* dc = addInput<VXColorPort>(host.get(), "dc");
    auto* ds = addInput<VXStringPort>(host.get(), "ds");

    n->setDoubleValue(2.5);
    // takeValue copies from the given source directly, so no connection has to be set up for these
    // checks. The number is rounded here: 2.5 gives 3, where setValue would cut it to 2.
    di->takeValue(nullptr, n);
    EXPECT_EQ(di->indexValue(), 3u);
    n->setDoubleValue(-0.4);
    di->takeValue(nullptr, n);
    EXPECT_EQ(di->indexValue(), 0u);
    n->setDoubleValue(kNaN);
    di->takeValue(nullptr, n);
    EXPECT_EQ(di->indexValue(), 0u);
    db->takeValue(nullptr, n);
    EXPECT_TRUE(db->booleanValue());  // NaN counts as true
    n->setDoubleValue(1e300);
    di->takeValue(nullptr, n);
    EXPECT_EQ(di->indexValue(), 4294967295ull);  // clamped to the default maximum
    // The text is the short form "0.1", not the six decimals a color gets at the end of this test.
    n->setDoubleValue(0.1);
    ds->takeValue(nullptr, n);
    EXPECT_EQ(ds->stringValue(), "0.1");
    dc->takeValue(nullptr, n);
    EXPECT_EQ(dc->redComponent(), 0.1);
    EXPECT_EQ(dc->alphaComponent(), 1.0);

    // A boolean turns into the digits 1 and 0, not into words.
    b->setBooleanValue(true);
    ds->takeValue(nullptr, b);
    EXPECT_EQ(ds->stringValue(), "1");
    dn->takeValue(nullptr, b);
    EXPECT_EQ(dn->doubleValue(), 1.0);
    b->setBooleanValue(false);
    ds->takeValue(nullptr, b);
    EXPECT_EQ(ds->stringValue(), "0");
    // False gives black with alpha 1, unlike null passed to setValue, which gives alpha 0.
    dc->takeValue(nullptr, b);
    EXPECT_EQ(dc->redComponent(), 0.0);
    EXPECT_EQ(dc->alphaComponent(), 1.0);

    i->setIndexValue(7);
    ds->takeValue(nullptr, i);
    EXPECT_EQ(ds->stringValue(), "7");
    dn->takeValue(nullptr, i);
    EXPECT_EQ(dn->doubleValue(), 7.0);

    // StringFromColor writes text that the color port can parse, so the components survive the
    // trip through a string port.
    s->setStringValue(StringFromColor(0.5, 0.25, 1, 1));
    dc->takeValue(nullptr, s);
    EXPECT_EQ(dc->redComponent(), 0.5);
    EXPECT_EQ(dc->greenComponent(), 0.25);
    EXPECT_EQ(dc->blueComponent(), 1.0);
    // Text without components is still taken over, and leaves alpha at 0.
    s->setStringValue("");
    dc->takeValue(nullptr, s);
    EXPECT_EQ(dc->alphaComponent(), 0.0);
    s->setStringValue("-12");
    di->takeValue(nullptr, s);
    EXPECT_EQ(di->indexValue(), 0u);
    s->setStringValue("2.75");
    dn->takeValue(nullptr, s);
    EXPECT_EQ(dn->doubleValue(), 2.75);
    // The source still holds "2.75", so the boolean is true.
    db->takeValue(nullptr, s);
    EXPECT_TRUE(db->booleanValue());

    c->setRGBA(0.5, 0.5, 0.5, 1);
    ds->takeValue(nullptr, c);
    EXPECT_EQ(ds->stringValue(), "R=0.500000 G=0.500000 B=0.500000 A=1.000000");
}

TEST_F(ScalarPorts, AcceptedValueClassesAreTheOnesSetValueTakes) {
    // The order matters: position k here matches entry k of each accepted array below.
    std::vector<VXPort*> ports = {addInput<VXBooleanPort>(host.get(), "b"), addInput<VXIndexPort>(host.get(), "i"),
                                  addInput<VXNumberPort>(host.get(), "n"), addInput<VXColorPort>(host.get(), "c"),
                                  addInput<VXStringPort>(host.get(), "s")};
    // One value of each class, and whether each port (in the order above) accepts the class.
    struct Case {
        const char* className;
        KsValue sample;
        std::array<bool, 5> accepted;
    };
    const Case cases[] = {
        {"KsNumber", KsValue(0.25), {true, true, true, true, true}},
        {"KsString", KsValue("12"), {true, true, true, false, true}},
        {"KsValue", VXColorPort::colorValue(0.1, 0.2, 0.3, 0.4), {true, false, false, true, true}},
        {"KsArray", KsValue(KsArray{1, 2}), {true, false, false, false, true}},
    };
    for (const Case& c : cases)
        for (size_t k = 0; k < ports.size(); ++k) {
            // acceptValuesOfClass judges the class name alone, while setValue gets a real sample;
            // both have to give the same answer for each pair.
            EXPECT_EQ(ports[k]->acceptValuesOfClass(c.className), c.accepted[k]) << c.className << " on " << k;
            EXPECT_EQ(ports[k]->setValue(c.sample), c.accepted[k]) << c.className << " on " << k;
        }
}

TEST_F(ScalarPorts, ValueFromTextIsStrictForEachFamily) {
    auto* b = addInput<VXBooleanPort>(host.get(), "b");
    auto* i = addInput<VXIndexPort>(host.get(), "i");
    auto* n = addInput<VXNumberPort>(host.get(), "n");
    auto* s = addInput<VXStringPort>(host.get(), "s");
    // Text with a component outside 0 to 1, such as "0 0 2", is refused, whereas setValue clamps.
    // Too few or too many components and empty places between commas are refused too.
    auto* c = addInput<VXColorPort>(host.get(), "c");
    // Structures read JSON with two rules of their own: null is accepted alone but not inside an
    // array or object, and the first of two equal keys wins, so {"a": 1, "a": 2} gives 1.
    auto* st = addInput<VXStructurePort>(host.get(), "st");
    const std::optional<KsValue> none;
    // Shared by the spellings that must all mean the same color. Leaving out the alpha component,
    // as in "0, 0, 1" or "#0000ff", gives alpha 1.
    const KsValue blue = VXColorPort::colorValue(0, 0, 1, 1);
    // The 300 nested arrays are well-formed JSON, so the expected refusal comes from the depth
    // alone.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    struct Case {
        VXPort* port;
        const char* text;
        // Empty when the text must be refused. That differs from a null value, which is a proper
        // result for the text null.
        std::optional<KsValue> expected;
    };
    // An index is checked, not adjusted: "4294967295" equals the default maximum and passes, while
    // "4294967296", "-1" and "1.5" are refused rather than clamped or cut. In "#ff800040" the
    // pairs are red, green, blue and alpha, so 80 hexadecimal gives 128/255 and 40 gives 64/255.
    const Case cases[] = {
        {n, "2.5", KsValue(2.5)},
        {n, "-1e3", KsValue(-1000.0)},
        {n, "true", KsValue(true)},
        {n, "abc", none},
        {n, "", none},
        {n, "1.5x", none},
        {n, "inf", none},
        {n, "nan", none},
        {i, "7", KsValue(7.0)},
        {i, "0", KsValue(0.0)},
        {i, "4294967295", KsValue(4294967295.0)},
        {i, "4294967296", none},
        {i, "-1", none},
        {i, "1.5", none},
        {i, "YES", none},
        {i, "seven", none},
        {b, "YES", KsValue(true)},
        {b, "false", KsValue(false)},
        {b, "NO", KsValue(false)},
        {b, "0", KsValue(0.0)},
        {b, "maybe", none},
        // Text is text: a string input keeps what was typed, digits and all.
        {s, "hello", KsValue("hello")},
        {s, "3", KsValue("3")},
        {s, "1e3", KsValue("1e3")},
        {s, "true", KsValue("true")},
        // Colours: as they describe themselves, listed components, hexadecimal.
        {c, "{0, 0, 1, 1}", blue},
        {c, "\"{0, 0, 1, 1}\"", blue},
        {c, "0,0,1,1", blue},
        {c, "0, 0, 1", blue},
        {c, " 0 0 1 1 ", blue},
        {c, "0\t0 ,1, 1", blue},
        {c, "#0000ff", blue},
        {c, "#0000FFff", blue},
        {c, "#ff800040", VXColorPort::colorValue(1, 128 / 255.0, 0, 64 / 255.0)},
        {c, "{1, 0.6, 0, 1}", VXColorPort::colorValue(1, 0.6, 0, 1)},
        {c, "blue", none},
        {c, "", none},
        {c, "0,0", none},
        {c, "0,0,1,1,1", none},
        {c, "0,,1,1", none},
        {c, ",0,0,1", none},
        {c, "0,0,1,", none},
        {c, "0 0 2", none},
        {c, "0 0 -1", none},
        {c, "0 0 nan", none},
        {c, "{0, 0, 1", none},
        {c, "#00f", none},
        {c, "#0000fg", none},
        // Structures: JSON.
        {st, "[1, 2.5, \"x\"]", KsValue(KsArray{KsValue(int64_t(1), KsNumberType::SInt64), 2.5, "x"})},
        {st, "{\"a\": [true, false], \"b\": \"\\u00e9\\ud83d\\ude00\"}",
         KsValue(KsDictionary{{"a", KsArray{true, false}}, {"b", "\u00e9\U0001F600"}})},
        {st, "null", KsValue::null()},
        {st, "[1, null]", none},
        {st, "{\"a\": null}", none},
        {st, "{\"a\": 1, \"a\": 2}", KsValue(KsDictionary{{"a", KsValue(int64_t(1), KsNumberType::SInt64)}})},
        {st, " [] ", KsValue(KsArray{})},
        {st, "[1, 2", none},
        {st, "[1,]", none},
        {st, "{a: 1}", none},
        {st, "[01]", none},
        {st, "[\"\\ud800\"]", none},
        {st, "[1] x", none},
        {st, deep.c_str(), none},
    };
    for (const Case& k : cases) {
        std::optional<KsValue> got = k.port->valueFromText(k.text);
        EXPECT_EQ(got.has_value(), k.expected.has_value()) << k.port->baseClass()->name() << " \"" << k.text << "\"";
        // The check above does not stop the test, so an empty optional must be kept from being
        // dereferenced.
        if (got && k.expected) {
            EXPECT_EQ(*got, *k.expected) << k.text;
            // Checks the type besides the value, so that a boolean and a number cannot pass for
            // each other.
            EXPECT_EQ(got->type(), k.expected->type()) << k.text;
            // Whatever a port reads from text, it must also accept through setValue.
            EXPECT_TRUE(k.port->setValue(*got)) << k.text;
        }
    }
    // What a port reads from text is what it then holds.
    ASSERT_TRUE(c->setValue(*c->valueFromText("#ff8000")));
    EXPECT_DOUBLE_EQ(c->greenComponent(), 128 / 255.0);
    ASSERT_TRUE(st->setValue(*st->valueFromText("[4, 5, 6]")));
    ASSERT_TRUE(st->structureValue());
    EXPECT_EQ(st->structureValue()->count(), 3u);
}

TEST_F(ScalarPorts, LinkingRules) {
    auto* b = addOutput<VXBooleanPort>(source.get(), "b");
    auto* c = addOutput<VXColorPort>(source.get(), "c");
    auto* st = addOutput<VXStructurePort>(source.get(), "st");
    auto* v = addOutput<VXVirtualPort>(source.get(), "v");
    auto* di = addInput<VXIndexPort>(host.get(), "di");
    auto* dc = addInput<VXColorPort>(host.get(), "dc");
    auto* ds = addInput<VXStringPort>(host.get(), "ds");
    // The destination is asked and the source is the argument. An index input takes boolean and
    // virtual sources but no color or structure; a string input does take a structure.
    EXPECT_TRUE(di->canConnectToPort(b));
    EXPECT_FALSE(di->canConnectToPort(c));
    EXPECT_FALSE(di->canConnectToPort(st));
    EXPECT_TRUE(di->canConnectToPort(v));
    EXPECT_TRUE(dc->canConnectToPort(b));
    EXPECT_FALSE(dc->canConnectToPort(st));
    EXPECT_TRUE(ds->canConnectToPort(st));
}

TEST_F(ScalarPorts, StateValues) {
    auto* i = addInput<VXIndexPort>(host.get(), "i");
    auto* c = addInput<VXColorPort>(host.get(), "c");
    auto* b = addInput<VXBooleanPort>(host.get(), "b");
    auto* s = addInput<VXStringPort>(host.get(), "s");
    i->setIndexValue(9);
    // A negative saved index restores as 0, as setValue gives.
    EXPECT_TRUE(i->setStateValue(KsValue(-4)));
    EXPECT_EQ(i->indexValue(), 0u);
    // The missing alpha is restored as 0, not as the 1 of a new port, and the state saved next
    // writes all four components.
    EXPECT_TRUE(c->setStateValue(KsValue(KsDictionary{{"red", 0.5}, {"green", 1.0}, {"blue", 0.0}})));
    EXPECT_EQ(c->alphaComponent(), 0.0);
    EXPECT_EQ(*c->stateValue(), KsValue(KsDictionary{{"red", 0.5}, {"green", 1.0}, {"blue", 0.0}, {"alpha", 0.0}}));
    // Saved state is matched more strictly than setValue: a boolean port refuses text here, and
    // string and color ports refuse numbers, all of which setValue converts.
    EXPECT_FALSE(b->setStateValue(KsValue("yes")));
    EXPECT_FALSE(s->setStateValue(KsValue(3)));
    EXPECT_FALSE(c->setStateValue(KsValue(3)));
}

TEST(ScalarPortHelpers, StringForms) {
    EXPECT_EQ(IPAddressFromString("10.0.1.2"), (10u << 24) | (1u << 8) | 2u);
    EXPECT_EQ(StringFromIPAddress(IPAddressFromString("10.0.1.2")), "10.0.1.2");
    EXPECT_EQ(IPAddressFromString(""), 0u);
    // Absent parts count as 0, and a part above 255 keeps its low byte, so 300 becomes 44.
    EXPECT_EQ(IPAddressFromString("192.300"), (192u << 24) | ((300u & 0xFF) << 16));
    // Components not named in the text, alpha included, are 0.
    EXPECT_EQ(ColorFromString("R=0.1 G=0.2"), (std::array<double, 4>{0.1, 0.2, 0, 0}));
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    EXPECT_EQ(*StringFromMatrix(m),
              "[[1.000000,0.000000,0.000000,0.000000][0.000000,1.000000,0.000000,0.000000][0.000000,0.000000,1.000000,"
              "0.000000]"
              "[2.000000,3.000000,4.000000,1.000000]]");
    EXPECT_FALSE(StringFromMatrix(nullptr));
    // Finds the largest centered rectangle of the given width to height ratio. For 200 by 100 at
    // ratio 1 the width shrinks to 100 and x becomes (200 - 100) / 2 = 50.
    DyRect r = VXComputeAspectRatioBounds(DyRectMake(0, 0, 200, 100), 1.0);
    EXPECT_EQ(r, DyRectMake(50, 0, 100, 100));
    // Here the height gives way: 100 / 2.0 = 50, and y becomes (200 - 50) / 2 = 75.
    EXPECT_EQ(VXComputeAspectRatioBounds(DyRectMake(0, 0, 100, 200), 2.0), DyRectMake(0, 75, 100, 50));
    // A ratio of 0 leaves the bounds as they are.
    EXPECT_EQ(VXComputeAspectRatioBounds(DyRectMake(1, 2, 3, 4), 0), DyRectMake(1, 2, 3, 4));
    EXPECT_EQ(VXComputeProportionalBounds(DySizeMake(3, 4), DyRectMake(1, 2, 3, 4)), DyRectMake(1, 2, 3, 4));
}

TEST(PortFunctions, SavedClassNamesResolveOnlyToPortClasses) {
    // Image ports are saved under a name that differs from their class name, so both directions of
    // the mapping have to agree.
    EXPECT_EQ(PortClassFromString("VXPixmorphPort"), VXImagePort::staticClass());
    EXPECT_EQ(StringFromPortClass(VXImagePort::staticClass()), "VXPixmorphPort");
    EXPECT_EQ(PortClassFromString("VXNumberPort"), VXNumberPort::staticClass());
    EXPECT_EQ(StringFromPortClass(VXNumberPort::staticClass()), "VXNumberPort");
    // Existing classes that are not ports are refused, and so are the general port classes and the
    // proxy class, so a saved name cannot select them.
    for (const char* name : {"VXPatch", "KsKeyedArchiver", "VXPort", "VXObjectPort", "VXProxyPort", "NoSuchClass", ""})
        EXPECT_EQ(PortClassFromString(name), nullptr) << name;
}

TEST(PortFunctions, IndexFromDoubleSaturates) {
    EXPECT_EQ(VXIndexFromDouble(kNaN), 0u);
    EXPECT_EQ(VXIndexFromDouble(-kInf), 0u);
    EXPECT_EQ(VXIndexFromDouble(kInf), std::numeric_limits<uint64_t>::max());
    // This is 2^64, one more than the largest result. Converting such a double directly is
    // undefined in C++, so it has to be caught before the cast.
    EXPECT_EQ(VXIndexFromDouble(18446744073709551616.0), std::numeric_limits<uint64_t>::max());
    // 2^53 is exact as a double and must come through unchanged.
    EXPECT_EQ(VXIndexFromDouble(9007199254740992.0), 9007199254740992ull);
}

}  // namespace
