/*
 * Runs the string patches and compares what they leave on their ports with tables of expected
 * values. A patch is created by name through the registry, its input ports are set, execute is
 * called and the output port is read back. Where one patch instance serves a whole table, values
 * stay on its ports between cases, so each case has to set the inputs it depends on. Format
 * patches go through makeFormat, because their class, direction and ports follow from an
 * identifier and a format string. Other tests send patches through a composition file and back,
 * and one runs the render tool as a separate process on a composition written by Python.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph/VXMD5.h"
#include "patches/values/strings/VXStringFormat.h"
#include "patches/values/strings/VXStringPatches.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// One character, which the truncation cases add to the kept text without counting it against the
// maximum: with a maximum of 5, "Hello World" becomes "Hello" plus this token.
const std::string kEllipsis = "\u2026";

// Creates a patch by registry name and returns it as its concrete class. A wrong class is only
// recorded as a failure and the test goes on, because the ASSERT macros need a function that
// returns void and cannot be used here.
template <class T>
Ref<T> create(const char* name) {
    // This local reference keeps the patch alive while the typed one is built from the raw
    // pointer.
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
    EXPECT_NE(ksCast<T>(patch.get()), nullptr) << name;
    return Ref<T>(ksCast<T>(patch.get()));
}

using vxtest::asXML;
using vxtest::throughFile;

// Reads the members in index order. A null structure gives an empty vector through the loop
// condition, so callers that care about null must test for it themselves. Every member has to be a
// string, as the result of getIfString is dereferenced directly.
std::vector<std::string> members(const VXStructure* s) {
    std::vector<std::string> out;
    for (size_t i = 0; s && i < s->count(); ++i) out.push_back(*s->memberAtIndex(i).getIfString());
    return out;
}

}  // namespace

TEST(ValueString, ClassesAreRegisteredWithTheirDefaults) {
    for (const char* name :
         {"VXStringReplace", "VXStringCase", "VXStringCompare", "VXStringComponents", "VXStringLength", "VXStringRange",
          "VXStringTruncate", "VXStringTimecode", "VXStringMD5"}) {
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
        // Has to stop the test, since the next checks dereference the patch.
        ASSERT_NE(patch, nullptr) << name;
        EXPECT_TRUE(VXPatchClassRecord::of(patch->ksClass())->isSafe()) << name;
        EXPECT_TRUE(patch->xmlAttributes()) << name << " has no attribute file";
    }
    // Defaults are read from fresh patches, before any port is set or execute is called. Later
    // tests build on some of them.
    auto truncate = create<VXStringTruncate>("VXStringTruncate");
    EXPECT_EQ(truncate->inputMax->indexValue(), 10u);
    EXPECT_EQ(truncate->inputToken->stringValue(), kEllipsis);
    // The highest index that the port takes, so there are directions 0 to 2, and modes 0 and 1 on
    // the next line. The truncation test skips the ports for cases beyond these two limits.
    EXPECT_EQ(truncate->inputDirection->maxIndexValue(), 2u);
    EXPECT_EQ(truncate->inputMode->maxIndexValue(), 1u);
    EXPECT_TRUE(create<VXStringReplace>("VXStringReplace")->inputCaseSensitive->booleanValue());
    EXPECT_EQ(create<VXStringRange>("VXStringRange")->inputLength->indexValue(), 1u);
    auto components = create<VXStringComponents>("VXStringComponents");
    EXPECT_EQ(components->inputString->stringValue(), "Hello World");
    EXPECT_EQ(components->inputSeparator->stringValue(), " ");
    // Structures come without keys unless the state says otherwise; the tests of the state and of
    // the file start from this default.
    EXPECT_TRUE(components->keylessStructures());
}

TEST(ValueString, ReplaceCaseCompareLengthAndRange) {
    auto replace = create<VXStringReplace>("VXStringReplace");
    // An empty search string leaves the source as it is. Matches do not overlap, and the search
    // goes on after the text just matched: in "aaaa" the pair "aa" is found at 0 and at 2, which
    // gives "bb". Without case sensitivity "A" also finds "a", so "Banana" becomes "Bonono".
    struct ReplaceCase {
        const char* source;
        const char* search;
        const char* replacement;
        bool sensitive;
        const char* expected;
    } replaces[] = {
        {"Banana", "a", "", false, "Bnn"},
        {"Banana", "A", "o", true, "Banana"},
        {"Banana", "A", "o", false, "Bonono"},
        {"Banana", "", "x", true, "Banana"},
        {"", "a", "x", true, ""},
        {"aaaa", "aa", "b", true, "bb"},
        // Canonically equivalent text matches: a composed and a decomposed é are one character,
        // and a match never splits a character from its combining marks.
        {"caf\u00e9 cafe\u0301", "caf\u00e9", "tea", true, "tea tea"},
        {"cafe\u0301", "e", "x", true, "cafe\u0301"},
        {"CAFE\u0301 caf\u00e9", "\u00c9", "E", false, "CAFE cafE"},
        {"n\u0303o \u00f1o", "\u00f1", "n", true, "no no"},
    };
    for (const ReplaceCase& c : replaces) {
        replace->inputSourceString->setStringValue(c.source);
        replace->inputSearchString->setStringValue(c.search);
        replace->inputReplaceString->setStringValue(c.replacement);
        replace->inputCaseSensitive->setBooleanValue(c.sensitive);
        // Execute must succeed for an empty source or search string as well; neither counts as an
        // error.
        ASSERT_TRUE(replace->execute(nullptr, 0, {}));
        EXPECT_EQ(replace->outputString->stringValue(), c.expected) << c.source << " / " << c.search;
    }

    auto caser = create<VXStringCase>("VXStringCase");
    // Mode 0 capitalizes each word and lowers the rest, so "wORLD" becomes "World". Mode 1 gives
    // upper case and may lengthen the text, as "ß" turns into "SS". Mode 2 gives lower case, also
    // for letters outside ASCII.
    struct CaseCase {
        const char* input;
        uint64_t mode;
        const char* expected;
    } cases[] = {{"hello wORLD", 0, "Hello World"}, {"straße", 1, "STRASSE"}, {"ÀB", 2, "àb"}, {"", 1, ""}};
    for (const CaseCase& c : cases) {
        caser->inputString->setStringValue(c.input);
        caser->inputMode->setIndexValue(c.mode);
        ASSERT_TRUE(caser->execute(nullptr, 0, {}));
        EXPECT_EQ(caser->outputString->stringValue(), c.expected) << c.input;
    }

    auto compare = create<VXStringCompare>("VXStringCompare");
    // The result is an index: 0 for equal, 1 when the first string sorts before the second, 2 when
    // it sorts after. Case is ignored, and a string sorts before a longer one that begins with it:
    // "Plum" against "plums" gives 1. Composed and decomposed accents are equal, so in the last
    // case the "a" and "b" that follow decide.
    struct CompareCase {
        const char* a;
        const char* b;
        uint64_t expected;
    } compares[] = {{"pear", "PEAR", 0},
                    {"", "a", 1},
                    {"b", "a", 2},
                    {"", "", 0},
                    {"Plum", "plums", 1},
                    {"caf\u00e9", "CAFE\u0301", 0},
                    {"\u00e9a", "e\u0301b", 1}};
    for (const CompareCase& c : compares) {
        compare->inputString1->setStringValue(c.a);
        compare->inputString2->setStringValue(c.b);
        ASSERT_TRUE(compare->execute(nullptr, 0, {}));
        EXPECT_EQ(compare->outputResult->indexValue(), c.expected) << c.a << " / " << c.b;
    }

    // Lengths and ranges count UTF-16 code units: the emoji is two.
    auto length = create<VXStringLength>("VXStringLength");
    // One unit for "a", two for the surrogate pair of the emoji and one for "b" make 4, although
    // there are only three characters.
    length->inputString->setStringValue("a\U0001F600b");
    ASSERT_TRUE(length->execute(nullptr, 0, {}));
    EXPECT_EQ(length->outputLength->indexValue(), 4u);

    auto range = create<VXStringRange>("VXStringRange");
    // The length is cut to what remains after the index: 3 and 10 on "Hello" give "lo". An index
    // equal to the string's length gives an empty string, not a failure. The last case guards
    // against overflow: 4 plus the largest 64-bit value would wrap around to 3, and an end
    // computed that way would lie before the start.
    struct RangeCase {
        const char* s;
        uint64_t index, length;
        const char* expected;
    } ranges[] = {{"Hello", 3, 10, "lo"}, {"Hello", 5, 1, ""},
                  {"Hello", 0, 0, ""},    {"", 0, 3, ""},
                  {"Hello", 1, 3, "ell"}, {"Hello", 4, std::numeric_limits<uint64_t>::max(), "o"}};
    for (const RangeCase& c : ranges) {
        range->inputString->setStringValue(c.s);
        range->inputIndex->setIndexValue(c.index);
        range->inputLength->setIndexValue(c.length);
        ASSERT_TRUE(range->execute(nullptr, 0, {}));
        EXPECT_EQ(range->outputString->stringValue(), c.expected) << c.s << " " << c.index;
    }
}

TEST(ValueString, ComponentsStateWithoutTheKeyIsKeyed) {
    // A state that lacks a boolean state key restores it as false, as a file written without it means.
    auto patch = create<VXStringComponents>("VXStringComponents");
    // Checks that the value starts as true, so that the false found below must come from setState.
    ASSERT_TRUE(patch->keylessStructures());
    // An empty dictionary is accepted as a valid state, and setState reports success for it.
    EXPECT_TRUE(patch->setState(KsDictionary()));
    EXPECT_FALSE(patch->keylessStructures());
}

TEST(ValueString, ComponentsWithAndWithoutKeysSurviveTheFile) {
    auto patch = create<VXStringComponents>("VXStringComponents");
    // Empty parts between separators are kept, so "a,,b" has three members. An empty separator
    // splits the text into characters and changes the key prefix from "component_" to
    // "character_"; both count from 1. A separator that does not occur gives the whole text as a
    // single member. firstKey is null for the keyless cases, where no key is compared.
    struct Case {
        const char* s;
        const char* separator;
        bool keyless;
        std::vector<std::string> expected;
        const char* firstKey;
    } cases[] = {
        {"a,,b", ",", true, {"a", "", "b"}, nullptr},
        {"a,,b", ",", false, {"a", "", "b"}, "component_1"},
        {"abc", "", false, {"a", "b", "c"}, "character_1"},
        {"abc", ";", true, {"abc"}, nullptr},
    };
    for (const Case& c : cases) {
        patch->inputString->setStringValue(c.s);
        patch->inputSeparator->setStringValue(c.separator);
        // The choice is part of the patch's state and not a port, so it is set by state key. It
        // has to be set before execute, which builds the structure.
        patch->setValueForStateKey(KsValue(c.keyless), "keylessStructures");
        ASSERT_TRUE(patch->execute(nullptr, 0, {}));
        VXStructure* s = patch->outputComponents->structureValue();
        // Stops here on null, because the key check below dereferences the structure.
        ASSERT_NE(s, nullptr) << c.s;
        EXPECT_EQ(members(s), c.expected) << c.s;
        if (c.firstKey) {
            EXPECT_EQ(s->keyAtIndex(0), KsValue(std::string(c.firstKey)));
        }
    }
    // An empty input gives no structure at all, not one with a single empty member. The output
    // still held a structure from the last case, so the null also shows that execute clears it.
    patch->inputString->setStringValue("");
    ASSERT_TRUE(patch->execute(nullptr, 0, {}));
    EXPECT_EQ(patch->outputComponents->structureValue(), nullptr);

    // The keyed choice and the port values come back from a composition file.
    patch->setValueForStateKey(KsValue(false), "keylessStructures");
    // This separator and the false above both differ from the defaults of a fresh patch, " " and
    // true. Finding them in the loaded patch therefore shows that they were read from the file.
    patch->inputSeparator->setStringValue(";");
    Ref<VXPatch> loaded = throughFile(patch.get());
    auto* back = ksCast<VXStringComponents>(loaded.get());
    // Null if the file brought back a patch of another class; the checks below dereference it.
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->keylessStructures());
    EXPECT_EQ(back->inputSeparator->stringValue(), ";");
    std::optional<KsDictionary> first = VXPatchToComposition(patch.get()), second = VXPatchToComposition(back);
    // Both compositions must exist before they are searched, and the next line makes sure that
    // both hold input parameters before the pointers are dereferenced.
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->findDict("inputParameters") && second->findDict("inputParameters"));
    EXPECT_EQ(*second->findDict("inputParameters"), *first->findDict("inputParameters"));
    // Saved again after loading, the composition does not change any more.
    Ref<VXPatch> again = throughFile(back);
    EXPECT_EQ(asXML(VXPatchToComposition(again.get())), asXML(second));
}

TEST(ValueString, TruncateInEveryDirectionAndMode) {
    // The maximum counts UTF-16 units in mode 0 and words in mode 1. Text that does not exceed it
    // comes back whole and without the token, and a maximum of 0 gives an empty string, again
    // without the token. A direction or mode outside the known values leaves the text unchanged,
    // as the rows with direction 3 and mode 2 show.
    struct Case {
        const char* s;
        // Direction 0 cuts the end, 2 the start and 1 the middle. In the middle the odd unit or
        // word goes to the front: a maximum of 5 keeps three and two units, "Hel" and "ld", and a
        // maximum of 3 words keeps "one two" and "four".
        uint64_t max, direction, mode;
        std::string token;
        // In word mode the punctuation beside the cut is dropped along with the words: "Hello,
        // World" cut to one word gives "Hello" and the token, with no comma between them.
        std::string expected;
    } cases[] = {
        {"Hello World", 5, 0, 0, kEllipsis, "Hello" + kEllipsis},
        {"Hello World", 5, 2, 0, kEllipsis, kEllipsis + "World"},
        {"Hello World", 5, 1, 0, kEllipsis, "Hel" + kEllipsis + "ld"},
        {"Hello World", 11, 0, 0, kEllipsis, "Hello World"},
        {"Hello World", 11, 1, 0, kEllipsis, "Hello World"},
        {"Hello World", 12, 2, 0, kEllipsis, "Hello World"},
        {"Hello World", 0, 0, 0, kEllipsis, ""},
        {"Hello World", 0, 1, 1, kEllipsis, ""},
        {"Hello World", 5, 3, 0, kEllipsis, "Hello World"},
        {"Hello World", 5, 0, 2, kEllipsis, "Hello World"},
        {"Hello World", 5, 0, 0, "", "Hello"},
        {"Hello, World", 1, 0, 1, kEllipsis, "Hello" + kEllipsis},
        {"Hello, World", 1, 2, 1, kEllipsis, kEllipsis + "World"},
        {"Hello, World", 1, 1, 1, kEllipsis, "Hello" + kEllipsis},
        {"a b c", 4, 0, 1, kEllipsis, "a b c"},
        {"a b c", 4, 1, 1, kEllipsis, "a b c"},
        {"a b c", 4, 2, 1, kEllipsis, "a b c"},
        {"one two three four", 2, 0, 1, "~", "one two~"},
        {"one two three four", 2, 2, 1, "~", "~three four"},
        {"one two three four", 3, 1, 1, "~", "one two~four"},
        {"Done.", 1, 0, 1, "~", "Done~"},  // trailing punctuation gives way to the token
        {"", 3, 0, 0, kEllipsis, ""},
        {"a\U0001F600bcd", 3, 0, 0, "", "a\U0001F600"},  // three code units
    };
    auto patch = create<VXStringTruncate>("VXStringTruncate");
    for (const Case& c : cases) {
        // The function is called directly first, since only this way can a direction or mode
        // beyond the port limits reach it. The patch must then give the same text for the cases
        // that its ports can hold.
        EXPECT_EQ(_TruncateString(c.s, c.token, c.max, c.direction, c.mode), c.expected)
            << c.s << " max " << c.max << " direction " << c.direction << " mode " << c.mode;
        if (c.direction > 2 || c.mode > 1) continue;  // beyond what the index ports hold
        patch->inputString->setStringValue(c.s);
        patch->inputMax->setIndexValue(c.max);
        patch->inputDirection->setIndexValue(c.direction);
        patch->inputMode->setIndexValue(c.mode);
        patch->inputToken->setStringValue(c.token);
        ASSERT_TRUE(patch->execute(nullptr, 0, {}));
        EXPECT_EQ(patch->outputString->stringValue(), c.expected) << c.s;
    }
}

TEST(ValueString, TimecodeFormatsFiniteTimesAndFailsOnOthers) {
    // 3725.5 seconds are 1 hour, 2 minutes and 5.5 seconds. Milliseconds are cut off and not
    // rounded, so 59.9999 stays at 59.999 and does not carry into the minutes. Hours do not wrap
    // at a day: 86400 gives 24. For a huge time such as 1e300 they stop at the largest signed
    // 32-bit number, with minutes and seconds at zero.
    struct Case {
        double t;
        bool ok;
        const char* expected;
    } cases[] = {
        {3725.5, true, "01:02:05.500"},
        {59.9999, true, "00:00:59.999"},
        {0, true, "00:00:00.000"},
        {86400, true, "24:00:00.000"},
        {std::nan(""), false, ""},
        {std::numeric_limits<double>::infinity(), false, ""},
        {-std::numeric_limits<double>::infinity(), false, ""},
        {1e300, true, "2147483647:00:00.000"},
    };
    auto patch = create<VXStringTimecode>("VXStringTimecode");
    for (const Case& c : cases) {
        // Leaves a value behind that a failing execute must clear: for NaN and the infinities the
        // result is false and the output is empty, not the text of an earlier call.
        patch->outputString->setStringValue("stale");
        patch->inputTime->setDoubleValue(c.t);
        // Compared with the expected result instead of asserted, because false is the right answer
        // for some cases.
        EXPECT_EQ(patch->execute(nullptr, 0, {}), c.ok) << c.t;
        EXPECT_EQ(patch->outputString->stringValue(), c.expected) << c.t;
    }
}

TEST(ValueString, MD5GivesRealDigestsOfTheUTF16Units) {
    // Reference digests of the UTF-16LE bytes, as `printf '%s' TEXT | iconv -t UTF-16LE | md5sum` gives them.
    struct Case {
        // Each UTF-16 unit is hashed as two bytes, low byte first, so "abc" goes in as the six
        // bytes 61 00 62 00 63 00 and its digest differs from that of the ASCII text. Nine letters
        // make 18 bytes, more than the 16 that a VXMD5 value prints as.
        const char* s;
        const char* expected;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "CE1473CF80C6B3FDA8E3DFC006ADC315"},
        {"abcdefghi", "EE9B83728020239908F76E28DE6CFCFE"},
    };
    auto patch = create<VXStringMD5>("VXStringMD5");
    for (const Case& c : cases) {
        patch->inputString->setStringValue(c.s);
        ASSERT_TRUE(patch->execute(nullptr, 0, {}));
        EXPECT_EQ(patch->outputString->stringValue(), c.expected) << c.s;
    }
    // Cache keys keep their own rule: a short string is its own zero-padded key.
    VXMD5 key = VXMD5WithString("abc");
    // The units of "abc" appear unhashed as 61 00 62 00 63 00, and ten zero bytes fill up the 16.
    // A change that made this function hash short strings would break this check, even though the
    // patch above does give real digests.
    EXPECT_EQ(VXMD5ToString(&key),
              "6100620063000000"
              "0000000000000000");
}

namespace {

// Builds a printer or a scanner; the identifier follows the class name after a colon. A null
// format keeps the default one, while an empty string is set as a format of its own. An unknown
// class is recorded as a failure and the result is then null, so callers check it before use.
Ref<VXStringFormat> makeFormat(const char* identifier, const char* format) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(std::string("VXStringFormat:") + identifier);
    auto* f = ksCast<VXStringFormat>(patch.get());
    EXPECT_NE(f, nullptr) << identifier;
    // Setting the state also brings the argument ports in line with the format, so callers can use
    // argumentPorts right after this function returns.
    if (f && format) f->setValueForStateKey(KsValue(std::string(format)), "format");
    return Ref<VXStringFormat>(f);
}

// The name the patch gives itself; "" for none.
std::string customizedName(const VXPatch* patch) {
    // Covers a patch without user info as well as one whose user info lacks the name. Both give
    // the empty string, so a test cannot tell them apart from a name that is empty.
    const std::string* name = patch->_userInfo() ? patch->_userInfo()->findString(".customizedName") : nullptr;
    return name ? *name : std::string();
}

// Values come in port order: the element at index i belongs to the port with the key "argument_"
// and i + 1.
std::vector<std::string> argumentValues(const VXStringFormat* f) {
    std::vector<std::string> out;
    for (VXStringPort* p : f->argumentPorts()) out.push_back(p->stringValue());
    return out;
}

}  // namespace

TEST(ValueString, PrinterJoinsTheArgumentsAndFollowsFormatChanges) {
    auto printer = makeFormat("printer", nullptr);
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(printer->isScanner());
    // The default format has two placeholders. Ports are indexed from 0 but their keys count from
    // 1, as the next line shows.
    ASSERT_EQ(printer->argumentPorts().size(), 2u);
    EXPECT_EQ(printer->argumentPorts()[0]->key(), "argument_1");
    // Port names come from the attribute file's numbered texts.
    std::optional<KsDictionary> attributes = printer->argumentPorts()[1]->attributes();
    ASSERT_TRUE(attributes);
    ASSERT_NE(attributes->findString("name"), nullptr);
    EXPECT_EQ(*attributes->findString("name"), "Argument #2");
    ASSERT_TRUE(printer->execute(nullptr, 0, {}));
    EXPECT_EQ(printer->stringPort()->key(), "outputString");
    EXPECT_EQ(printer->stringPort()->stringValue(), "Hello World!");
    // The name is the format in quotes, with each placeholder replaced by "@" and its number. It
    // shows the structure and not the current values, which is why "Hello" does not appear in it.
    EXPECT_EQ(customizedName(printer.get()), "\"@1 @2!\"");

    // Only %@ is a placeholder. Other percent sequences are plain text, so "%i %% %@" with "x"
    // gives "%i %% x", and even the doubled percent sign stays double. An empty format gives no
    // name at all, not an empty pair of quotes.
    struct Case {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
        const char* name;
    } cases[] = {
        {"Total: 5%", {}, "Total: 5%", "\"Total: 5%\""},
        {"%@%@", {"a", "b"}, "ab", "\"@1@2\""},
        {"%i %% %@", {"x"}, "%i %% x", "\"%i %% @1\""},
        {"", {}, "", ""},
        {"<%@|%@|%@>", {"1", "2", "3"}, "<1|2|3>", "\"<@1|@2|@3>\""},
    };
    for (const Case& c : cases) {
        // The same printer takes each format in turn, so its port count moves from 2 through 0, 2,
        // 1 and 0 to 3. This covers adding and deleting ports, including starting again from none.
        printer->setFormat(std::string(c.format));
        // Must stop the test on a mismatch, because the next line indexes the ports by the number
        // of arguments.
        ASSERT_EQ(printer->argumentPorts().size(), c.arguments.size()) << c.format;
        for (size_t i = 0; i < c.arguments.size(); ++i) printer->argumentPorts()[i]->setStringValue(c.arguments[i]);
        ASSERT_TRUE(printer->execute(nullptr, 0, {}));
        EXPECT_EQ(printer->stringPort()->stringValue(), c.expected) << c.format;
        EXPECT_EQ(customizedName(printer.get()), c.name) << c.format;
    }

    // Fewer placeholders delete the last ports and keep the first with its value.
    auto shrinking = makeFormat("printer", nullptr);
    // Kept as a raw pointer to compare identity later: the surviving port must be the same object
    // and not a new one under the same key.
    VXStringPort* first = shrinking->argumentPorts()[0];
    shrinking->setFormat(std::string("%@"));
    ASSERT_EQ(shrinking->argumentPorts().size(), 1u);
    EXPECT_EQ(shrinking->argumentPorts()[0], first);
    EXPECT_EQ(first->stringValue(), "Hello");
    EXPECT_EQ(shrinking->portForKey("argument_2"), nullptr);
    EXPECT_EQ(customizedName(shrinking.get()), "\"@1\"");

    // Without an identifier, or with one other than the known ones, no patch is made and the
    // result is null.
    EXPECT_EQ(GFNode::make<VXStringFormat>(std::string("other")), nullptr);
    EXPECT_EQ(GFNode::make<VXStringFormat>(), nullptr);
}

TEST(ValueString, ScannerTakesTheStringApart) {
    // The text between two placeholders is a separator, searched for from where the last one
    // ended. The last placeholder takes the rest, so "%@,%@" splits "a,b,c" into "a" and "b,c".
    // When a separator is missing, that argument and those after it are empty: "1-2" against three
    // parts gives "1" and two empty strings, and the "2" is dropped. The input must begin with the
    // format's leading text, or nothing is filled in; what follows the closing text is ignored.
    struct Case {
        const char* format;
        const char* input;
        std::vector<std::string> expected;
    } cases[] = {
        {"%@ %@!", "Hello World!", {"Hello", "World"}},
        {"%@ %@!", "HelloWorld!", {"", ""}},
        {"%@ %@!", "", {"", ""}},
        {"x=%@", "y=3", {""}},
        {"x=%@", "x=3", {"3"}},
        {"%@,%@", "a,b,c", {"a", "b,c"}},
        {"Name: %@", "Na", {""}},
        {"%@-%@-%@", "1-2", {"1", "", ""}},
        {"(%@)", "(in) trailing", {"in"}},
        {"%@\u00e9%@", "a\u00e9b\u00e9c", {"a", "b\u00e9c"}},
        // Separators and the leading text match canonically equivalent text, and never part of a
        // character: the decomposed é is a separator, the e before a combining mark is not.
        {"%@\u00e9%@", "ae\u0301b", {"a", "b"}},
        {"%@e%@", "e\u0301xe", {"e\u0301x", ""}},
        {"caf\u00e9 %@", "cafe\u0301 noir", {"noir"}},
    };
    for (const Case& c : cases) {
        auto scanner = makeFormat("scanner", c.format);
        ASSERT_NE(scanner, nullptr);
        ASSERT_TRUE(scanner->isScanner());
        // A scanner runs the other way round from a printer: its string port is the input, and the
        // arguments are what execute writes.
        EXPECT_EQ(scanner->stringPort()->key(), "inputString");
        // Old values on the arguments show that execute also writes those it finds no text for.
        // Without this, an empty result could simply be a port that was never touched.
        for (VXStringPort* p : scanner->argumentPorts()) p->setStringValue("stale");
        scanner->stringPort()->setStringValue(c.input);
        // Input that does not fit the format is no failure: execute still succeeds and leaves
        // empty arguments.
        ASSERT_TRUE(scanner->execute(nullptr, 0, {}));
        EXPECT_EQ(argumentValues(scanner.get()), c.expected) << c.format << " on " << c.input;
    }
}

TEST(ValueString, FormatPatchesKeepFormatAndValuesThroughTheFile) {
    for (const char* identifier : {"printer", "scanner"}) {
        // Three placeholders are one more than the default format has, so the third value can only
        // come back if the format was restored too.
        auto patch = makeFormat(identifier, "[%@] %@ / %@");
        for (size_t i = 0; i < patch->argumentPorts().size(); ++i)
            patch->argumentPorts()[i]->setStringValue(KsFormat("value %i", static_cast<int>(i)));
        // This is the output of a printer and the input of a scanner. Execute is never called
        // here, so the text must come back just as it was set.
        patch->stringPort()->setStringValue("whole");
        Ref<VXPatch> loaded = throughFile(patch.get());
        auto* back = ksCast<VXStringFormat>(loaded.get());
        ASSERT_NE(back, nullptr) << identifier;
        EXPECT_EQ(back->isScanner(), patch->isScanner());
        EXPECT_EQ(back->format(), "[%@] %@ / %@");
        EXPECT_EQ(argumentValues(back), argumentValues(patch.get())) << identifier;
        EXPECT_EQ(back->stringPort()->stringValue(), "whole") << identifier;
        // The name depends on the format alone, so printer and scanner get the same one.
        EXPECT_EQ(customizedName(back), "\"[@1] @2 / @3\"");
        Ref<VXPatch> again = throughFile(back);
        EXPECT_EQ(asXML(VXPatchToComposition(again.get())), asXML(VXPatchToComposition(back))) << identifier;
    }
}

namespace {

// A composition written by plistlib: a scanner splits "list" into a head and a rest, the rest
// is split at commas, sorted descending and counted, and the head is digested.
const char* const kWriteStrings = R"PY(
import plistlib, sys
composition = {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXStringFormat", "identifier": "scanner", "key": "scan", "state": {"format": "%@:%@"}},
            {"class": "VXStringComponents", "key": "split", "state": {
                "ivarInputPortStates": {"inputSeparator": {"value": ","}}}},
            {"class": "VXStructureSort", "key": "sort", "state": {
                "ivarInputPortStates": {"inputSortingKey": {"value": "!"}}}},
            {"class": "VXStructureMember", "identifier": "index", "key": "first", "state": {}},
            {"class": "VXStructureCount", "key": "count", "state": {}},
            {"class": "VXStringMD5", "key": "md5", "state": {}},
        ],
        "connections": {
            "a": {"sourceNode": "scan", "sourcePort": "argument_2", "destinationNode": "split", "destinationPort": "inputString"},
            "b": {"sourceNode": "split", "sourcePort": "outputComponents", "destinationNode": "sort", "destinationPort": "inputStructure"},
            "c": {"sourceNode": "sort", "sourcePort": "outputStructure", "destinationNode": "first", "destinationPort": "inputStructure"},
            "d": {"sourceNode": "sort", "sourcePort": "outputStructure", "destinationNode": "count", "destinationPort": "inputStructure"},
            "e": {"sourceNode": "scan", "sourcePort": "argument_1", "destinationNode": "md5", "destinationPort": "inputString"},
        },
        "publishedInputPorts": [{"key": "list", "node": "scan", "port": "inputString"}],
        "publishedOutputPorts": [
            {"key": "head", "node": "scan", "port": "argument_1"},
            {"key": "digest", "node": "md5", "port": "outputString"},
            {"key": "largest", "node": "first", "port": "outputMember"},
            {"key": "count", "node": "count", "port": "outputCount"},
        ],
    }},
    "inputParameters": {"list": "abc:pear,Plum,zebra,mango"},
    "frameworkVersion": "0.1.0",
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

}  // namespace

TEST(ValueString, PlistlibCompositionEvaluatesThroughTheRenderTool) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/strings.vxc";
    vxtest::writeFile(dir.str() + "/write.py", kWriteStrings);
    // Python must be available as python3. The script takes the target path as its only argument,
    // and a status other than 0 ends the test before the tool is run on a missing file.
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + path), 0);
    // The tool is run from the build directory and must have been built before this test.
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    // The default list "abc:pear,Plum,zebra,mango" is split at the colon into the head "abc" and
    // four words. Sorted descending, "zebra" comes first, and the digest is the one that the MD5
    // test expects for "abc". In the second case ":b,A" replaces the list: the head is empty, so
    // the digest is that of no bytes, and "b" comes before "A".
    struct Case {
        const char* set;
        const char* outputs;
    } cases[] = {
        {"",
         "{\"count\": 4, \"digest\": \"CE1473CF80C6B3FDA8E3DFC006ADC315\", \"head\": \"abc\", \"largest\": \"zebra\"}"},
        {"--set list=:b,A",
         "{\"count\": 2, \"digest\": \"D41D8CD98F00B204E9800998ECF8427E\", \"head\": \"\", \"largest\": \"b\"}"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(vxtest::runCommand(tool + " --json --times 0:1:1 " + c.set + " " + path, &out), 0) << out;
        // Nothing in the composition depends on time, so both times must report the same outputs.
        // The text is searched for as it stands, which makes spacing and key order part of the
        // check: the outputs appear in alphabetical order and not in the order they are published.
        for (const char* time : {"0", "1"})
            EXPECT_NE(out.find(std::string("{\"outputs\": ") + c.outputs + ", \"time\": " + time + "}"),
                      std::string::npos)
                << c.set << ": " << out;
    }
}

TEST(ValueString, ArgumentNamesFromAttributesNeverReadMissingArguments) {
    // Attribute texts may come from outside the library: conversions other than the number's
    // are shown, never fed from the stack.
    auto printer = makeFormat("printer", "%@");
    // One text holds conversions that do not suit an integer, the other a single %i that does.
    KsDictionary strings{{"stringName", "%s%n %i %@ %08X"}, {"stringDescription", "plain %i"}};
    printer->userInfo().set(".customAttributes", KsDictionary{{"_stringAttributes", strings}});
    // Adds a second argument after the custom texts are in place; its attributes are the ones read
    // below.
    printer->setFormat(std::string("%@ %@"));
    ASSERT_EQ(printer->argumentPorts().size(), 2u);
    std::optional<KsDictionary> attributes = printer->argumentPorts()[1]->attributes();
    ASSERT_TRUE(attributes);
    // Checked before use, since the name is read through this pointer.
    ASSERT_NE(attributes->findString("name"), nullptr);
    // The number goes to the first conversion, which does not fit it; the others have nothing.
    EXPECT_EQ(*attributes->findString("name"), "<bad %s><bad %n> <bad %i> <bad %@> <bad %X>");
    // The port at index 1 is argument 2, and the number fits %i here, so it is filled in normally.
    EXPECT_EQ(*attributes->findString("description"), "plain 2");
}
