/*
 * Wraps one component of an engine geometry as a stream source and turns it into an OpenCL memory
 * object on request. The factory reads the shape once and stores it, and a later request must
 * match that shape before the mesh is looked up again. On an accelerated context the engine's
 * resident OpenGL buffer is shared and stays locked until the wrapping array lets it go. Otherwise
 * the host bytes are borrowed where they lie packed, or copied value by value. Three-component
 * data is reported as four components, so such a request ends with a conversion by the stream
 * manager.
 */
#include "streams/VXStreamProvider_Trivox.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXVRAMResource.h"
#include "platform/Rf/RfValue.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXMesh.h"
#include "streams/VXArrayBindingPrivate.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXCLContext.h"
#include "streams/VXEngineBufferPrivate.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

namespace {

// The key comes from the geometry's address alone. The component option is not passed here, so it
// has no part in the key. When the source is not a geometry, the caller's key is left untouched.
bool isCompatibleWithSource(const KsValue& source, VXMD5* key) {
    auto* geometry = source.getIfObject<TVXGeometry>();
    if (geometry && key) *key = VXMD5WithPointer(geometry);
    return geometry != nullptr;
}

Ref<VXStreamProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    auto* geometry = source.getIfObject<TVXGeometry>();
    return geometry ? VXStreamProvider_Trivox::makeWithGeometry(geometry, options) : nullptr;
}

// The order follows the fields of the class record: first the compatibility test, then the
// factory. `staticClass` attaches the record to the class as an extension.
const VXStreamProviderClassRecord kRecord{&isCompatibleWithSource, &createProviderWithSource};

// Null when the geometry, its mesh or element 0 is missing, so callers test one result. Indices
// are taken from element 0 alone, even if the mesh has more elements.
TVXMeshElement* firstElement(TVXGeometry* geometry) {
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    return mesh ? VXTVX_MeshGetElementAtIndex(mesh, 0) : nullptr;
}

// Finds the source behind a component number. The semantic is checked against the semantic count
// before it is used to query the mesh, so a number without a semantic gives null. Input set 0 is
// used where a semantic has several sets.
TVXMeshSource* sourceOf(TVXGeometry* geometry, int32_t component) {
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    const uint32_t semantic = TVXSemanticFromComponentType(component);
    if (!mesh || semantic >= kTVXMeshSourceSemanticCount || !VXTVX_MeshContainsSourcesWithSemantic(mesh, semantic))
        return nullptr;
    return VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, semantic, 0);
}

// The array type of a source's components: float and double as they are, unsigned bytes (the
// engine's narrowed colours) as unsigned 8-bit values; none for any other.
int32_t componentArrayType(TVXMeshSource* source) {
    // The accessor is asked first because its byte type decides the answer before the source's own
    // value type is consulted.
    TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
    if (accessor && accessor->componentType == kTVXBaseTypeUInt8) return kVXArrayTypeUInt8;
    return VXArrayTypeFromRfNumberType(VXTVX_MeshSourceGetComponentsValueType(source));
}

// The engine data a host array borrows stays alive as long as the array.
void releaseEngineData(void*, void* info) {
    // `info` carries the reference taken just before the array was made; this gives it back.
    if (info) static_cast<KsObject*>(info)->release();
}

// What a shared buffer needs for its release: the engine context that holds the lock, the locked
// resource and the OpenGL context to work in. The references keep all three alive until
// `unlockResident` has run.
struct ResidentRecord {
    Ref<TVXEngineContext> context;
    Ref<KsObject> resource;
    // Current while the engine lets the buffer go.
    Ref<VXZGLContext> glContext;
};

// Release callback of the arrays made by `engineComponentBuffer`; it also undoes the lock when
// such an array could not be made. It consumes the record, so it must run once per record.
void unlockResident(void*, void* info) {
    auto* record = static_cast<ResidentRecord*>(info);
    {
        // The inner block ends the context lock before the record is deleted, because the record
        // may hold the last reference to that context.
        detail::GLContextLock lock(record->glContext.get());
        VXTVX_EngineContextUnlockResidentResource(record->context.get(), record->resource.get());
    }
    delete record;
}

// The component's bytes as the engine keeps them, when they lie packed in order inside the data;
// null for interleaved or short data, which is read value by value instead.
const uint8_t* packedBytes(TVXMeshSource* source, RfTypeRef data, size_t needed) {
    TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
    if (!accessor || !data || TVXSourceAccessorGetOffset(accessor) != 0) return nullptr;
    const uint64_t stride = TVXSourceAccessorGetStride(accessor);
    // Bytes per value, with a count of 0 treated as 1 to avoid dividing by zero. 100 values of
    // three floats need 1200 bytes, so one value takes 12. A stride of 12 or 0 passes as packed,
    // while 24 means other data lies between the values.
    const uint64_t value = needed / std::max<int64_t>(1, VXTVX_MeshSourceGetCount(source));
    if (stride != 0 && stride != value) return nullptr;
    // Rejected here, short data never reaches the caller as a pointer that would be read past its
    // end.
    if (uint64_t(RfDataGetLength(data)) < needed) return nullptr;
    return RfDataGetBytePtr(data);
}
}  // namespace

// The class is defined on the first call and kept in a function-local static, so later calls
// return the same record. Asking for the parent's class here makes sure it is defined first.
KsClass* VXStreamProvider_Trivox::staticClass() {
    static KsClass* record = KsClass::define("VXStreamProvider_Trivox", VXStreamProvider::staticClass(), nullptr, 0,
                                             {KsClass::extensionEntry(&kRecord)});
    return record;
}
KS_REGISTER_CLASS(VXStreamProvider_Trivox)

VXStreamProvider_Trivox::VXStreamProvider_Trivox() = default;
VXStreamProvider_Trivox::~VXStreamProvider_Trivox() = default;

// Reads count, component size and type from the geometry at this moment. Any missing part gives
// null, so a finished provider has a nonzero type and element size.
Ref<VXStreamProvider_Trivox> VXStreamProvider_Trivox::makeWithGeometry(TVXGeometry* geometry,
                                                                       const KsDictionary* options) {
    if (!geometry) return nullptr;
    // Without options or without a "type" entry the component is 0.
    const int32_t component = options ? int32_t(uint32_t(options->findInt("type").value_or(0))) : 0;
    Ref<VXStreamProvider_Trivox> made = Ref<VXStreamProvider_Trivox>::adopt(new VXStreamProvider_Trivox());
    made->meshComponent_ = component;
    if (component == VXMeshComponentIndices) {
        TVXMeshElement* element = firstElement(geometry);
        uint32_t width = 0;
        // `width` is filled with the bytes per index and stays 0 if there is no element, which
        // leaves the type at 0 and ends in null.
        RfTypeRef data = element ? VXTVX_MeshElementGetIndexes(element, &width) : nullptr;
        const int32_t type = width ? InferVXArrayTypeFromByteSize(int32_t(width)) : 0;
        if (!data || type == 0) return nullptr;
        made->type_ = type;
        // The count is derived from the data's length: 600 bytes of 2-byte indices give 300
        // elements of one component.
        made->count_ = uint64_t(RfDataGetLength(data)) / width;
        made->elementSize_ = 1;
    } else {
        TVXMeshSource* source = sourceOf(geometry, component);
        if (!source) return nullptr;
        // The true component count is stored, so 3 stays 3 here. The rounding up to 4 happens only
        // in the `elementSize` getter.
        made->elementSize_ = uint64_t(VXTVX_MeshSourceGetComponentsCountPerValue(source));
        made->count_ = uint64_t(VXTVX_MeshSourceGetCount(source));
        made->type_ = componentArrayType(source);
        if (made->elementSize_ == 0 || made->type_ == 0) return nullptr;
    }
    // The geometry itself is held, not the mesh source or element, which are looked up again for
    // each memory object.
    made->provider_ = Ref<TVXGeometry>(geometry);
    return made;
}

std::optional<std::string> VXStreamProvider_Trivox::sourceRepresentationType() const { return "VXKMV_Mesh"; }

KsValue VXStreamProvider_Trivox::sourceRepresentation() const { return KsValue(Ref<KsObject>(provider_)); }

Ref<VXArrayMemObject> VXStreamProvider_Trivox::createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count,
                                                                              uint32_t elementSize, int32_t type,
                                                                              const KsDictionary*) {
    // The size is compared with the reported one: three-component data must be asked for as 4, and
    // asking for 3 gives null.
    if (!manager || count != count_ || elementSize != this->elementSize() || type != type_) return nullptr;
    VXCLContext* cl = manager->openCLContext();
    if (!cl) return nullptr;
    // Engine buffers are shared with OpenCL on accelerated contexts only: they need the engine
    // context of the calling thread's OpenGL context. Host copies need neither.
    VXZGLContext* root = manager->openGLContext();
    VXZGLContext* minimal = cl->isAccelerated() && root ? root->minimalSharedContextForCurrentThread() : nullptr;
    auto* engine = minimal ? dynamic_cast<TVXEngineContext*>(minimal->VXKMV_Context()) : nullptr;
    // An accelerated context without an engine context ends here; there is no fallback to host
    // data.
    if (cl->isAccelerated() && !engine) return nullptr;
    // The optional lets the guard exist only when there is a minimal context, yet last until the
    // function returns, so it also covers the conversion at the end.
    std::optional<detail::VirtualScreenGuard> screen;
    if (minimal) screen.emplace(manager, minimal);

    const bool indices = meshComponent_ == VXMeshComponentIndices;
    TVXMeshElement* element = indices ? firstElement(provider_.get()) : nullptr;
    TVXMeshSource* source = indices ? nullptr : sourceOf(provider_.get(), meshComponent_);
    if (!element && !source) return nullptr;
    // Uses the stored component count, since that is how the data lies in memory: 100 three-float
    // values are 1200 bytes, not the 1600 of the reported shape.
    const size_t bytes = size_t(count_ * elementSize_ * VXArrayTypeSize(type_));

    Ref<VXArray> array;
    if (cl->isAccelerated()) {
        array = detail::engineComponentBuffer(engine, root, provider_.get(), meshComponent_, GL_ARRAY_BUFFER,
                                              size_t(count_), uint32_t(elementSize_), type_);
    } else {
        uint32_t width = 0;
        RfTypeRef data = indices ? VXTVX_MeshElementGetIndexes(element, &width) : VXTVX_MeshSourceGetData(source);
        const uint8_t* packed =
            indices ? (data && uint64_t(RfDataGetLength(data)) >= bytes ? RfDataGetBytePtr(data) : nullptr)
                    : packedBytes(source, data, bytes);
        if (packed) {
            // The array only borrows the bytes, so the data object is retained for it and released
            // through the callback. If no array is made, the reference is dropped by hand.
            auto* held = const_cast<KsObject*>(static_cast<const KsObject*>(data));
            held->retain();
            array = VXArray::makeWithBaseAddress(const_cast<uint8_t*>(packed), &releaseEngineData, held, size_t(count_),
                                                 uint32_t(elementSize_), type_);
            if (!array) held->release();
        } else if (source) {
            // Interleaved values: a packed copy, read value by value.
            array = VXArray::make(size_t(count_), uint32_t(elementSize_), type_);
            if (array) {
                for (uint64_t i = 0; i < count_; ++i) {
                    TVXVector4 v;
                    TVXMeshSourceGetValueAtIndexAsVector4(source, &v, int64_t(i));
                    const double values[4] = {v.x, v.y, v.z, v.w};
                    // The vector holds four values, so no more than four components are read from
                    // it.
                    for (uint64_t c = 0; c < elementSize_ && c < 4; ++c) {
                        const uint64_t at = i * elementSize_ + c;
                        // Floats and doubles are stored without a range check. Byte values are
                        // clamped before the cast, so 300 becomes 255 and -2 becomes 0.
                        if (type_ == kVXArrayTypeFloat)
                            array->data<float>()[at] = float(values[c]);
                        else if (type_ == kVXArrayTypeDouble)
                            array->data<double>()[at] = values[c];
                        else
                            array->data<uint8_t>()[at] = uint8_t(std::clamp(values[c], 0.0, 255.0));
                    }
                }
            }
        }
    }
    if (!array) return nullptr;
    Ref<VXArrayMemObject> memory = VXArrayMemObject::makeWithArray(cl, array.get(), nullptr);
    // The memory object has the stored size, so data of 1, 2 or 4 components is returned directly.
    // With 3 stored and 4 asked, it becomes the source of a temporary stream whose provider is
    // handed to the manager.
    if (!memory || memory->elementSize() == elementSize) return memory;
    // Three components asked as four: the stream manager converts.
    Ref<VXStream> stream = manager->createStreamWithSource(KsValue(Ref<KsObject>(memory)), nullptr);
    return stream && stream->provider()
               ? manager->createArrayMemObjectFromProvider(stream->provider(), count, elementSize, type, nullptr)
               : nullptr;
}

// Finds the engine's resident buffer for the component, checks its size and wraps it without
// copying. The engine's lock on the resource passes to the returned array and ends in
// `unlockResident`.
Ref<VXArrayBufferObject> detail::engineComponentBuffer(TVXEngineContext* engine, VXZGLContext* context,
                                                       TVXGeometry* geometry, int32_t component, uint32_t target,
                                                       size_t count, uint32_t elementSize, int32_t type) {
    if (!engine || !context || !geometry) return nullptr;
    detail::GLContextLock lock(context);
    TVXBufferObject* resident = nullptr;
    if (component == VXMeshComponentIndices) {
        if (TVXMeshElement* element = firstElement(geometry))
            resident = TVXEngineContextGetResidentMeshElement(engine, element);
    } else if (TVXMeshSource* source = sourceOf(geometry, component)) {
        resident = VXTVX_EngineContextGetResidentMeshSource(engine, source);
    }
    if (!resident) return nullptr;
    const auto name = GLuint(VXTVX_VRAMResourceGetID(resident));
    GLint size = 0, previous = 0;
    // The current binding is saved and restored around the size query, so the caller's OpenGL
    // state is unchanged. The query goes to the binding point that belongs to `target`.
    glGetIntegerv(target == GL_ELEMENT_ARRAY_BUFFER ? GL_ELEMENT_ARRAY_BUFFER_BINDING : GL_ARRAY_BUFFER_BINDING,
                  &previous);
    glBindBuffer(target, name);
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    glBindBuffer(target, GLuint(previous));
    // A buffer smaller than the asked shape is refused before anything is locked, so this return
    // has nothing to undo.
    if (uint64_t(size) < uint64_t(count) * elementSize * uint64_t(VXArrayTypeSize(type))) return nullptr;
    // Locked before wrapping, so that the resource is already held when the array starts to use
    // its buffer name.
    VXTVX_EngineContextLockResidentResource(engine, resident);
    auto* record =
        new ResidentRecord{Ref<TVXEngineContext>(engine), Ref<KsObject>(resident), Ref<VXZGLContext>(context)};
    Ref<VXArrayBufferObject> buffer = VXArrayBufferObject::makeWithVertexBufferObject(
        name, &unlockResident, record, context, target, count, elementSize, type);
    // Without an array nobody would call the callback, so the lock and the record are released
    // here.
    if (!buffer) unlockResident(nullptr, record);
    return buffer;
}
