#include "tests/engine/core/SceneGraphTestSupport.h"

#include <map>
#include <mutex>

#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTransforms.h"

namespace vxtest {

namespace {
// Observers are engine objects; the recorder registers a token and finds itself through it.
std::map<RfTypeRef, NoticeRecorder*>& recorders() {
    static std::map<RfTypeRef, NoticeRecorder*> map;
    return map;
}
}  // namespace

NoticeRecorder::NoticeRecorder(std::vector<std::string> names)
    : names_(std::move(names)), token_(RfStringCreateWithText("recorder")) {
    recorders()[token_.get()] = this;
    for (const std::string& name : names_)
        TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), token_.get(), record, name.c_str(),
                                         nullptr, RfNotificationSuspensionBehaviorDeliverImmediately);
}

NoticeRecorder::~NoticeRecorder() {
    TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), token_.get(), nullptr, nullptr);
    recorders().erase(token_.get());
}

void NoticeRecorder::record(TVXNotificationCenter*, RfTypeRef observer, const std::string& name, RfTypeRef object,
                            const KsDictionary*) {
    auto it = recorders().find(observer);
    if (it != recorders().end()) it->second->notices_.push_back({name, Ref<KsObject>(const_cast<KsObject*>(object))});
}

std::vector<RfTypeRef> NoticeRecorder::objectsOf(const std::string& name) const {
    std::vector<RfTypeRef> out;
    for (const Notice& n : notices_)
        if (n.name == name) out.push_back(n.object.get());
    return out;
}

Ref<TVXNode> namedNode(const char* name) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetName(node.get(), RfStringCreateWithText(name).get());
    return node;
}

Ref<TVXNode> nodeAt(TVXFloat x, TVXFloat y, TVXFloat z) {
    Ref<TVXNode> node = TVXNodeCreate();
    const TVXVector3 p = {x, y, z};
    TVXTransformsSetPosition(TVXNodeGetTransform(node.get()), &p);
    return node;
}

}  // namespace vxtest
