#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "patches/services/VXXMLStructure.h"
#include "tests/support/TestSupport.h"

using vxtest::memberKeys;

namespace {

KsBytes bytes(const std::string& s) { return KsBytes(s.begin(), s.end()); }

Ref<VXStructure> parse(const std::string& xml, std::string* error = nullptr) {
    std::string ignored;
    return VXStructureFromXMLData(bytes(xml), error ? error : &ignored);
}

VXStructure* sub(const VXStructure* s, const std::string& key) {
    return s ? ksCast<VXStructure>(s->memberForKey(key).object().get()) : nullptr;
}

// The structure as one line: {key=value,...}, nested structures in braces.
std::string flat(const VXStructure* s) {
    if (!s) return "(none)";
    std::string out = "{";
    for (size_t i = 0; i < s->count(); ++i) {
        if (i) out += ",";
        KsValue key = s->keyAtIndex(i);
        out += (key.isNull() ? std::string("?") : key.stringValue()) + "=";
        KsValue m = s->memberAtIndex(i);
        if (auto* inner = ksCast<VXStructure>(m.object().get()))
            out += flat(inner);
        else
            out += m.stringValue();
    }
    return out + "}";
}

}  // namespace

TEST(ServiceXMLStructure, NodesBecomeMembersByTheConversionRules) {
    struct Case {
        const char* xml;
        const char* structure;
    } cases[] = {
        // A feed: the root does not appear; repeated names are numbered from 0.
        {"<rss><channel><title>News</title><item>a</item><item>b</item><item>c</item></channel></rss>",
         "{channel={title=News,item:0=a,item:1=b,item:2=c}}"},
        // Text with an attribute keeps only the text; attributes alone make a structure.
        {"<r><link type=\"text/html\">http://x/</link><img w=\"2\" h=\"3\"/></r>", "{link=http://x/,img={w=2,h=3}}"},
        // Attributes come before children; an empty element is the empty string.
        {"<r><e id=\"7\"><a>1</a><b/></e></r>", "{e={id=7,a=1,b=}}"},
        // Comments are skipped and take no number; unnamed text takes the running number.
        {"<r><x>one<!-- note --><y/>two</x></r>", "{x={0=one,y=,1=two}}"},
        {"<r><!-- a --><!-- b --><v>1</v></r>", "{v=1}"},
        // CDATA is text; predefined entities are text too.
        {"<r><c><![CDATA[<b>]]></c><d>&lt;&amp;</d></r>", "{c=<b>,d=<&}"},
        // Whitespace between elements makes no members.
        {"<r>\n  <a>1</a>\n  <a>2</a>\n</r>", "{a:0=1,a:1=2}"},
        // Mixed repeated names: each name is numbered on its own.
        {"<r><a/><b>x</b><a>y</a><b>z</b><c/></r>", "{a:0=,b:0=x,a:1=y,b:1=z,c=}"},
        {"<r/>", "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(flat(parse(c.xml).get()), c.structure) << c.xml;
}

TEST(ServiceXMLStructure, MalformedMarkupIsRepairedAndGarbageFails) {
    // Unclosed elements and a stray end tag still give the members read so far.
    Ref<VXStructure> s = parse("<rss><channel><title>T</title><item>one</item><item>two</channel></oops>");
    ASSERT_TRUE(s);
    EXPECT_EQ(memberKeys(sub(s.get(), "channel")), (std::vector<std::string>{"title", "item:0", "item:1"}));
    for (const char* bad : {"", "not xml at all", "\x01\x02\x03", "<!-- only a comment -->"}) {
        std::string error;
        EXPECT_FALSE(parse(bad, &error)) << bad;
        if (*bad) {
            EXPECT_FALSE(error.empty()) << "no message for " << bad;
        }
    }
}

TEST(ServiceXMLStructure, OversizedDocumentsAreRefused) {
    std::string big = "<r>" + std::string(kVXXMLMaxDocumentSize, 'x') + "</r>";
    std::string error;
    EXPECT_FALSE(parse(big, &error));
    EXPECT_EQ(error, "document too large");
    EXPECT_TRUE(parse("<r>" + std::string(1 << 20, 'x') + "</r>"));
}

// Documents within the size cap that would unfold into more members than a structure can be read
// with, or into one element of very many attributes, are refused before the parser builds them;
// one just inside the bounds converts and reads whole.
TEST(ServiceXMLStructure, DocumentsOfTooManyMembersOrAttributesAreRefused) {
    auto repeat = [](const std::string& piece, size_t n) {
        std::string out;
        out.reserve(piece.size() * n + 8);
        for (size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    std::string attributes;
    for (size_t i = 0; i <= kVXXMLMaxAttributes; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
    struct Case {
        std::string xml;
        const char* error;
    } cases[] = {
        {"<r>" + repeat("<a/>", kVXXMLMaxMembers + 1) + "</r>", "document has more than 1048576 members"},
        {"<r>" + repeat("<a x=\"1\"/>", kVXXMLMaxMembers / 2 + 1) + "</r>", "document has more than 1048576 members"},
        {"<r><e" + attributes + "/></r>", "an element has more than 4096 attributes"},
        {"<r><e" + repeat(" b=\"v\"", 1000000) + "/></r>", "an element has more than 4096 attributes"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.xml, &error));
        EXPECT_EQ(error, c.error);
    }
    // Quoted '=' and '>' are values, not attributes or tag ends.
    Ref<VXStructure> quoted = parse("<r><e a=\"x=y>z\" b='1=2'/></r>");
    EXPECT_EQ(flat(quoted.get()), "{e={a=x=y>z,b=1=2}}");

    Ref<VXStructure> large = parse("<r>" + repeat("<a/>", kVXXMLMaxMembers - 8) + "</r>");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->count(), kVXXMLMaxMembers - 8);
    EXPECT_NO_THROW(large->dictionaryRepresentation());
}

TEST(ServiceXMLStructure, EntitiesAreNeitherLoadedNorExpanded) {
    vxtest::TempDir dir;
    const std::string secret = dir.str() + "/secret.txt";
    vxtest::writeFile(secret, "TOPSECRET");
    const std::string xxe = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret +
                            "\">]><r><a>[&x;]</a><b v=\"&x;\"/></r>";
    Ref<VXStructure> s = parse(xxe);
    ASSERT_TRUE(s);
    EXPECT_EQ(flat(s.get()).find("TOPSECRET"), std::string::npos) << flat(s.get());
    // Nested internal entities (the "laughs" document) stay small.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string ten;
            for (int k = 0; k < 10; ++k) ten += "&l" + std::to_string(i - 1) + ";";
            return ten;
        }() + "\">";
    laughs += "]><r><a>&l9;</a></r>";
    Ref<VXStructure> l = parse(laughs);
    EXPECT_LT(flat(l.get()).size(), 10000u);
}

TEST(ServiceXMLStructure, DeepNestingIsCutToText) {
    // Built directly, so that the parser's own depth limit plays no part.
    xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNode* top = xmlNewNode(nullptr, BAD_CAST "n");
    xmlDocSetRootElement(doc, top);
    xmlNode* n = top;
    for (int i = 0; i < 5000; ++i) {
        xmlNode* child = xmlNewChild(n, nullptr, BAD_CAST "n", nullptr);
        xmlNewProp(child, BAD_CAST "i", BAD_CAST "1");
        n = child;
    }
    xmlNodeAddContent(n, BAD_CAST "bottom");
    Ref<VXStructure> s = VXStructure::make();
    VXAddXMLElementsToStructure(s.get(), {top});
    unsigned depth = 0;
    const VXStructure* walk = s.get();
    KsValue last;
    while (walk && walk->count() > 0) {
        last = walk->memberAtIndex(walk->count() - 1);
        walk = ksCast<VXStructure>(last.object().get());
        ++depth;
    }
    EXPECT_LE(depth, kVXXMLMaxDepth + 2);
    EXPECT_EQ(last.stringValue(), "bottom");
    xmlFreeDoc(doc);
    // Through the parser, a document nested far deeper than the limit fails or is cut, never crashes.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    parse(deep);
}
