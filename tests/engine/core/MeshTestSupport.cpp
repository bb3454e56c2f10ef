/*
 * Builds mesh sources and elements from plain vectors, turns them back into vectors, and passes
 * objects through a property list document. The builders and the flattening functions are
 * counterparts, so a test can state its input and its expectation in the same form. Writing and
 * reading each go through a fresh library, so no state is carried from one to the other. A small
 * observer records the addresses sent with a named notification for as long as it lives.
 */
#include "tests/engine/core/MeshTestSupport.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Rf/RfNotificationCenter.h"

namespace vxtest {

// The length passed on is in bytes, so 12 floats give 48.
Ref<RfData> floatData(const std::vector<float>& values) {
    return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                        RfIndex(values.size() * sizeof(float)));
}

Ref<TVXMeshSource> floatSource(uint32_t semantic, int64_t components, const std::vector<float>& values) {
    // The value count comes from integer division: 12 floats of 3 components are 4 values, and
    // leftover floats are not counted. The component count must not be 0.
    return VXTVX_MeshSourceCreate(floatData(values).get(), semantic, int64_t(values.size()) / components, components,
                                  kRfNumberFloatType);
}

Ref<TVXMeshSource> mutableFloatSource(uint32_t semantic, int64_t components, const std::vector<float>& values) {
    return VXTVX_MeshSourceCreateMutable(floatData(values).get(), semantic, int64_t(values.size()) / components,
                                         components, kRfNumberFloatType);
}

// Packs the indices at the given width in the machine's byte order. Larger values lose their high
// bits, so 300 at width 1 is stored as 44. The primitive count is taken as given and not checked
// against the indices, which lets tests make elements whose data is too short.
Ref<TVXMeshElement> makeElement(uint32_t type, uint32_t width, const std::vector<uint32_t>& indices,
                                uint32_t primitives) {
    KsBytes bytes(indices.size() * width);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint32_t v = indices[i];
        if (width == 1) bytes[i] = uint8_t(v);
        if (width == 2) {
            const uint16_t s = uint16_t(v);
            // Copied as bytes, so the buffer needs no particular alignment for 16-bit access.
            std::memcpy(&bytes[2 * i], &s, 2);
        }
        if (width == 4) std::memcpy(&bytes[4 * i], &v, 4);
    }
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), type);
    TVXMeshElementSetCount(e.get(), primitives);
    VXTVX_MeshElementSetIndexes(e.get(), RfDataCreateWithBytes(std::move(bytes)).get(), width);
    return e;
}

std::vector<uint32_t> indicesOf(TVXMeshElement* element) {
    std::vector<uint32_t> out;
    // The count follows from the element's type and primitives, not from its data, so short data
    // still gives a full-length result.
    for (uint64_t i = 0, n = VXTVX_MeshElementGetIndexCount(element); i < n; ++i)
        out.push_back(TVXMeshElementGetIndexAtPosition(element, i));
    return out;
}

// Gives four numbers per value for four or more components, three for three, and two otherwise, so
// a one-component source also yields pairs.
std::vector<double> valuesOf(TVXMeshSource* source) {
    std::vector<double> out;
    const int64_t c = VXTVX_MeshSourceGetComponentsCountPerValue(source);
    for (int64_t i = 0, n = VXTVX_MeshSourceGetCount(source); i < n; ++i) {
        if (c >= 4) {
            // Zeroed first because the result of the read isn't checked.
            TVXVector4 v{};
            TVXMeshSourceGetValueAtIndexAsVector4(source, &v, i);
            out.insert(out.end(), {v.x, v.y, v.z, v.w});
        } else if (c == 3) {
            TVXVector3 v{};
            TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
            out.insert(out.end(), {v.x, v.y, v.z});
        } else {
            TVXVector2 v{};
            TVXMeshSourceGetValueAtIndexAsVector2(source, &v, i);
            out.insert(out.end(), {v.x, v.y});
        }
    }
    return out;
}

namespace {
// The notification's object is a number holding the address, not the dying element. Anything that
// can't be read as a number is ignored.
void recordDeath(RfNotificationCenterRef, void* observer, const std::string&, RfTypeRef object, const KsDictionary*) {
    int64_t address = 0;
    if (RfNumberGetValue(object, kRfNumberSInt64Type, &address))
        static_cast<LocalDeaths*>(observer)->addresses.push_back(reinterpret_cast<const void*>(intptr_t(address)));
}
}  // namespace

LocalDeaths::LocalDeaths(const char* name) : name_(name) {
    // Registers this object's own address, so it must stay in place until the destructor removes
    // it with the same center, name and null object.
    RfNotificationCenterAddObserver(RfNotificationCenterGetLocalCenter(), this, recordDeath, name_.c_str(), nullptr,
                                    RfNotificationSuspensionBehaviorDeliverImmediately);
}

LocalDeaths::~LocalDeaths() {
    RfNotificationCenterRemoveObserver(RfNotificationCenterGetLocalCenter(), this, name_.c_str(), nullptr);
}

// The root is added first, then the library is filled with what the root needs, and only then is
// the form taken. Passing through binary data means callers get what a reader of stored bytes
// would see.
KsValue writeDocument(RfTypeRef root, const KsDictionary* options) {
    Ref<TVXLibrary> library = TVXLibraryCreate();
    TVXLibraryAddEntry(library.get(), root);
    TVXFillLibraryForSerialization(root, library.get(), options);
    KsValue form = TVXCopyPropertyList(library.get(), library.get(), options, nullptr);
    std::optional<KsBytes> bytes =
        KsPropertyListSerialization::dataWithPropertyList(form, KsPropertyListFormat::Binary);
    // Reports without leaving the function, which returns a value; the empty result below ends it.
    EXPECT_TRUE(bytes) << "the document is no property list";
    if (!bytes) return {};
    std::optional<KsValue> read = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(bytes->data(), bytes->size()), KsPropertyListMutability::Immutable);
    return read ? *read : KsValue();
}

// Loads in two steps, first the library's contents and then the finalizing pass over the same
// document. A failure in either returns null, and the error pointer is handed to both.
Ref<TVXLibrary> readDocument(const KsValue& document, Ref<KsError>* error, const KsDictionary* options) {
    Ref<TVXLibrary> library = TVXLibraryCreate();
    if (!TVXInitWithPropertyList(library.get(), &document, options, error)) return nullptr;
    if (!TVXFinalizeDeserialization(library.get(), library.get(), &document, error)) return nullptr;
    return library;
}

}  // namespace vxtest
