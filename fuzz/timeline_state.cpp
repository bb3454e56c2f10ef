// Timeline states as composition files hold them: reading one through the patch's setState either
// raises the state's argument exception or gives curves whose keyframes are in time order at
// times not below 0, each driving an output of its own, as does a curve added after them;
// evaluation never reads past a curve, and what the patch writes back reads again. Never a crash
// or a hang.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "editor/model/VXTimeLine.h"
#include "fuzz/FuzzSupport.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXScalarPorts.h"

namespace {

void check(const VXTimeLine* patch) {
    std::set<std::string> keys;
    for (uint64_t i = 0; i < patch->timeLinesCount(); ++i) {
        VXKeyFrameList* curve = patch->timeLine(int64_t(i));
        const std::vector<VXKeyFrame>& records = curve->_keyFrames();
        for (size_t k = 0; k < records.size(); ++k) {
            if (!(records[k].kf.t >= 0)) std::abort();
            if (k > 0 && records[k].kf.t < records[k - 1].kf.t) std::abort();
        }
        if (!curve->port() || !curve->portKey() || !keys.insert(*curve->portKey()).second) std::abort();
        if (patch->portForKey(*curve->portKey()) != curve->port()) std::abort();
    }
    if (patch->outputPorts().size() != patch->timeLinesCount()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::silenceLog();
    std::optional<KsValue> value = vxfuzz::propertyList(data, size);
    const KsDictionary* state = value ? value->getIfDictionary() : nullptr;
    if (!state) return 0;
    Ref<VXTimeLine> patch = GFNode::make<VXTimeLine>();
    if (!patch) std::abort();
    try {
        patch->setState(*state);
    } catch (const KsException&) {
        // Refused: the patch keeps curves it can play.
    }
    check(patch.get());
    patch->createTimeLineWithTime(0, 0);  // a new curve beside the read ones has an output of its own
    check(patch.get());
    for (double t : {0.0, 0.25, 1.0, 1e9}) patch->execute(nullptr, t, {});
    std::optional<KsDictionary> saved = patch->state();
    if (!saved) std::abort();
    Ref<VXTimeLine> again = GFNode::make<VXTimeLine>();
    again->setState(*saved);  // what the patch writes, it reads
    check(again.get());
    if (again->timeLinesCount() != patch->timeLinesCount()) std::abort();
    return 0;
}
