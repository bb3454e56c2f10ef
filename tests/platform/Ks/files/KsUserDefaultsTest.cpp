/*
 * Checks which source a KsUserDefaults store takes a value from when several supply one key: a
 * value set in the program wins over the environment, then comes the defaults file, then the
 * registered defaults. Tests on the process-wide store from standard() use separate key names so
 * that their results stay apart, while others build a store of their own around a path. The
 * remaining tests cover how environment text becomes a typed value, how the typed getters convert,
 * and reads that run while another thread writes.
 */
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    // Keeps the name pointer without copying the text, so the name must outlive this object; the
    // literals used here do. The last argument makes setenv replace an existing value.
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    // Unsets the variable instead of restoring an earlier value, so use it for names that are not
    // already set.
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

}  // namespace

TEST(KsUserDefaults, SourcesInPrecedenceOrder) {
    KsUserDefaults& d = KsUserDefaults::standard();
    const char* key = "VXTestPrecedenceLevel";
    EXPECT_FALSE(d.objectForKey(key).has_value());
    d.registerDefaults(KsDictionary{{key, 1}});
    EXPECT_EQ(d.integerForKey(key), 1);
    {
        // The store exists before the variable does, so this passes only if the environment is
        // consulted at lookup time.
        ScopedEnv env(key, "2");
        EXPECT_EQ(d.integerForKey(key), 2);
        // Removing the 3 must uncover the 2 below it, and the end of the scope must then uncover
        // the registered 1.
        d.setValue(key, 3);
        EXPECT_EQ(d.integerForKey(key), 3);
        d.removeValue(key);
        EXPECT_EQ(d.integerForKey(key), 2);
    }
    EXPECT_EQ(d.integerForKey(key), 1);
    d.registerDefaults(KsDictionary{{key, 4}});  // a later registration replaces the earlier
    EXPECT_EQ(d.integerForKey(key), 4);
    d.setValue(key, "x");
    // Clears only the set values: "x" goes, and the registered 4 shows again.
    d.removeAllValues();
    EXPECT_EQ(d.integerForKey(key), 4);
}

TEST(KsUserDefaults, DefaultsFileSitsBetweenTheEnvironmentAndTheRegisteredDefaults) {
    vxtest::TempDir dir;
    std::string path = dir.str() + "/defaults.plist";
    vxtest::writeFile(path,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<plist version=\"1.0\"><dict>"
                      "<key>VXTestFileLevel</key><integer>5</integer>"
                      "<key>VXTestFileOnly</key><string>from file</string>"
                      "</dict></plist>\n");
    KsUserDefaults d(path);
    d.registerDefaults(KsDictionary{{"VXTestFileLevel", 1}, {"VXTestRegisteredOnly", true}});
    EXPECT_EQ(d.integerForKey("VXTestFileLevel"), 5);
    EXPECT_EQ(d.stringForKey("VXTestFileOnly"), "from file");
    EXPECT_TRUE(d.boolForKey("VXTestRegisteredOnly"));
    {
        ScopedEnv env("VXTestFileLevel", "7");
        EXPECT_EQ(d.integerForKey("VXTestFileLevel"), 7);
    }
    EXPECT_EQ(d.fileError(), "");

    // Read once: a later change of the file is not seen by this store.
    vxtest::writeFile(path, "garbage");
    EXPECT_EQ(d.integerForKey("VXTestFileLevel"), 5);

    struct Bad {
        const char* contents;
    };
    // The first text is no property list at all; the second is well formed but has an array at its
    // root where a dictionary is needed. Both must report an error and still leave the registered
    // defaults usable.
    const Bad bad[] = {{"garbage"}, {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}};
    for (const Bad& b : bad) {
        vxtest::writeFile(path, b.contents);
        KsUserDefaults broken(path);
        broken.registerDefaults(KsDictionary{{"VXTestFileLevel", 1}});
        EXPECT_EQ(broken.integerForKey("VXTestFileLevel"), 1);
        EXPECT_NE(broken.fileError(), "");
    }
    // A file that does not exist is not an error: the store simply has no values from it.
    KsUserDefaults missing(dir.str() + "/none.plist");
    EXPECT_FALSE(missing.objectForKey("VXTestFileLevel").has_value());
    EXPECT_EQ(missing.fileError(), "");
    EXPECT_TRUE(KsUserDefaults::standard().filePath().ends_with("/vexilo/defaults.plist"));
}

TEST(KsUserDefaults, EnvironmentText) {
    struct Case {
        const char* text;
        KsValue expected;
    };
    // Whole numbers become SInt64 even with spaces around them, and a decimal point or exponent
    // gives a double. Hexadecimal, "inf" and empty text stay strings.
    const Case cases[] = {
        {"3", KsValue(int64_t(3), KsNumberType::SInt64)},
        {" 7 ", KsValue(int64_t(7), KsNumberType::SInt64)},
        {"-2.5", KsValue(-2.5)},
        {"1e3", KsValue(1000.0)},
        {"YES", KsValue(true)},
        {"no", KsValue(false)},
        {"True", KsValue(true)},
        {"hello", KsValue("hello")},
        {"0x10", KsValue("0x10")},
        {"inf", KsValue("inf")},
        {"", KsValue("")},
    };
    for (const Case& c : cases) {
        KsValue v = KsUserDefaults::valueFromEnvironmentText(c.text);
        // The type is compared on its own, so the test does not rely on equality to tell number
        // types apart.
        EXPECT_EQ(v.type(), c.expected.type()) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
    }
    ScopedEnv env("GFDebuggingLevel", "3");
    EXPECT_EQ(KsUserDefaults::standard().integerForKey("GFDebuggingLevel"), 3);
}

TEST(KsUserDefaults, TypedGetters) {
    struct Case {
        std::optional<KsValue> value;
        // The two columns differ where the value cannot be read as a boolean and the default shows
        // through: "abc" gives false by default and true when true is passed.
        bool boolean, booleanWithTrueDefault;
        int64_t integer;
        double real;
        // Expected validity flag of both number getters. Truncation still counts as valid: 3.5
        // reads as the integer 3, whereas "YES" is a true boolean but no number.
        bool numeric;
        std::optional<std::string> string;
    };
    const Case cases[] = {
        {KsValue(true), true, true, 1, 1, true, "1"},
        {KsValue(0), false, false, 0, 0, true, "0"},
        {KsValue(5), true, true, 5, 5, true, "5"},
        {KsValue(0.5), true, true, 0, 0.5, true, "0.5"},
        {KsValue("YES"), true, true, 0, 0, false, "YES"},
        {KsValue("false"), false, false, 0, 0, false, "false"},
        {KsValue("12"), true, true, 12, 12, true, "12"},
        {KsValue("0"), false, false, 0, 0, true, "0"},
        {KsValue("3.5"), false, true, 3, 3.5, true, "3.5"},
        {KsValue("abc"), false, true, 0, 0, false, "abc"},
        {KsValue::data("\x01", 1), false, true, 0, 0, false, std::nullopt},
        {KsValue(KsArray{1}), false, true, 0, 0, false, std::nullopt},
        {std::nullopt, false, true, 0, 0, false, std::nullopt},
    };
    // One store and one key serve all cases, so the absent case must remove what the case before
    // it set.
    KsUserDefaults d("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value->description() : "absent");
        const char* key = "VXTestTypedGetterKey";
        if (c.value)
            d.setValue(key, *c.value);
        else
            d.removeValue(key);
        EXPECT_EQ(d.boolForKey(key), c.boolean);
        EXPECT_EQ(d.boolForKey(key, true), c.booleanWithTrueDefault);
        // Starts as the opposite of the expected result, so the getter has to write the flag on
        // success and on failure alike.
        bool valid = !c.numeric;
        EXPECT_EQ(d.integerForKey(key, &valid), c.integer);
        EXPECT_EQ(valid, c.numeric);
        valid = !c.numeric;
        EXPECT_EQ(d.doubleForKey(key, &valid), c.real);
        EXPECT_EQ(valid, c.numeric);
        EXPECT_EQ(d.stringForKey(key), c.string);
    }
}

TEST(KsUserDefaultsThreads, ConcurrentReadsAndWrites) {
    KsUserDefaults& d = KsUserDefaults::standard();
    const char* key = "VXTestThreadedKey";
    d.registerDefaults(KsDictionary{{key, 1}});
    // Relaxed loads are enough for this flag because it publishes no other data; join() orders the
    // readers' work before the final checks.
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                int64_t v = d.integerForKey(key);
                // Readers may see the registered 1 or the set 2, depending on timing. Anything
                // else, such as 0, would mean a lookup fell between the two.
                if (v != 1 && v != 2) ++unexpected;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        d.setValue(key, 2);
        // Registers a different key, so the readers' key must keep its registered 1 while that
        // layer changes.
        d.registerDefaults(KsDictionary{{"VXTestThreadedOther", i}});
        d.removeValue(key);
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(d.integerForKey(key), 1);
}
