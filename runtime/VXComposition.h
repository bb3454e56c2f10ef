#pragma once
// The immutable handle of a composition: where it comes from (its backing: a file path, data, a
// composition dictionary, a URL, or for a patch composition the patch name), an identifier, the
// protocols it follows, its attributes and its published input and output keys. Objects are
// shared freely between threads; the attributes, protocols and keys are filled once, lazily.

#include <atomic>
#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/plist/KsCoding.h"

class KsURL;
class VXPatch;

// Attribute keys added to the descriptive attributes.
VX_EXPORT extern const char* const VXCompositionAttributeSourceKey;   // "VXCompositionAttributeSourceKey"
VX_EXPORT extern const char* const VXCompositionAttributeBuiltInKey;  // "VXCompositionAttributeBuiltInKey"
VX_EXPORT extern const char* const
    VXCompositionAttributeIsTimeDependentKey;                              // "VXCompositionAttributeIsTimeDependentKey"
VX_EXPORT extern const char* const VXCompositionAttributeHasConsumersKey;  // "VXCompositionAttributeHasConsumersKey"

class VX_EXPORT VXComposition final : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(VXComposition)
public:
    // A null path gives null; an empty one raises.
    static Ref<VXComposition> compositionWithFile(const std::optional<std::string>& path);
    // Null data or URL raises.
    static Ref<VXComposition> compositionWithData(const KsBytes* data);
    static Ref<VXComposition> compositionWithURL(const KsURL* url);
    static Ref<VXComposition> initWithComposition(const KsDictionary* composition);
    // Null for a null backing; a backing that is no string, data, dictionary or URL raises.
    static Ref<VXComposition> _initWithBacking(const KsValue& backing);

    // Used by the class factory (decoding) only; compositions are made by the functions above.
    VXComposition();

    const std::optional<std::string>& identifier() const { return identifier_; }
    // The backing file of a repository composition or of a host composition made from a path.
    std::optional<std::string> filePath() const;
    const KsValue& _backing() const { return backing_; }
    double _timestamp() const { return timestamp_; }
    bool _stateOK() const { return stateOK_; }

    // The lazily computed fields; null while they cannot be computed.
    std::optional<KsArray> protocols() const;
    std::optional<KsDictionary> attributes() const;
    std::optional<KsArray> inputKeys() const;
    std::optional<KsArray> outputKeys() const;

    // The composition dictionary of the backing, or null.
    std::optional<KsDictionary> composition() const;
    // A new root patch on every call, or null.
    Ref<VXPatch> patch() const;
    // Published input key -> value of a freshly built root patch; null when none can be built.
    std::optional<KsDictionary> defaultInputParameters() const;
    // The identity composition (`init`): an image filter that hands its input image to its output.
    static Ref<VXComposition> init();
    // The one shared identity composition, made on first use.
    static VXComposition* identityComposition();
    // Whether `composition` is the shared identity composition object.
    static bool isCompositionIdentity(const VXComposition* composition);
    // The patch composition of a registered patch name; null when the patch cannot be made.
    static Ref<VXComposition> initWithPatchName(const std::string& name);
    // Adds time dependence, consumers and the published ports' attribute dictionaries.
    static void _addRuntimeAttributes(KsDictionary& attributes, const VXPatch* root);

    // Immutable: a copy is the object itself.
    Ref<VXComposition> copy() const { return Ref<VXComposition>(const_cast<VXComposition*>(this)); }
    std::string description() const override;

    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    // Releases the output keys and protocols (the repository's `reclaimResources`).
    void _reclaimResources();

    // The fields as the repository fills them when it reads a file.
    struct Fields {
        std::optional<std::string> identifier;
        KsValue backing;
        std::optional<KsArray> protocols;
        std::optional<KsDictionary> attributes;
        std::optional<KsArray> inputKeys;
        std::optional<KsArray> outputKeys;
        double timestamp = 0;
        bool stateOK = false;
    };
    static Ref<VXComposition> _makeWithFields(Fields fields);

protected:
    ~VXComposition() override;

private:
    // Fills the four lazy fields when they are not known; answers whether they are.
    bool ensureFields() const;
    Ref<VXPatch> _makePatch() const;

    mutable std::optional<KsArray> protocols_;
    mutable std::optional<KsDictionary> attributes_;
    mutable std::optional<KsArray> inputKeys_;
    mutable std::optional<KsArray> outputKeys_;
    mutable std::atomic<bool> filled_{false};
    KsValue backing_;
    std::optional<std::string> identifier_;
    double timestamp_ = 0;
    bool stateOK_ = false;
};
