#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/url/KsURL.h"

TEST(KsURL, ResolvesTheReferenceExamples) {
    Ref<KsURL> base = KsURL::URLWithString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const Case& c : cases) {
        Ref<KsURL> url = KsURL::URLWithString(c.reference, base.get());
        ASSERT_TRUE(url) << c.reference;
        EXPECT_EQ(url->absoluteString(), c.expected) << c.reference;
        EXPECT_EQ(url->relativeString(), c.reference);
    }
}

// Logged URLs never show user information or query and fragment values, whether or not the
// text parses as a URL; the parsed and the lexical forms agree.
TEST(KsURL, LoggableStringsCarryNoSecrets) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://user:pw@host:8080/a/b?token=s3cret&x=1#frag", "http://host:8080/a/b?token=*&x=*#frag"},
        {"https://host/p?flag", "https://host/p?flag"},
        {"http://host/x@y", "http://host/x@y"},
        {"http://host/cb#access_token=s3cret", "http://host/cb#access_token=*"},
        {"//user:pw@host/x?k=v", "//host/x?k=*"},
        {"mailto:user@host?subject=s3cret", "mailto:user@host?subject=*"},
        {"http://pw@host?k=v", "http://host?k=*"},
        {"http://host/a?=x&&k=", "http://host/a?=*&&k=*"},
        // Not URLs to the strict parser, still masked.
        {"http://a@b@host/", "http://host/"},
        {"http://us er:p w@host/a b?k=s3 cret", "http://host/a b?k=*"},
        {"ht tp://user:pw@host/", "ht tp://host/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(KsURL::loggableString(c.in), c.out);
        if (Ref<KsURL> url = KsURL::URLWithString(c.in)) {
            EXPECT_EQ(url->loggableString(), c.out);
        }
    }
}

TEST(KsURL, Components) {
    Ref<KsURL> url = KsURL::URLWithString("https://us%20er:p%40ss@Example.COM:8443/a%20b/c.png?x=1&y#frag=2");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "us er");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a b/c.png");
    EXPECT_EQ(url->percentEncodedPath(), "/a%20b/c.png");
    EXPECT_EQ(url->query(), "x=1&y");
    EXPECT_EQ(url->fragment(), "frag=2");
    EXPECT_EQ(url->pathExtension(), "png");
    EXPECT_EQ(url->lastPathComponent(), "c.png");
    EXPECT_FALSE(url->isFileURL());
    EXPECT_EQ(url->redactedString(), "https://Example.COM:8443/a%20b/c.png?x=1&y#frag=2");
    EXPECT_EQ(url->loggableString(), "https://Example.COM:8443/a%20b/c.png?x=*&y#frag=*");
    EXPECT_EQ(url->className(), "KsURL");
    EXPECT_EQ(KsFormat("<%@>", url), "<" + url->absoluteString() + ">");

    Ref<KsURL> v6 = KsURL::URLWithString("http://[::1]:8080/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 8080);
    Ref<KsURL> bare = KsURL::URLWithString("mailto:someone@example.org");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host(), "");
    EXPECT_FALSE(bare->components().host.has_value());
    EXPECT_EQ(bare->path(), "someone@example.org");
    EXPECT_FALSE(bare->port().has_value());
    EXPECT_EQ(KsURL::URLWithString("http://h:/x")->port(), std::nullopt);
}

TEST(KsURL, RefusesMalformedText) {
    const char* bad[] = {
        "http://a b/",   "http://h:99999/",   "http://h:8a/", "1http://x/",  "http://[::1/",   "a%2",
        "a%zz",          "http://x/\xC3\xA9", ":x",           "http://x/{}", "http://x/a#b#c", "ht tp://x",
        "http://x/a\\b", "http://us[er@h/",   "http://[]/",   "http://x/\t", "my pic.png",
    };
    for (const char* b : bad) EXPECT_FALSE(KsURL::URLWithString(b)) << b;
    const char* good[] = {"a/b?c", "", "#f", "a:b:c/d?e%20", "file:///", "urn:isbn:0451450523"};
    for (const char* g : good) EXPECT_TRUE(KsURL::URLWithString(g)) << g;
}

TEST(KsURL, FileURLsFromPathsAndBack) {
    struct Case {
        std::string path;
        bool directory;
        std::string text;
        std::string back;
    };
    const Case cases[] = {
        {"/tmp/a b/\xC3\xBC#?.png", false, "file:///tmp/a%20b/%C3%BC%23%3F.png", "/tmp/a b/\xC3\xBC#?.png"},
        {"/tmp", true, "file:///tmp/", "/tmp"},
        {"/", false, "file:///", "/"},
        {"/odd/\xFF%name", false, "file:///odd/%FF%25name", "/odd/\xFF%name"},
    };
    for (const Case& c : cases) {
        Ref<KsURL> url = KsURL::fileURLWithPath(c.path, c.directory);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->path(), c.back);
        EXPECT_TRUE(url->isFileURL());
        Ref<KsURL> reparsed = KsURL::URLWithString(url->absoluteString());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->path(), c.back);
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(KsURL::fileURLWithPath("x.png")->path(), KsString::appendingPathComponent(cwd, "x.png"));
    EXPECT_FALSE(KsURL::fileURLWithPath(""));

    // A name next to a composition file: escaped, then resolved against the composition's folder.
    Ref<KsURL> composition = KsURL::fileURLWithPath("/comp/dir/scene.vxc");
    Ref<KsURL> folder = composition->URLByDeletingLastPathComponent();
    EXPECT_EQ(folder->absoluteString(), "file:///comp/dir/");
    Ref<KsURL> image = KsURL::URLWithString(KsString::addingPercentEscapes("images/my pic.png"), folder.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->absoluteString(), "file:///comp/dir/images/my%20pic.png");
    EXPECT_EQ(image->path(), "/comp/dir/images/my pic.png");
    EXPECT_EQ(image->baseURL(), folder.get());
}

TEST(KsURL, ComponentEditingAndEquality) {
    EXPECT_EQ(KsURL::URLWithString("http://h")->URLByAppendingPathComponent("a b")->absoluteString(), "http://h/a%20b");
    EXPECT_EQ(KsURL::URLWithString("http://h/x/?q")->URLByAppendingPathComponent("y")->absoluteString(),
              "http://h/x/y?q");
    EXPECT_EQ(KsURL::URLWithString("http://h/x")->URLByAppendingPathComponent("y")->absoluteString(), "http://h/x/y");
    EXPECT_EQ(KsURL::URLWithString("http://h/a/b/?q#f")->URLByDeletingLastPathComponent()->absoluteString(),
              "http://h/a/");
    EXPECT_EQ(KsURL::URLWithString("http://h/a/./b/../c")->standardizedURL()->absoluteString(), "http://h/a/c");

    Ref<KsURL> a = KsURL::URLWithString("HTTP://Example.com/a/./b/%7euser%2f");
    Ref<KsURL> b = KsURL::URLWithString("http://example.com/a/b/~user%2F");
    Ref<KsURL> c = KsURL::URLWithString("http://example.com/A/b/~user%2F");
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
}
