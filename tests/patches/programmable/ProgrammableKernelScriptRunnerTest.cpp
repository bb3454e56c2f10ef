// The script runner of the image kernel's advanced mode: generating main from a kernel, reading
// main's declaration, preparing the text, compiling with the editing pass, running main with the
// patch's values, budgets, and the kernel mutex across patches and threads.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "patches/programmable/VXKernelScriptRunner.h"
#include "platform/Fm/FmContext.h"

namespace {

// Stands in for the patch that owns a runner. The callbacks capture this and read the flags when
// they are called, so a test can change safe or debugging after construction, but the fixture must
// not be copied or moved.
struct Fixture {
    bool safe = false;
    bool debugging = false;
    // Collects both what scripts write with Log and the runner's own debug messages, since both
    // arrive through logMessage.
    std::vector<std::string> logged;
    // Declared last and so destroyed first, while the flags and the list that its callbacks refer
    // to still exist.
    std::shared_ptr<VXKernelScriptRunner> runner;

    Fixture() {
        VXKernelScriptRunner::Patch patch;
        patch.inSafeMode = [this] { return safe; };
        patch.logMessage = [this](const std::string& m) { logged.push_back(m); };
        patch.debugging = [this] { return debugging; };
        patch.name = "ImageKernel_1";
        runner = VXKernelScriptRunner::make(std::move(patch));
    }
};

// The kernels come back in source order, which the tests rely on when they index the list.
// Compiler messages are dropped.
std::vector<Ref<FmKernel>> compile(const std::string& source) {
    std::vector<FmKernelMessage> log;
    return FmKernel::kernelsWithString(source, &log);
}

// The three signatures cover the cases of the generator: two images and a number, one image with a
// vector and a colour, and no parameters at all.
const char* const kKernels =
    "kernel vec4 k(sampler src, sampler mask, float radius) {\n"
    "    return sample(src, samplerCoord(src)) * sample(mask, samplerCoord(mask)).a * radius;\n}\n"
    "kernel vec4 tint(sampler s, vec2 offset, __color c) {\n"
    "    return sample(s, samplerCoord(s) + offset) * c;\n}\n"
    "kernel vec4 flat() { return vec4(0.5, 0.25, 0.0, 1.0); }\n";

// Writes each entry as name:type/size and joins them with bars, for example "src:6/1|amount:3/1",
// so that a whole parameter list can be compared as one string.
std::string names(const std::vector<VXKernelParameterEntry>& list) {
    std::string out;
    for (const auto& [name, info] : list) {
        out +=
            (out.empty() ? "" : "|") + name + ":" + std::to_string(info->type()) + "/" + std::to_string(info->size());
    }
    return out;
}

TEST(KernelScriptRunner, GeneratesMainFromAKernel) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    ASSERT_EQ(kernels.size(), 3u);
    // With two images, the domain is the union of their definitions, so the result covers the area
    // of both.
    EXPECT_EQ(VXKernelScriptRunner::javascriptFromKernel(*kernels[0]),
              "function __image main(__image src, __image mask, __number radius) {\n"
              "      return k.apply(src.definition.union(mask.definition), null, src, mask, radius);\n}");
    EXPECT_EQ(VXKernelScriptRunner::javascriptFromKernel(*kernels[1]),
              "function __image main(__image s, __vec2 offset, __color c) {\n"
              "      return tint.apply(s.definition, null, s, offset, c);\n}");
    // Without parameters the main that results has none, which the declaration reader refuses.
    std::string empty = VXKernelScriptRunner::javascriptFromKernel(*kernels[2]);
    // Without an image there is no definition to take a domain from, so null is passed. The comma
    // that precedes the arguments stays even though none follow.
    EXPECT_EQ(empty, "function __image main() {\n      return flat.apply(null, null, );\n}");
    Fixture f;
    // The list may be null when the caller wants only the status.
    EXPECT_EQ(f.runner->parseMain(empty, false, nullptr).findString("message") != nullptr, true);
}

TEST(KernelScriptRunner, FiltersTheTypeWords) {
    // Removal is purely textual. It respects case, so __Image stays, but it does not look for word
    // ends, so __imagex leaves x, and it reaches into string literals too. The blanks around a
    // removed word are kept.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"function __image main(__image a, __vec2 b) {}", "function  main( a,  b) {}"},
        {"__color__number__index__boolean__vec3__vec4", ""},
        {"__Image __imagex", "__Image x"},
        {"var s = '__number';", "var s = '';"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VXKernelScriptRunner::filterMainSource(c.in), c.out) << c.in;
    }
}

TEST(KernelScriptRunner, ReadsMainsDeclaration) {
    const std::string bad = "Incorrect or missing \"main\" function";
    // In the expected lists a vector has the same type as a number, with its length as the size:
    // __vec3 gives 3/3 and __number gives 3/1. A colour has a type of its own with size 1.
    struct Case {
        const char* source;
        bool samplerOptions;
        const char* parameters;  // null: refused
    } cases[] = {
        {"function __image main(__image src, __number amount) {}", false, "src:6/1|amount:3/1"},
        {"function __image main(__image src) {}", true, "src:6/1|src-WrapMode:2/1|src-FilterMode:2/1"},
        {"var x;\nfunction  __image\tmain ( __vec2 c,__vec3 d,  __vec4 e, __color f, __index g, __boolean h) {}", false,
         "c:3/2|d:3/3|e:3/4|f:4/1|g:2/1|h:1/1"},
        // A blank before the comma belongs to the name.
        {"function __image main(__number a , __number b) {}", false, "a :3/1|b:3/1"},
        {"function notmain() {} function __image main(__index i) {}", false, "i:2/1"},
        {"function __image main() {}", false, nullptr},
        {"function main(__image src) {}", false, nullptr},
        {"function __image main(src) {}", false, nullptr},
        {"function __image main(__image src, amount) {}", false, nullptr},
        {"function __image main(__float x) {}", false, nullptr},
        {"function __image main(__number a.b) {}", false, nullptr},
        {"function __image main(__number a, __number a) {}", false, nullptr},
        {"function __image main __number a) {}", false, nullptr},
        {"function __image main(__number a", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The list starts with an entry of its own to show both outcomes: a good declaration
        // replaces the contents, while a refused one leaves them untouched.
        std::vector<VXKernelParameterEntry> list{{"kept", VXParameterInfo::infoWithType(3, 1)}};
        KsDictionary status = f.runner->parseMain(c.source, c.samplerOptions, &list);
        if (c.parameters != nullptr) {
            EXPECT_TRUE(status.empty()) << c.source;
            EXPECT_EQ(names(list), c.parameters) << c.source;
            // Bars plus one is the number of entries. Sampler options add a wrap mode and a filter
            // mode for the image, which become inputs but not arguments of main: two bars give 3
            // entries, less 2 makes 1 argument.
            EXPECT_EQ(
                f.runner->mainArguments().size(),
                std::count(c.parameters, c.parameters + strlen(c.parameters), '|') + 1 - (c.samplerOptions ? 2 : 0))
                << c.source;
        } else {
            EXPECT_EQ(status, (KsDictionary{{"error", true}, {"message", bad}})) << c.source;
            EXPECT_EQ(names(list), "kept:3/1") << c.source;
            EXPECT_TRUE(f.runner->mainArguments().empty()) << c.source;
        }
    }
    // The debug message, only while the rendering debug flag is set.
    Fixture f;
    // The same bad declaration is read twice, and only the flag changes in between. The flag is
    // therefore consulted on each call and not just when the runner is made.
    f.runner->parseMain("function __image main(src) {}", false, nullptr);
    EXPECT_TRUE(f.logged.empty());
    f.debugging = true;
    f.runner->parseMain("function __image main(src) {}", false, nullptr);
    EXPECT_EQ(f.logged, std::vector<std::string>{"ImageKernel_1: Parameter scanning failed"});
    EXPECT_EQ(f.runner->mainArguments().size(), 0u);
}

// executeScript does more than parse: it loads the text and then calls main once with dummy
// values, the editing pass. The rows fail at different stages of this, and a mistake that only
// shows when main runs is still reported at compile time.
TEST(KernelScriptRunner, CompilesWithTheEditingPass) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    // A line of -1 means that the row does not check it. The row with dummy values uses strict
    // comparison with 0, so even a __boolean argument reaches the script as the number 0 and not
    // as false.
    struct Case {
        const char* source;
        bool ok;           // syntaxOK afterwards
        const char* text;  // the status's message (a prefix)
        double line;       // the status's line
    } cases[] = {
        {"", false, "", 0},
        {"function __image main(__image src, __number r) {\n  return k.apply(src.definition, null, src, src, r);\n}",
         true, "", 0},
        // The engine's line as it gives it, counted from 1.
        {"function __image main(__image src) {\n  var a = 1;\n  var b = ;\n}", false, "SyntaxError", 3},
        {"function __image main(__image src) {\n  return null;\n}\n\nthrow new Error('at load');", false,
         "Error: at load", 5},
        // A main that raises during the editing pass.
        {"function __image main(__image src) {\n\n  return k.apply(null, null, src);\n}", false,
         "Error: Incorrect number of arguments for kernel", 3},
        {"function __image main(__image src) {\n  return 5;\n}", false, "Error executing main function", -1},
        {"function __image main(__vec2 v, __color c, __boolean b, __index i) {\n"
         "  if (v.y !== 0 || c.a !== 0 || b !== 0 || i !== 0) throw new Error('dummy');\n  return null;\n}",
         true, "", 0},
        {"function __image main(src) {}", false, "Incorrect or missing \"main\" function", 0},
        // The script sees the kernels of the current source and the editing-pass flag.
        {"function __image main(__image s) {\n  if (!editingPass) throw 1;\n  return tint.apply(null, null, s, Vec(0, "
         "0), "
         "Vec(1, 1, 1, 1));\n}",
         true, "", 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        KsDictionary status = f.runner->executeScript(c.source, kernels, false, nullptr);
        EXPECT_EQ(f.runner->syntaxOK(), c.ok) << c.source;
        const std::string* message = status.findString("message");
        ASSERT_NE(message, nullptr) << c.source;
        EXPECT_EQ(message->rfind(c.text, 0), 0u) << c.source << ": " << *message;
        // An empty source is the one row that is not OK and yet reports no error.
        EXPECT_EQ(status.findBool("error").value_or(false), !c.ok && *c.source != '\0') << c.source;
        if (c.line >= 0) {
            EXPECT_EQ(status.findDouble("line").value_or(-1), c.line) << c.source << ": " << *message;
        }
        // The context can be null after a compile, so it is tested before use.
        if (f.runner->context() != nullptr) {
            // The flag has to be down again after every row, including those whose main raised an
            // error. Otherwise later runs of main would take themselves for the editing pass.
            EXPECT_FALSE(f.runner->context()->globalObject().get("editingPass").booleanValue());
        }
    }
}

TEST(KernelScriptRunner, SafeModeHasNoLog) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    const char* source = "function __image main(__image s) {\n  Log('hello');\n  return null;\n}";
    Fixture open;
    open.runner->executeScript(source, kernels, false, nullptr);
    EXPECT_TRUE(open.runner->syntaxOK());
    // The single line comes from the editing pass, since executeMain is never called here.
    EXPECT_EQ(open.logged, std::vector<std::string>{"hello"});
    Fixture safe;
    // Must be set before executeScript, because the choice of what the script can see is made by
    // then.
    safe.safe = true;
    KsDictionary status = safe.runner->executeScript(source, kernels, false, nullptr);
    EXPECT_FALSE(safe.runner->syntaxOK());
    EXPECT_EQ(status.findString("message")->rfind("ReferenceError", 0), 0u) << *status.findString("message");
    EXPECT_EQ(status.findDouble("line").value_or(0), 2);
}

TEST(KernelScriptRunner, RunsMainWithThePatchValues) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    Fixture f;
    // The number n selects the way main ends. The editing pass passes 0 for it, so main returns
    // its image there and the script compiles.
    f.runner->executeScript(
        "function __image main(__image s, __vec3 v, __color c, __number n) {\n"
        "  Log(v); Log(c); Log(n);\n"
        "  if (n == 1) return null;\n"
        "  if (n == 2) return undefined;\n"
        "  if (n == 3) return 'text';\n"
        "  if (n == 4) throw new Error('four');\n"
        "  return s;\n}",
        kernels, false, nullptr);
    ASSERT_TRUE(f.runner->syntaxOK());
    Ref<FmImage> image = FmImage::makeWithColor(FmColor::make(1, 0, 0, 1).get());
    auto run = [&](double n, std::optional<KsDictionary>* result) {
        // Drops earlier lines, including those that the editing pass wrote, so that each check
        // sees one run only.
        f.logged.clear();
        KsArray array;
        // An image travels as a dictionary with the image under "image", and the result comes back
        // in the same shape. The vector deliberately has four numbers for a __vec3 parameter: the
        // log shows W as 9, so it is passed on whole.
        return f.runner->executeMain({KsValue(KsDictionary{{"image", image}}), KsValue(FmVector::make({1, 2, 3, 9})),
                                      KsValue(FmColor::make(0.1, 0.2, 0.3, 0.4)), KsValue(n)},
                                     result);
    };
    std::optional<KsDictionary> result;
    // An empty status means success; errors come back as a message, with a line where one is
    // known.
    EXPECT_TRUE(run(0, &result).empty());
    ASSERT_TRUE(result.has_value());
    // Returning an argument untouched gives back the very same image object, not a copy.
    EXPECT_EQ(result->find("image")->getIfObject<FmImage>(), image.get());
    EXPECT_EQ(f.logged, (std::vector<std::string>{"X= 1.000000 Y= 2.000000 Z= 3.000000 W= 9.000000",
                                                  "X= 0.100000 Y= 0.200000 Z= 0.300000 W= 0.400000", "0.000000"}));
    EXPECT_TRUE(run(1, &result).empty());
    ASSERT_TRUE(result.has_value());
    // null still produces a result, the shared empty image, and this is what sets it apart from
    // undefined.
    EXPECT_EQ(result->find("image")->getIfObject<FmImage>(), FmImage::emptyImage().get());
    EXPECT_TRUE(run(2, &result).empty());
    // undefined is a success without a result. The optional still held a value from the run
    // before, so this also shows that executeMain clears it.
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(run(3, &result), (KsDictionary{{"message", "Error executing main function"}, {"error", true}}));
    EXPECT_FALSE(result.has_value());
    KsDictionary raised = run(4, &result);
    EXPECT_EQ(*raised.findString("message"), "Error: four");
    // The throw stands on the sixth line of the script, and removing the type words has not
    // shifted the count.
    EXPECT_EQ(raised.findDouble("line").value_or(0), 6);
    // Arrays become Vecs of their first numbers; other values are passed as undefined.
    Fixture g;
    g.runner->executeScript("function __image main(__vec2 v, __number n) {\n  Log(v); Log(typeof n); return null;\n}",
                            kernels, false, nullptr);
    ASSERT_TRUE(g.runner->syntaxOK());
    // The editing pass has already logged its dummy values, which must not mix with those of the
    // real run.
    g.logged.clear();
    EXPECT_TRUE(
        g.runner->executeMain({KsValue(KsArray{KsValue(4.0), KsValue(5.0)}), KsValue("text")}, nullptr).empty());
    EXPECT_EQ(g.logged, (std::vector<std::string>{"X= 4.000000 Y= 5.000000", "undefined"}));
}

TEST(KernelScriptRunner, MainRendersTheKernelItApplies) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    Fixture f;
    // The offset Vec(1, 0) makes each pixel read its right neighbour, and the gain goes into the
    // colour while its alpha stays 1. A wrong argument order would show up in the pixels.
    f.runner->executeScript(
        "function __image main(__image s, __number gain) {\n"
        "  return tint.apply(s.definition, null, s, Vec(1, 0), Vec(gain, gain, gain, 1));\n}",
        kernels, false, nullptr);
    ASSERT_TRUE(f.runner->syntaxOK());
    // A 4 × 1 ramp; the kernel reads one pixel to the right and scales it by the opaque grey.
    auto bytes = std::make_shared<KsBytes>(KsBytes{0, 0, 0, 255, 80, 0, 0, 255, 160, 0, 0, 255, 240, 0, 0, 255});
    // One row of four pixels at 4 bytes each, so 16 bytes a row, with red rising 0, 80, 160, 240.
    Ref<FmImage> ramp = FmImage::makeWithBitmapData(bytes, 16, DySizeMake(4, 1), kFmFormatRGBA8, nullptr);
    std::optional<KsDictionary> result;
    ASSERT_TRUE(f.runner->executeMain({KsValue(KsDictionary{{"image", ramp}}), KsValue(0.5)}, &result).empty());
    ASSERT_TRUE(result.has_value());
    Ref<FmContext> context = FmContext::makeBitmapContext(nullptr);
    std::vector<uint8_t> px(16, 0);
    ASSERT_TRUE(context->render(result->find("image")->getIfObject<FmImage>(), px.data(), 16, DyRect{{0, 0}, {4, 1}},
                                kFmFormatRGBA8, nullptr));
    // Pixel 0 reads 80 and halves it to 40, pixel 1 turns 160 into 80, and pixel 2 turns 240 into
    // 120. Pixel 3 reads beyond the image and gets nothing, so its alpha is 0 as well.
    const int expectedRed[] = {40, 80, 120, 0};
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(px[size_t(x * 4)], expectedRed[x], 2) << x;
        EXPECT_NEAR(px[size_t(x * 4 + 3)], x < 3 ? 255 : 0, 2) << x;
    }
}

// A runaway script holds the kernel mutex only for its budget: it is stopped and reported, and
// the other patches carry on.
TEST(KernelScriptRunner, RunawayScriptsAreStoppedByTheBudget) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    // atLoad is true when executeScript itself reaches the limit, either in top-level code or in
    // the editing pass. The third script returns early in the editing pass and loops only in
    // executeMain. Its try and catch inside an endless loop shows that a script cannot swallow the
    // limit error and carry on.
    struct Case {
        const char* source;
        bool atLoad;
    } cases[] = {
        {"while (true) {}\nfunction __image main(__image s) { return null; }", true},
        {"function __image main(__image s) {\n  for (;;) {}\n}", true},
        {"function __image main(__image s) {\n  if (editingPass) return null;\n  for (;;) { try { for (;;) {} } catch "
         "(e) {} }\n}",
         false},
    };
    for (const Case& c : cases) {
        Fixture f;
        auto start = std::chrono::steady_clock::now();
        KsDictionary status = f.runner->executeScript(c.source, kernels, false, nullptr);
        if (!c.atLoad) {
            ASSERT_TRUE(f.runner->syntaxOK()) << c.source;
            // Replaces the status of the successful compile, so the checks below apply to
            // whichever call was stopped.
            status = f.runner->executeMain({KsValue(KsDictionary{{"image", FmImage::emptyImage()}})}, nullptr);
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(status.findBool("error").value_or(false)) << c.source;
        EXPECT_EQ(*status.findString("message"), "RangeError: Script execution time limit exceeded") << c.source;
        // A loose upper bound for slow machines; it is not the budget.
        EXPECT_LT(elapsed, std::chrono::seconds(5)) << c.source;
    }
    // The same group serves the next compile.
    Fixture f;
    // The first script is stopped in its editing pass. The second compile on the same runner must
    // succeed, so being stopped leaves no lasting mark on it.
    f.runner->executeScript("function __image main(__image s) {\n  for (;;) {}\n}", kernels, false, nullptr);
    f.runner->executeScript("function __image main(__image s) { return null; }", kernels, false, nullptr);
    EXPECT_TRUE(f.runner->syntaxOK());
}

// The runner owns its context group: nothing the group holds keeps it alive once the runner goes.
TEST(KernelScriptRunner, TheGroupGoesWithTheRunner) {
    // The kernels live outside the inner block and outlast the runner. The script hangs a function
    // on kernel k, and if that function held the group strongly, the group would survive through
    // this list.
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    std::weak_ptr<EsContextGroup> group;
    {
        Fixture f;
        // Compiling twice also covers the handler and context of a script that has been replaced
        // by a newer one.
        for (int i = 0; i < 2; ++i) {
            f.runner->executeScript(
                "function __image main(__image s) {\n  k.ROIHandler = function (i, r) { return r; };\n"
                "  return k.apply(null, null, s, s, 1);\n}",
                kernels, false, nullptr);
        }
        ASSERT_TRUE(f.runner->syntaxOK());
        // A weak pointer observes the group without keeping it alive, and it has to be taken while
        // the runner still exists.
        group = f.runner->context()->groupPointer();
        f.runner->executeMain({KsValue(KsDictionary{{"image", FmImage::emptyImage()}})}, nullptr);
    }
    EXPECT_TRUE(group.expired());
}

// Every use of the engine, by any patch on any thread, holds the one kernel mutex.
TEST(KernelScriptRunnerThreads, TwoPatchesOnTwoThreadsNeverRunTheEngineAtOnce) {
    std::vector<Ref<FmKernel>> kernels = compile(kKernels);
    // The counters are declared before the runners, whose callbacks refer to them, and so outlive
    // them.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> calls{0};
    auto makeRunner = [&]() {
        VXKernelScriptRunner::Patch patch;
        patch.inSafeMode = [] { return false; };
        patch.logMessage = [&](const std::string&) {
            // Log calls this from within a running script, so the mutex is held at that moment.
            // fetch_add returns the earlier value, and anything but 0 means that the other thread
            // is inside as well.
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            // Staying inside for a while gives a missing lock a real chance to show up as an
            // overlap.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            calls.fetch_add(1);
            inside.fetch_sub(1);
        };
        patch.debugging = [] { return false; };
        patch.name = "probe";
        auto runner = VXKernelScriptRunner::make(patch);
        // Vec gives an object, which counts as true, so the expression yields null and main
        // returns no image.
        runner->executeScript("function __image main(__number n) {\n  Log(n); Log(n); return Vec(1, 2) && null;\n}",
                              kernels, false, nullptr);
        return runner;
    };
    auto a = makeRunner();
    auto b = makeRunner();
    ASSERT_TRUE(a->syntaxOK() && b->syntaxOK());
    // std::thread copies its arguments, so each thread has its own pointer to its runner and its
    // own list, while the kernels in the lists are shared between both.
    auto work = [](const std::shared_ptr<VXKernelScriptRunner>& runner, const std::vector<Ref<FmKernel>>& k) {
        for (int i = 0; i < 40; ++i) {
            // Recompiling at 0, 10, 20 and 30 mixes compiles on one thread with runs on the other,
            // so both entry points are tested against each other.
            if (i % 10 == 0) {
                runner->executeScript("function __image main(__number n) {\n  Log(n); return null;\n}", k, false,
                                      nullptr);
            }
            runner->executeMain({KsValue(double(i))}, nullptr);
        }
    };
    std::thread t1(work, a, kernels);
    std::thread t2(work, b, kernels);
    // Both threads must have ended before the flags are read and the runners go away.
    t1.join();
    t2.join();
    EXPECT_FALSE(overlapped);
    // The 40 main runs of each thread alone make 80 calls. Each thread's 4 recompiles and the
    // editing passes of the two first compiles log as well, so the true count is higher.
    EXPECT_GE(calls.load(), 80);  // every main run and editing pass logged
}

}  // namespace
