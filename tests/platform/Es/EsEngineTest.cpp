/*
 * Runs scripts through the engine's C++ interface and checks the values, exceptions and limits
 * that native code gets back. The fixture makes a group, a context in it and a class that keeps a
 * native number behind each script object; its callbacks write to a log that the tests read. Other
 * tests make their own groups, with a small heap or on a thread with a small stack, to see that
 * exhaustion ends in a script error and leaves the engine usable. Order matters on the way down:
 * the context and the group go first, while the class and the log must still exist for finalisers.
 */
#include <pthread.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Es/EsContext.h"

namespace {

struct Counter {
    double value = 0;
    std::vector<std::string>* log = nullptr;
};

// A class using every callback kind: "Counter(n)" makes one; "value" reads and writes the native
// number, "fail" raises on read and write, enumeration shows "value" and "twice".
class EsEngineTest : public ::testing::Test {
protected:
    // Builds from the outside in: the group, a context in it, the class, and last the global
    // constructor. The ASSERTs end the setup early if the engine can't start.
    void SetUp() override {
        group = EsContextGroup::create();
        ASSERT_TRUE(group);
        context = EsContext::create(group);
        ASSERT_TRUE(context);
        EsClassDefinition d;
        d.name = "Counter";
        d.initialize = [this](EsCall&, const EsObject& object) {
            // The callbacks reach the class through `this` when they run, so they can be set up
            // before counterClass is assigned. The -1 marks an object that has no Counter behind
            // it.
            auto c = object.native<Counter>(*counterClass);
            log.push_back("init " + std::to_string(c ? c->value : -1));
        };
        // Gets the native data alone, without the script object, and logs the value the counter
        // has at the end of its life.
        d.finalize = [this](const std::shared_ptr<void>& native) {
            log.push_back("final " + std::to_string(static_cast<Counter*>(native.get())->value));
        };
        // Three outcomes: a value, a raised error with an empty value, or nullopt for a name the
        // class doesn't handle. The last leaves the name to ordinary lookup, so scripts can add
        // properties of their own, such as `extra` in a test below.
        d.getProperty = [this](EsCall& call, const EsObject& object,
                               const std::string& name) -> std::optional<EsValue> {
            auto c = object.native<Counter>(*counterClass);
            if (name == "value") {
                return EsValue::number(c->value);
            }
            if (name == "twice") {
                return EsValue::number(2 * c->value);
            }
            if (name == "fail") {
                call.raise("Cannot read fail");
                return EsValue();
            }
            return std::nullopt;
        };
        // Returning true means that the write was dealt with, also when it raised an error. False
        // lets the engine store an ordinary property on the object.
        d.setProperty = [this](EsCall& call, const EsObject& object, const std::string& name, const EsValue& value) {
            auto c = object.native<Counter>(*counterClass);
            if (name == "value") {
                // The check comes before the assignment, so a refused write leaves the counter as
                // it was.
                if (!value.isNumber()) {
                    call.raise("Accepts only numbers");
                    return true;
                }
                c->value = value.numberValue();
                return true;
            }
            if (name == "fail") {
                call.raise("Cannot set fail");
                return true;
            }
            return false;
        };
        // "fail" is left out, so enumeration doesn't list it although it can be read.
        d.propertyNames = [](const EsObject&) { return std::vector<std::string>{"value", "twice"}; };
        // Runs for Counter(n) as well as new Counter(n). The argument has to be one number;
        // anything else raises an error.
        d.construct = [this](EsCall& call) -> EsValue {
            if (call.count() != 1 || !call.argument(0).isNumber()) {
                call.raise("Counter takes one number");
                return EsValue();
            }
            auto c = std::make_shared<Counter>();
            // The value is set before makeObject, so the initialize callback already sees it:
            // Counter(4) logs "init 4.000000".
            c->value = call.argument(0).numberValue();
            return call.context.makeObject(*counterClass, c).value();
        };
        counterClass = std::make_unique<EsClass>(d);
        context->globalObject().defineProperty("Counter", context->makeConstructor(*counterClass).value(),
                                               kEsPropertyReadOnly | kEsPropertyDontDelete);
    }

    EsValue run(const std::string& source, EsValue* exception = nullptr) {
        return context->evaluate(source, "test.js", 1, exception);
    }
    std::string text(const EsValue& v) { return context->toString(v); }

    // Classes outlive the groups whose objects use them.
    std::vector<std::string> log;
    std::unique_ptr<EsClass> counterClass;
    // Members are destroyed in reverse order, so the context and the group go before the class and
    // the log, which finalisers use until the end.
    std::shared_ptr<EsContextGroup> group;
    std::shared_ptr<EsContext> context;
};

TEST_F(EsEngineTest, EvaluatesAndConvertsValues) {
    struct Case {
        const char* source;
        EsType type;
        std::string text;
    } cases[] = {
        {"1 + 2", EsType::Number, "3"},
        {"'a' + 'b'", EsType::String, "ab"},
        {"1 < 2", EsType::Boolean, "true"},
        {"null", EsType::Null, "null"},
        {"undefined", EsType::Undefined, "undefined"},
        {"[1, 2].join('-')", EsType::String, "1-2"},
        {"({a: 1})", EsType::Object, "[object Object]"},
        {"'\\u00e9'", EsType::String, "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        // A fresh value for each case: one that is still undefined afterwards means that nothing
        // was thrown.
        EsValue exception;
        EsValue v = run(c.source, &exception);
        EXPECT_TRUE(exception.isUndefined()) << c.source << ": " << text(exception);
        EXPECT_EQ(v.type(), c.type) << c.source;
        EXPECT_EQ(text(v), c.text) << c.source;
    }
}

TEST_F(EsEngineTest, ClassCallbacksRunForEachKind) {
    struct Case {
        const char* source;
        std::string result;  // String(result), or the exception's text
    } cases[] = {
        {"Counter(4).value", "4"},
        {"new Counter(5).twice", "10"},
        {"var c = Counter(1); c.value = 7; c.value", "7"},
        {"var c = Counter(1); c.extra = 'own'; c.extra", "own"},
        {"Object.keys(Counter(1)).join(',')", "value,twice"},
        {"var n = []; for (var k in Counter(1)) n.push(k); n.join(',')", "value,twice"},
        {"Counter(1).fail", "Error: Cannot read fail"},
        {"Counter(1).fail = 2", "Error: Cannot set fail"},
        {"Counter(1).value = 'x'", "Error: Accepts only numbers"},
        {"Counter('x')", "Error: Counter takes one number"},
        {"typeof Counter(1).missing", "undefined"},
    };
    // The cases share one global object, so `c` and `n` from one script are still there in the
    // next.
    for (const auto& c : cases) {
        EsValue exception;
        EsValue v = run(c.source, &exception);
        EXPECT_EQ(exception.isUndefined() ? text(v) : text(exception), c.result) << c.source;
    }
    // The first object made is the 4 of the first case; std::to_string prints six decimals.
    EXPECT_EQ(log.front(), "init 4.000000");
    // Finalisers run when the engine collects the objects (at the latest when the group goes).
    context.reset();
    // Dropping the group forces out the finalisers that haven't run yet. The 7 was assigned by a
    // script after construction with 1, so the log shows that the finaliser gets the live native
    // object.
    group.reset();
    EXPECT_NE(std::find(log.begin(), log.end(), "final 7.000000"), log.end());
}

TEST_F(EsEngineTest, NativeFunctionsSeeThisAndArgumentsAndRaise) {
    std::vector<std::string> seen;
    // The lambda holds `seen` by reference, so the function must not be called after this test
    // body ends.
    EsObject f = context->makeFunction("probe", [&](EsCall& call) -> EsValue {
        seen.push_back(std::to_string(call.count()) + " " + call.context.toString(call.thisValue));
        // Recorded before the argument check, so a call that raises is logged too.
        if (call.count() == 0) {
            call.raise("probe needs arguments");
            return EsValue();
        }
        return EsValue::number(call.argument(0).numberValue() * 10);
    });
    context->globalObject().set("probe", f.value());
    // The first argument is 4, giving 4 * 10 = 40; the second one shows up in the recorded count
    // alone.
    EXPECT_EQ(text(run("probe.call('me', 4, 5)")), "40");
    EsValue exception;
    run("\n\nprobe()", &exception);
    ASSERT_TRUE(exception.isObject());
    EXPECT_EQ(text(exception), "Error: probe needs arguments");
    // A raised message is an Error thrown at the line of the calling code.
    EXPECT_EQ(exception.objectValue().get("line").numberValue(), 3);
    // Compared before the native call below, which would add a third entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"2 me", "0 undefined"}));
    // Calls from native code pass this and arguments through.
    EsValue r = context->call(f, EsValue::string("x"), {EsValue::number(2)});
    EXPECT_EQ(r.numberValue(), 20);
}

TEST_F(EsEngineTest, ExceptionsCarryTheEnginesLine) {
    struct Case {
        const char* source;
        int startLine;
        double line;
        const char* prefix;
    } cases[] = {
        {"var a = 1;\nvar b = 2;\nvar c = ;\n", 1, 3, "SyntaxError"},
        {"var a = 1;\n\nthrow new Error('boom');", 1, 3, "Error: boom"},
        {"function f() {\n  return missing + 1;\n}\nf();", 1, 2, "ReferenceError"},
        {"null.x", 10, 10, "TypeError"},
    };
    for (const auto& c : cases) {
        EsValue exception;
        context->evaluate(c.source, "lines.js", c.startLine, &exception);
        ASSERT_TRUE(exception.isObject()) << c.source;
        EXPECT_EQ(exception.objectValue().get("line").numberValue(), c.line) << c.source;
        // rfind with position 0 finds the prefix at the very start or not at all. The wording
        // after it is left to the engine.
        EXPECT_EQ(text(exception).rfind(c.prefix, 0), 0u) << text(exception);
    }
    // A thrown non-object comes back as it is.
    EsValue exception;
    run("throw 'plain'", &exception);
    EXPECT_EQ(exception, EsValue::string("plain"));
}

TEST_F(EsEngineTest, GlobalsHoldOnlyTheLanguageBuiltIns) {
    // typeof is used because it answers "undefined" for an unknown name instead of throwing.
    for (const char* name : {"Duktape", "CBOR", "TextEncoder", "TextDecoder", "performance", "print", "require"}) {
        EXPECT_EQ(text(run(std::string("typeof ") + name)), "undefined") << name;
    }
    for (const char* name : {"Math", "JSON", "Object", "Array", "String", "Proxy"}) {
        EXPECT_NE(text(run(std::string("typeof ") + name)), "undefined") << name;
    }
    // Read-only, hidden, permanent globals stay as defined.
    context->globalObject().defineProperty("fixed", EsValue::number(1),
                                           kEsPropertyReadOnly | kEsPropertyDontEnum | kEsPropertyDontDelete);
    // Outside strict mode a refused assignment or delete is silently ignored, so the script runs
    // on and reads 1. The strict script below turns the same assignment into a TypeError.
    EXPECT_EQ(text(run("fixed = 2; delete fixed; fixed")), "1");
    EXPECT_EQ(text(run("Object.keys(this).indexOf('fixed')")), "-1");
    EsValue exception;
    run("'use strict'; fixed = 3;", &exception);
    EXPECT_EQ(text(exception).rfind("TypeError", 0), 0u);
}

TEST_F(EsEngineTest, ObjectsCrossContextsOfOneGroup) {
    auto other = EsContext::create(group);
    ASSERT_TRUE(other);
    EsValue shared = run("({count: 1, bump: function () { return ++this.count; }})");
    // Both contexts now hold the same object, not a copy: two bumps in the other context take
    // count from 1 to 3, and the handle here reads 3 as well.
    other->globalObject().set("shared", shared);
    EXPECT_EQ(text(other->evaluate("shared.bump(); shared.bump()", "other.js")), "3");
    EXPECT_EQ(text(run("this.probe = 1; typeof shared")), "undefined");  // globals stay apart
    EXPECT_EQ(shared.objectValue().get("count").numberValue(), 3);
    // Class objects keep their native data across contexts.
    other->globalObject().set("c", run("Counter(9)"));
    EXPECT_EQ(text(other->evaluate("c.twice", "other.js")), "18");
    // A function of one context runs in its own global environment when called from another.
    run("var where = 'first'; function whereAmI() { return where; }");
    other->evaluate("var where = 'second';", "other.js");
    other->globalObject().set("f", context->globalObject().get("whereAmI"));
    EXPECT_EQ(text(other->evaluate("f()", "other.js")), "first");
    // Hidden slots are out of the script's reach.
    EsObject o = run("({})").objectValue();
    // A hidden slot is stored on the object but absent from its property names and from its JSON,
    // while native code can still read it.
    o.setHidden("secret", EsValue::number(42));
    other->globalObject().set("o", o.value());
    EXPECT_EQ(text(other->evaluate("Object.getOwnPropertyNames(o).length + ':' + JSON.stringify(o)", "o.js")), "0:{}");
    EXPECT_EQ(o.hidden("secret").numberValue(), 42);
}

TEST_F(EsEngineTest, EndlessScriptsStopWithinTheBudget) {
    group->setTimeBudget(std::chrono::milliseconds(50));
    // The second script catches whatever is thrown inside its loop, so it ends only if the time
    // limit can't be swallowed by a catch.
    const char* scripts[] = {
        "while (true) {}",
        "for (;;) { try { while (true) {} } catch (e) {} }",
        "function f() { for (;;) {} } f();",
        // Matching a regular expression runs natively: it checks the deadline itself.
        "/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')",
    };
    for (const char* source : scripts) {
        auto start = std::chrono::steady_clock::now();
        EsValue exception;
        run(source, &exception);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(text(exception), "RangeError: Script execution time limit exceeded") << source;
        // The bound is far above the 50 ms budget, to allow for slow machines while still telling
        // a stop from a hang.
        EXPECT_LT(elapsed, std::chrono::seconds(5)) << source;
    }
    // Few instructions around long native calls (12 MB of text each): the allocations of those
    // calls read the deadline.
    group->setTimeBudget(std::chrono::seconds(20));
    run("var big = new Array(1 << 21).join('x'); var many = [big, big, big, big, big, big];");
    group->setTimeBudget(std::chrono::milliseconds(50));
    {
        auto start = std::chrono::steady_clock::now();
        EsValue exception;
        run("while (true) JSON.stringify(many);", &exception);
        EXPECT_EQ(text(exception), "RangeError: Script execution time limit exceeded");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Lets go of the large strings, so the checks that follow don't run against a heap full of
        // text.
        run("many = big = null;");
    }
    // A stopped script leaves the group usable; the budget counts per entry.
    EXPECT_EQ(text(run("var s = 0; for (var i = 0; i < 1000; i++) s += i; s")), "499500");
    // Calls from native code run under the budget too.
    EsObject spin = run("(function () { while (true) {} })").objectValue();
    EsValue exception;
    context->call(spin, EsValue(), {}, &exception);
    EXPECT_EQ(text(exception), "RangeError: Script execution time limit exceeded");
}

TEST(EsEngineHeap, ExhaustionAnswersAnError) {
    // A limit of 4 MiB, small enough for the loop below to fill quickly.
    auto group = EsContextGroup::create(4u << 20);
    ASSERT_TRUE(group);
    auto context = EsContext::create(group);
    ASSERT_TRUE(context);
    EsValue exception;
    // Appending keep.length makes each string different, so each takes new memory, and the array
    // keeps them all reachable. Collecting garbage can't help until `keep` is cleared.
    context->evaluate("var keep = []; while (true) keep.push(new Array(1000).join('x') + keep.length);", "heap.js", 1,
                      &exception);
    ASSERT_FALSE(exception.isUndefined());
    EXPECT_NE(context->toString(exception).find("Error"), std::string::npos) << context->toString(exception);
    // The limit holds even at the moment of failure.
    EXPECT_LE(group->heapBytesInUse(), group->heapLimit());
    // Once the garbage goes, the heap serves again.
    context->evaluate("keep = null;", "heap.js");
    // Clearing `keep` makes the strings unreachable, and the explicit collection doesn't leave the
    // time of their release to the engine.
    group->collectGarbage();
    EXPECT_EQ(context->toString(context->evaluate("[1, 2, 3].length", "heap.js")), "3");
    // A script that keeps the heap full and catches every failure is still stopped by its budget.
    group->setTimeBudget(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    context->evaluate(
        "var keep = []; for (;;) { try { keep.push(new Array(1000).join('x') + keep.length); } "
        "catch (e) {} }",
        "heap.js", 1, &exception);
    EXPECT_EQ(context->toString(exception), "RangeError: Script execution time limit exceeded");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // This short script has to succeed although the run before it was stopped with the heap full.
    context->evaluate("keep = null;", "heap.js");
    group->collectGarbage();
    EXPECT_EQ(context->toString(context->evaluate("'still ' + 'here'", "heap.js")), "still here");
    // This is the first report made to the group, so the total equals the amount.
    group->reportExtraMemoryCost(1228800);
    EXPECT_EQ(group->extraMemoryReported(), 1228800u);
}

}  // namespace

namespace {

// The stack of threads hosts often render on; frames of an address-sanitized build are a few
// times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSmallStack = 2 << 20;
#else
// 512 << 10 is 524288 bytes, or 512 KiB.
constexpr size_t kSmallStack = 512 << 10;
#endif

// Runs `body` on a thread of `stackBytes` of stack, as hosts render.
void onSmallStack(size_t stackBytes, const std::function<void()>& body) {
    // Starts a thread with the given stack size and waits for it, so the body has finished when
    // this returns and scripts run one after another.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    // pthreads takes a plain function pointer, so the lambda captures nothing and gets the body
    // through its argument. The pointer stays valid because the caller waits in pthread_join.
    auto run = [](void* b) -> void* {
        (*static_cast<const std::function<void()>*>(b))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

// Scripts that recurse inside the engine's own native code (a proxy trap reading through its proxy,
// deeply nested source, data or patterns) answer an error on a 512 KiB stack instead of ending the
// process.
TEST(EsEngineRecursion, NativeRecursionStopsWithinASmallStack) {
    struct Script {
        const char* name;
        std::string source;
        // True expects a RangeError; the two cases with nested data set it to false and must
        // finish without an exception.
        bool fails = true;
    } scripts[] = {
        {"a proxy trap reading itself", "var p = new Proxy({}, { get: function (t, k) { return p[k]; } }); p.x"},
        {"a getter reading itself",
         "var o = {}; Object.defineProperty(o, 'x', { get: function () { return o.x; } }); o.x"},
        {"a setter writing itself",
         "var o = {}; Object.defineProperty(o, 'x', { set: function (v) { o.x = v; } }); o.x = 1"},
        {"nested source", "var x = " + std::string(2400, '(') + "1" + std::string(2400, ')') + ";"},
        // Data nested within the engine's own limits still reads and writes.
        {"nested data to parse", "JSON.parse('" + std::string(990, '[') + std::string(990, ']') + "')", false},
        {"nested data to write", "var a = []; for (var i = 0; i < 990; i++) a = [a]; JSON.stringify(a)", false},
        {"a nested pattern", "new RegExp('" +
                                 [] {
                                     // The pattern nests 9000 groups and is assembled here in C++,
                                     // so the script itself is one long string literal without any
                                     // nesting of its own.
                                     std::string p;
                                     for (int i = 0; i < 9000; ++i) p += "(?:";
                                     p += "a";
                                     for (int i = 0; i < 9000; ++i) p += ")";
                                     return p;
                                 }() +
                                 "').test('a')"},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // The group and the context are also made and released on the small stack, so the engine's
        // whole life fits in it, not just the script. An ASSERT in the lambda leaves the lambda
        // alone, and the loop goes on with the next script.
        onSmallStack(kSmallStack, [&] {
            auto group = EsContextGroup::create();
            ASSERT_TRUE(group);
            auto context = EsContext::create(group);
            ASSERT_TRUE(context);
            EsValue exception;
            context->evaluate(script.source, "deep.js", 1, &exception);
            if (script.fails)
                EXPECT_EQ(context->toString(exception).rfind("RangeError: ", 0), 0u) << context->toString(exception);
            else
                EXPECT_TRUE(exception.isUndefined()) << context->toString(exception);
            // The process is still here, and so is the engine.
            EXPECT_EQ(context->toString(context->evaluate("1 + 1", "after.js")), "2");
        });
    }
}
