#pragma once
// Helpers of the service patch tests: frames rendered until a background result arrives.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/VXDownloadPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/TestSupport.h"

namespace vxtest {

// Renders frames (1/60 s apart from `t`) until `done` holds after a frame, at most `seconds`;
// answers whether it did. `t` moves on with the frames.
inline bool renderUntil(ValueRig& rig, double& t, const std::function<bool()>& done, double seconds = 10) {
    return eventually(
        [&] {
            rig.frame(t);
            t += 1.0 / 60;
            return done();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
}

// Renders frames until `download` has none under way, then two more (the first takes the
// finished download's result, the second leaves no room for a late one), at most `seconds` in
// all; answers whether `signal` was set after any of them. A download that fails shows as soon as
// it ends, with no wait for a signal that never comes.
inline bool signalledOnceSettled(ValueRig& rig, double& t, const VXDownloadPatch& download, const VXBooleanPort& signal,
                                 double seconds = 10) {
    bool signalled = false;
    const bool ended = renderUntil(
        rig, t,
        [&] {
            signalled = signalled || signal.booleanValue();
            return !download.isDownloading();
        },
        seconds);
    EXPECT_TRUE(ended) << "the download did not end";
    for (int i = 0; i < 2; ++i) {
        rig.frame(t);
        t += 1.0 / 60;
        signalled = signalled || signal.booleanValue();
    }
    return signalled;
}

// The string member `key` of each member of `list` (an entry's "name", say).
inline std::vector<std::string> memberStrings(const VXStructure* list, const std::string& key) {
    std::vector<std::string> out;
    if (!list) return out;
    for (size_t i = 0; i < list->count(); ++i) {
        Ref<KsObject> o = list->memberAtIndex(i).object();
        auto* entry = ksCast<VXStructure>(o.get());
        out.push_back(entry ? entry->memberForKey(key).stringValue() : std::string("(not a structure)"));
    }
    return out;
}

// The keys of `list`'s members, "" for a member without a key.
inline std::vector<std::string> memberKeys(const VXStructure* list) {
    std::vector<std::string> out;
    for (size_t i = 0; list && i < list->count(); ++i) {
        KsValue key = list->keyAtIndex(i);
        out.push_back(key.isNull() ? std::string() : key.stringValue());
    }
    return out;
}

}  // namespace vxtest
