#pragma once
// A stream: the numeric counterpart of an image, a lazy structure that stands for `count` elements
// of `elementSize` components of one type (the types of VXArray) whose data stays wherever its
// provider keeps it. While nobody reads it as a structure it has no members: its count comes from
// the provider. The first member access reads the data into ordinary members (once, whichever
// thread asks first); changing the members drops the provider and leaves a plain structure.
//
// The process-wide registries of provider and exporter classes live here too.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/VXStructure.h"
#include "streams/VXStreamProvider.h"

class GFList;
class VXArray;
class VXArrayMemObject;
class VXImage2DMemObject;
class VXImage3DMemObject;
class VXPixelFormat;
class VXStreamManager;
class VXStructurePort;

class VXStream : public VXStructure {
    KS_DECLARE_CLASS(VXStream)
public:
    // An empty stream with no provider (what archives decode into).
    VXStream();
    // `initWithProvider:options:`: a null provider raises; the options are not kept.
    static Ref<VXStream> makeWithProvider(VXStreamProvider* provider, const KsDictionary* options);
    // `initWithStructure:`: a plain structure becomes the source of a host-array provider; a
    // stream shares the other stream's provider; any other class gives an empty stream. A null
    // structure raises.
    static Ref<VXStream> makeWithStructure(const VXStructure* structure);
    // `streamWithStructure:`: the same, null when it fails.
    static Ref<VXStream> streamWithStructure(const VXStructure* structure);
    // Streams on a host array and on a member list; null for a null source or a failed provider.
    static Ref<VXStream> makeWithArray(VXArray* array, const KsDictionary* options);
    static Ref<VXStream> makeWithList(GFList* list, const KsDictionary* options);
    // `createImageWithSource:options:`: a stream on the first registered provider class that is
    // compatible with the source and makes a provider; null for a null source or none.
    static Ref<VXStream> createImageWithSource(const KsValue& source, const KsDictionary* options);

    // Null once the members were changed.
    VXStreamProvider* provider() const;
    // Forwarded to the provider; 0 (null) without one.
    uint32_t elementSize() const;
    int32_t type() const;
    uint64_t pixelsWide() const;
    uint64_t pixelsHigh() const;
    uint64_t pixelsDeep() const;
    VXPixelFormat* pixelFormat() const;
    // The provider's source (`VXArrayRepresentation`), or null.
    KsValue sourceRepresentation() const;
    // The stream's data through a stream manager, on its OpenCL context or as another
    // representation ("VXArray", "VXArrayBufferObject", "VXArrayTexture3D"); a null manager raises.
    // A stream whose members were changed hands out its members. Null when the manager cannot make
    // the object.
    Ref<VXArrayMemObject> createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count, uint32_t elementSize,
                                                         int32_t type, const KsDictionary* options) const;
    Ref<VXImage2DMemObject> createImage2DMemObjectForManager(VXStreamManager* manager, VXPixelFormat* format,
                                                             const KsDictionary* options) const;
    Ref<VXImage3DMemObject> createImage3DMemObjectForManager(VXStreamManager* manager,
                                                             const KsDictionary* options) const;
    Ref<KsObject> createRepresentationOfType(const std::string& type, VXStreamManager* manager, uint64_t count,
                                             uint32_t elementSize, int32_t elementType,
                                             const KsDictionary* options) const;
    // Whether the members have been read.
    bool isPopulated() const;
    // Two streams that still have providers are equal when they share the provider (their data
    // is never read to compare them); otherwise the members are compared.
    bool isEqual(const KsObject* other) const override;

    // The member count, or the provider's count while nothing was read: reads no member.
    size_t count() const override;
    // Members read from the provider on first access; null when the data could not be read.
    KsValue memberAtIndex(size_t index) const override;
    KsValue memberForKey(const std::string& key) const override;
    KsValue keyAtIndex(size_t index) const override;

    // Registries. Registering a class that is not a provider (exporter) raises "Argument "aClass"
    // does not verify ..."; registering one twice raises ""%@" is already registered" and changes
    // nothing. Each exporter registration advances the timestamp by one.
    static void registerStreamProviderClass(KsClass* cls);
    static void registerStreamExporterClass(KsClass* cls);
    static std::vector<KsClass*> streamProviderClasses();
    static std::vector<KsClass*> streamExporterClasses();
    static uint64_t streamExporterRegistryTimestamp();

    // The reader of a provider's data as one host array of the given shape, used to populate the
    // members. The default one reads providers whose source is a host array or a member list;
    // the stream manager installs the one that goes through its exporters.
    using HostArrayReader = Ref<VXArray> (*)(VXStreamProvider* provider, uint64_t count, uint32_t elementSize,
                                             int32_t type);
    static void setHostArrayReader(HostArrayReader reader);

protected:
    ~VXStream() override;
    GFList* list(const char* selector) const override;
    void _membersDidChange() override;

private:
    void _populateWithStream() const;
    // The provider, or one over the changed members; raises for a null manager.
    Ref<VXStreamProvider> providerForManager(VXStreamManager* manager, const char* selector) const;

    Ref<VXStreamProvider> provider_;
    mutable std::recursive_mutex populating_;
};

// `streamValue` of a structure port: the port's structure as a stream, made from a plain
// structure once and kept as the port's value, so that later reads answer the same stream.
Ref<VXStream> VXStructurePortStreamValue(VXStructurePort* port);

// The pixel formats elements of that shape travel in as images: I8, RGB8, BGRA8 then RGBA8 for
// the integer types, If, RGBf, RGBAf for floats, none otherwise.
std::vector<VXPixelFormat*> VXPixelFormatsForElementSize(uint32_t elementSize, int32_t type);
// The element type of a pixel format: 2 for integer pixels, 10 for floating-point ones, else 0.
int32_t VXPixelFormatElementType(const VXPixelFormat* format);
// The components of a pixel: bits per pixel ÷ bits per component, or the sample count for a
// format that reports no bits per component.
uint32_t VXPixelFormatElementSize(const VXPixelFormat* format);
