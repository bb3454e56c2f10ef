#include <gtest/gtest.h>

#include <string>

#include "platform/Ks/core/KsTextEscaping.h"

TEST(KsTextEscaping, TheDialectsAgreeOnTheNamedEscapesAndDifferOnOtherControls) {
    struct Case {
        std::string in, propertyList, json, logLine;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"plain words", "plain words", "plain words", "plain words"},
        {"say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\"", "say \"hi\""},
        {"a\\b", "a\\\\b", "a\\\\b", "a\\\\b"},
        {"l1\nl2\tx\ry", "l1\\nl2\\tx\\ry", "l1\\nl2\\tx\\ry", "l1\\nl2\\tx\\ry"},
        {std::string("\x01\x1f", 2), "\\001\\037", "\\u0001\\u001f", "\\x01\\x1f"},
        {std::string("nul\0end", 7), "nul\\000end", "nul\\u0000end", "nul\\x00end"},
        // UTF-8 is copied; DEL only breaks a log line.
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f", "caf\xc3\xa9 \\x7f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KsEscapeText(c.in, KsTextDialect::PropertyList), c.propertyList) << c.in;
        EXPECT_EQ(KsEscapeText(c.in, KsTextDialect::JSON), c.json) << c.in;
        EXPECT_EQ(KsEscapeText(c.in, KsTextDialect::LogLine), c.logLine) << c.in;
        EXPECT_EQ(KsQuoteText(c.in, KsTextDialect::JSON), "\"" + c.json + "\"") << c.in;
    }
}
