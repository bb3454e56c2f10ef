#pragma once
// The two contracts behind streams. A provider knows the source of one stream (a host array, a
// list of numbers, an OpenCL memory object, a mesh) and answers its shape and, where it can, the
// source itself; an exporter turns a provider's data into a concrete representation for a stream
// manager. Representation types are named by the strings below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/VXMD5.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VXArrayMemObject;
class VXImage2DMemObject;
class VXPixelFormat;
class VXStreamManager;
class VXStreamProvider;

extern const char* const VXStreamRepresentationTypeArray;              // "VXArray"
extern const char* const VXStreamRepresentationTypeArrayBufferObject;  // "VXArrayBufferObject"
extern const char* const VXStreamRepresentationTypeArrayTexture3D;     // "VXArrayTexture3D"
extern const char* const VXStreamRepresentationTypeList;               // "GFList"

// What a provider class answers at class level: a typed extension of its class record.
struct VXStreamProviderClassRecord {
    KS_DECLARE_CLASS_EXTENSION()
    // `isCompatibleWithSource:sourceMD5:`: whether the class can wrap the source; when `key` is
    // given it is filled with a key that identifies the source.
    bool (*isCompatibleWithSource)(const KsValue& source, VXMD5* key) = nullptr;
    // `createProviderWithSource:options:`: a new provider, or null.
    Ref<VXStreamProvider> (*createProviderWithSource)(const KsValue& source, const KsDictionary* options) = nullptr;
};

class VXStreamProvider : public KsObject {
    KS_DECLARE_CLASS(VXStreamProvider)
public:
    // The class-level answers of a class or of its nearest ancestor; the base class's raise
    // "Function not implemented".
    static const VXStreamProviderClassRecord* classRecord(const KsClass* cls);

    // The process-wide serial number, the first provider's being 1.
    uint64_t identifier() const { return identifier_; }
    // The key under which what is made from this provider is cached: one per provider object
    // unless a subclass knows better.
    virtual VXMD5 providerMD5() const;

    // The shape; the base raises "Function not implemented".
    virtual uint64_t count() const;
    virtual uint32_t elementSize() const;
    virtual int32_t type() const;

    void _setDefaultWidth(uint64_t width) { defaultWidth_ = width; }
    void _setDefaultHeight(uint64_t height) { defaultHeight_ = height; }
    void _setDefaultDepth(uint64_t depth) { defaultDepth_ = depth; }
    // The size of image forms: the default, else the count (wide) or 1.
    virtual uint64_t pixelsWide() const;
    virtual uint64_t pixelsHigh() const;
    virtual uint64_t pixelsDeep() const;
    // The pixel format of an image source; the base raises "Function not implemented".
    virtual VXPixelFormat* pixelFormat() const;
    // Whether the provider itself delivers another shape than its own.
    virtual bool supportsConversion() const { return false; }
    // The representation type of the source and the source itself, where it is one of them.
    virtual std::optional<std::string> sourceRepresentationType() const { return std::nullopt; }
    virtual KsValue sourceRepresentation() const { return KsValue(); }

    // The data as a memory object on the manager's OpenCL context, of that shape (the provider's
    // own unless it supports conversion); new to the caller, or null. The base makes none.
    virtual Ref<VXArrayMemObject> createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count,
                                                                 uint32_t elementSize, int32_t type,
                                                                 const KsDictionary* options);
    virtual Ref<VXImage2DMemObject> createImage2DMemObjectForManager(VXStreamManager* manager, VXPixelFormat* format,
                                                                     const KsDictionary* options);

    std::string description() const override;

protected:
    VXStreamProvider();
    ~VXStreamProvider() override;

private:
    uint64_t identifier_;
    uint64_t defaultWidth_ = 0, defaultHeight_ = 0, defaultDepth_ = 0;
};

class VXStreamExporter : public KsObject {
    KS_DECLARE_CLASS(VXStreamExporter)
public:
    // `exporterForStreamManager:` of an exporter class: a new exporter made by the class's
    // factory, or null for a class that is no exporter or has no factory.
    static Ref<VXStreamExporter> exporterForStreamManager(const KsClass* cls, KsObject* manager);
    // The stream manager that made the exporter (not retained: the manager owns its exporters).
    KsObject* streamManager() const { return manager_; }
    // The representation types the exporter makes; the base raises "Function not implemented".
    virtual std::vector<std::string> supportedRepresentationTypes() const;
    // A new representation of the provider's data, or null (the base makes none).
    virtual Ref<KsObject> createRepresentationOfType(const std::string& type, VXStreamProvider* provider,
                                                     uint64_t count, uint32_t elementSize, int32_t elementType,
                                                     const KsDictionary* options);
    std::string description() const override;

protected:
    VXStreamExporter();
    ~VXStreamExporter() override;

private:
    KsObject* manager_ = nullptr;
};
