#pragma once
// Helpers of the scene-graph tests: a recorder of the engine's notices and small trees.

#include <string>
#include <vector>

#include "engine/core/TVXNode.h"
#include "engine/core/TVXNotificationCenter.h"

namespace vxtest {

// Records the notices of the given names posted on the shared centre while it lives, in order.
class NoticeRecorder {
public:
    explicit NoticeRecorder(std::vector<std::string> names);
    ~NoticeRecorder();
    NoticeRecorder(const NoticeRecorder&) = delete;
    NoticeRecorder& operator=(const NoticeRecorder&) = delete;

    // The objects are kept, so that numbers posted for dying objects can be read afterwards.
    struct Notice {
        std::string name;
        Ref<KsObject> object;
    };
    const std::vector<Notice>& notices() const { return notices_; }
    // The objects of the notices of one name, in order.
    std::vector<RfTypeRef> objectsOf(const std::string& name) const;
    size_t count(const std::string& name) const { return objectsOf(name).size(); }
    void clear() { notices_.clear(); }

private:
    static void record(TVXNotificationCenter*, RfTypeRef observer, const std::string& name, RfTypeRef object,
                       const KsDictionary*);
    std::vector<std::string> names_;
    std::vector<Notice> notices_;
    Ref<KsObject> token_;
};

// A node named `name`.
Ref<TVXNode> namedNode(const char* name);
// A node at the position.
Ref<TVXNode> nodeAt(TVXFloat x, TVXFloat y, TVXFloat z);

}  // namespace vxtest

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"

namespace vxtest {

// A scene document as a scene file stores it: the library of the scene's objects under
// "library" and the scene's own entry under "scene", through a binary property list unless
// `throughBytes` is false (for documents nested deeper than property-list files may be).
KsValue writeSceneDocument(TVXScene* scene, bool throughBytes = true);
// The scene read back (its library read and finished first); null when a step fails.
Ref<TVXScene> readSceneDocument(const KsValue& document, Ref<KsError>* error = nullptr);
// The document with its "scene" entry replaced by what `edit` makes of it.
template <class F>
KsValue editScene(const KsValue& document, F&& edit) {
    KsValue copy = document;
    KsValue scene = *copy.getIfDictionary()->find("scene");
    edit(scene.mutableDictionary());
    copy.mutableDictionary().set("scene", scene);
    return copy;
}

}  // namespace vxtest
