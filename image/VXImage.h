#pragma once
// The lazy image value that image ports carry: a provider (the source of pixels) and the metadata
// of its base class. Images are made from arbitrary source objects by the registered provider
// classes.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Ks/KsObject.h"
#include "platform/Ks/KsValue.h"
#include "runtime/VXObject.h"

class VXImage;
class VXImageProvider;

// What a provider class answers at class level: a typed extension of its class record.
struct VX_EXPORT VXImageProviderClassRecord {
    KS_DECLARE_CLASS_EXTENSION()
    // `isCompatibleWithSource:sourceMD5:` (the digest is not given here).
    bool (*isCompatibleWithSource)(const KsValue& source) = nullptr;
    // `createProviderWithSource:options:`: a new provider, or null.
    Ref<VXImageProvider> (*createProviderWithSource)(const KsValue& source, const KsDictionary* options) = nullptr;
};

// The provider contract's base class.
class VX_EXPORT VXImageProvider : public KsObject {
    KS_DECLARE_CLASS(VXImageProvider)
public:
    // Attaches the class-level answers to a provider class (they must outlive the class).
    static void setClassRecord(KsClass* cls, const VXImageProviderClassRecord* record);
    // The answers of a class or of its nearest ancestor that has them, or null.
    static const VXImageProviderClassRecord* classRecord(const KsClass* cls);
    // `createImageWithOptions:`: a new image on the receiver.
    Ref<VXImage> createImageWithOptions(const KsDictionary* options);

protected:
    ~VXImageProvider() override;
    VXImageProvider();
};

class VX_EXPORT VXImage : public VXObject {
    KS_DECLARE_CLASS(VXImage)
public:
    // `initWithProvider:options:`: a null provider raises.
    static Ref<VXImage> makeWithProvider(VXImageProvider* provider, const KsDictionary* options);
    // `initWithImage:`: the same provider, and the other image's forwarded metadata.
    static Ref<VXImage> makeWithImage(const VXImage* image);
    // `initWithData:options:`: an image on a provider made from the data, or null.
    static Ref<VXImage> makeWithData(const KsBytes& data, const KsDictionary* options);

    // Provider classes: a class that is not a provider class (or has no class operations) raises
    // the contract error, a class registered twice "is already registered".
    static void registerImageProviderClass(KsClass* cls);
    static std::vector<KsClass*> imageProviderClasses();
    // The first registered class that accepts the source and makes a provider wins; null when
    // none does (or for a null source).
    static Ref<VXImage> createImageWithSource(const KsValue& source, const KsDictionary* options);

    VXImageProvider* provider() const { return provider_.get(); }
    std::string description() const override;

protected:
    ~VXImage() override;
    VXImage();

private:
    Ref<VXImageProvider> provider_;
};
