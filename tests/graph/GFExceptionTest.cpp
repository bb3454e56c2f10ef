/*
 * Checks how failures are turned into exceptions and how call stacks and argument lists are
 * collected. The exception tests raise through the GF macros and functions, and reasonOf hands
 * back the reason text and, on request, the exception's name. Their fixture resets the logging
 * settings around each test, so a debugging level set by one does not carry over to the next. The
 * last two tests call the backtrace and list functions directly and need no fixture.
 */
#include <gtest/gtest.h>
#include "tests/support/Exceptions.h"

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Sys/SysLog.h"

namespace {

class GFSampleBase : public KsObject {
    KS_DECLARE_CLASS(GFSampleBase)
public:
    // The macro names the argument by its spelling here, so renaming the parameter changes the
    // message the tests expect.
    void check(const char* name) const { GF_CHECK_ARGUMENT_NOT_NULL(this, "nodeAttributesWithName:", name); }
};
class GFSampleDerived : public GFSampleBase {
    KS_DECLARE_CLASS(GFSampleDerived)
};
KS_DEFINE_CLASS(GFSampleBase, KsObject, nullptr)
KS_DEFINE_CLASS(GFSampleDerived, GFSampleBase, nullptr)

class GFExceptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        GFLogResetForTesting();
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(0));
    }
    void TearDown() override { GFLogResetForTesting(); }
};

}  // namespace

TEST_F(GFExceptionTest, ReasonsNameTheKindTheReceiversOwnClassAndTheSelector) {
    // The check is defined in the base class, yet the reason names GFSampleDerived: the object's
    // own class is looked up when raising.
    GFSampleDerived derived;
    std::string name;
    EXPECT_EQ(reasonOf([&] { derived.check(nullptr); }, &name),
              "-[GFSampleDerived nodeAttributesWithName:]: Argument \"name\" cannot be null");
    EXPECT_EQ(name, "KsGenericException");
    EXPECT_EQ(reasonOf([&] { derived.check("ok"); }), "(nothing raised)");

    // A class as receiver gives a + in place of the - of an instance.
    EXPECT_EQ(reasonOf(
                  [] {
                      GFThrowException(KsClass::named("GFSampleBase"), "managerForNodeNamespace:", KsGenericException,
                                       "Argument \"%s\" cannot be null", "aNamespace");
                  },
                  &name),
              "+[GFSampleBase managerForNodeNamespace:]: Argument \"aNamespace\" cannot be null");

    EXPECT_EQ(reasonOf(
                  [] {
                      GFThrowException(GFReceiver::classNamed("GFNodeManager"),
                                       "registerNode:", KsInvalidArgumentException, "\"%@\" is already registered",
                                       std::string("Foo"));
                  },
                  &name),
              "+[GFNodeManager registerNode:]: \"Foo\" is already registered");
    EXPECT_EQ(name, "KsInvalidArgumentException");
}

TEST_F(GFExceptionTest, CheckMacrosUseTheFixedMessages) {
    GFSampleBase base;
    std::string empty;
    int count = -1;
    EXPECT_EQ(reasonOf([&] { GF_CHECK_STRING_NOT_EMPTY(&base, "setName:", empty); }),
              "-[GFSampleBase setName:]: String argument \"empty\" cannot be empty");
    // The condition appears in the reason as written, so count >= 0 is text as well as a test.
    EXPECT_EQ(reasonOf([&] { GF_CHECK_ARGUMENT(&base, "setCount:", count, count >= 0); }),
              "-[GFSampleBase setCount:]: Argument \"count\" does not verify \"count >= 0\"");
}

TEST_F(GFExceptionTest, RaisingAtADebugLevelReportsTheExceptionWithABacktrace) {
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(4));
    std::vector<std::string> seen;
    SysLogSetCaptureForTesting([&](SysLogLevel, const std::string& text) { seen.push_back(text); });
    std::string name;
    EXPECT_EQ(reasonOf([] { GFException(KsInternalInconsistencyException, "Inconsistent state"); }, &name),
              "Inconsistent state");
    // The capture refers to seen, a local, so it must be removed before the function ends.
    SysLogSetCaptureForTesting(nullptr);
    EXPECT_EQ(name, "KsInternalInconsistencyException");
    ASSERT_EQ(seen.size(), 2u);
    // Just the start is compared, since the frames after the bracket differ from build to build.
    EXPECT_EQ(seen[1].rfind("*** RAISING EXCEPTION: KsInternalInconsistencyException\nInconsistent state\n(\n", 0), 0u)
        << seen[1];
}

TEST(GFBacktrace, FramesStartAtTheCallersCallerAndLeaveOutTheOutermost) {
    std::optional<KsArray> trace = GFBacktrace();
    ASSERT_TRUE(trace.has_value());
    ASSERT_GE(trace->size(), 2u);
    bool named = false;
    for (const KsValue& v : *trace) {
        const std::string& line = *v.getIfString();
        EXPECT_EQ(line.rfind("0x", 0), 0u);
        // A line is 0x and eight digits, ten characters in all, followed by a colon and a name
        // where one is known.
        EXPECT_EQ(line.size() >= 10 && (line.size() == 10 || line.substr(10, 2) == ": "), true) << line;
        if (line.find("__libc_start") != std::string::npos) named = true;
    }
    EXPECT_TRUE(named) << "libc's start-up frames are named through the dynamic symbol table";

    // Addresses only: three frames leave nothing, four leave the third.
    void* addresses[] = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000),
                         reinterpret_cast<void*>(0x123456789), reinterpret_cast<void*>(0x4000)};
    EXPECT_FALSE(GFBacktraceFromAddresses(addresses, 3).has_value());
    std::optional<KsArray> one = GFBacktraceFromAddresses(addresses, 4);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    // Eight digits hold the low 32 bits, so 0x123456789 loses its leading 1.
    EXPECT_EQ(*(*one)[0].getIfString(), "0x23456789");
}

TEST(GFArrayFromArgumentList, CollectsUpToTheFirstNull) {
    // The first item is passed apart from the rest; when it is null there is no array at all, not
    // an empty one.
    EXPECT_FALSE(GFArrayFromArgumentList(KsValue::null(), nullptr).has_value());
    EXPECT_EQ(*GFArrayFromArgumentList(KsValue(1), nullptr), (KsArray{KsValue(1)}));
    KsArray rest{KsValue("a"), KsValue(2.5), KsValue::null(), KsValue("never")};
    EXPECT_EQ(*GFArrayFromArgumentList(KsValue(1), &rest), (KsArray{KsValue(1), KsValue("a"), KsValue(2.5)}));
}
