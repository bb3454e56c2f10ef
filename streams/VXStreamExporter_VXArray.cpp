/*
 * Turns a provider's data into a plain host array, an OpenGL buffer object or an OpenGL 3-D
 * texture. A request tries the cheapest answer first: the provider's own source, then a buffer the
 * engine already holds, then data brought to host memory and copied to OpenGL where the type needs
 * it. The owning stream manager supplies the OpenGL context and the OpenCL memory objects, so the
 * class keeps no state of its own between requests. A step that cannot be done gives null.
 */
#include "streams/VXStreamExporter_VXArray.h"

#include <algorithm>
#include <cstring>

#include "graph/GFList.h"
#include "platform/Ks/core/KsException.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXMesh.h"
#include "runtime/VXStructure.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXArrayTexture3D.h"
#include "streams/VXEngineBufferPrivate.h"
#include "streams/VXMemObject.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_Trivox.h"

KS_DEFINE_CLASS(VXStreamExporter_VXArray, VXStreamExporter, ksFactory<VXStreamExporter_VXArray>())
KS_REGISTER_CLASS(VXStreamExporter_VXArray)

namespace {

// Missing options and a missing key both read as 0. The number is cut to 32 bits before it is
// widened, as createImage3DMemObjectFromProvider does with the same keys, so both see the same
// dimensions.
uint64_t unsignedOption(const KsDictionary* options, std::string_view key) {
    return options ? uint32_t(options->findInt(key).value_or(0)) : 0;
}

}  // namespace

VXStreamExporter_VXArray::VXStreamExporter_VXArray() = default;
VXStreamExporter_VXArray::~VXStreamExporter_VXArray() = default;

std::vector<std::string> VXStreamExporter_VXArray::supportedRepresentationTypes() const {
    return {VXStreamRepresentationTypeArray, VXStreamRepresentationTypeArrayBufferObject,
            VXStreamRepresentationTypeArrayTexture3D};
}

Ref<KsObject> VXStreamExporter_VXArray::createRepresentationOfType(const std::string& type, VXStreamProvider* provider,
                                                                   uint64_t count, uint32_t elementSize,
                                                                   int32_t elementType, const KsDictionary* options) {
    auto* manager = dynamic_cast<VXStreamManager*>(streamManager());
    if (!provider || !manager) return nullptr;
    const std::optional<std::string> sourceType = provider->sourceRepresentationType();
    // The source itself is the answer when type, count, element size and element type all agree. A
    // source value that is not an object falls through to the conversions.
    if (sourceType == type && provider->count() == count && provider->elementSize() == elementSize &&
        provider->type() == elementType)
        if (KsObject* source = provider->sourceRepresentation().getIfObject()) return Ref<KsObject>(source);

    // A 3-D engine geometry's component as a buffer object: the engine's own OpenGL buffer, when it
    // holds the elements asked for (three-component data asked as four goes through host memory).
    if (sourceType == std::string("VXKMV_Mesh") && type == VXStreamRepresentationTypeArrayBufferObject &&
        provider->count() == count && provider->elementSize() == elementSize)
        if (auto* engineProvider = dynamic_cast<VXStreamProvider_Trivox*>(provider)) {
            VXZGLContext* minimal = manager->openGLContext()->minimalSharedContextForCurrentThread();
            if (!minimal) return nullptr;
            detail::VirtualScreenGuard screen(manager, minimal);
            auto* engine = dynamic_cast<TVXEngineContext*>(minimal->VXKMV_Context());
            const bool indices = engineProvider->meshComponent() == VXMeshComponentIndices;
            // Index data goes to the element-array target, the other components to the array
            // target. A null buffer is no failure: control goes on to the host-memory path.
            if (Ref<VXArrayBufferObject> buffer = detail::engineComponentBuffer(
                    engine, minimal, engineProvider->geometry(), engineProvider->meshComponent(),
                    indices ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER, size_t(count), elementSize, elementType))
                return buffer;
        }

    // The data in host memory.
    Ref<VXArray> host;
    // A member list needs no OpenCL. Its members become a structure that is read as an array;
    // taking the smaller of the two counts keeps the read inside a list that has fewer members
    // than asked for.
    if (sourceType == std::string(VXStreamRepresentationTypeList) && provider->count() == count &&
        provider->elementSize() == elementSize) {
        auto* list = provider->sourceRepresentation().getIfObject<GFList>();
        if (!list) return nullptr;
        size_t n = std::min<size_t>(size_t(count), list->count());
        Ref<VXStructure> structure = VXStructure::makeWithMembers(list->_values(), list->_keys(), n);
        host = structure ? structure->arrayRepresentationOfType(elementType) : nullptr;
    } else {
        // The caller's options are copied before hints are added. Caching mode -1 makes the
        // manager leave this intermediate memory object out of its device cache.
        KsDictionary through = options ? *options : KsDictionary();
        through.set("streamManager.hint.cachingMode", KsValue(int64_t(-1)));
        // With OpenGL backing, the array behind the memory object may already be the wanted buffer
        // or texture, which the checks further down return without a copy. Asking while
        // attachments are off would raise in the manager, hence the test.
        if (manager->_useOpenGLAttachments() && type != VXStreamRepresentationTypeArray)
            through.set("streamManager.attachToOpenGL", KsValue(true));
        if (type == VXStreamRepresentationTypeArrayTexture3D && manager->_useOpenGLAttachments()) {
            if (Ref<VXImage3DMemObject> image = manager->createImage3DMemObjectFromProvider(provider, &through))
                host = image->array();
        } else if (Ref<VXArrayMemObject> memory =
                       manager->createArrayMemObjectFromProvider(provider, count, elementSize, elementType, &through)) {
            host = memory->array();
        }
    }
    if (!host) return nullptr;

    if (type == VXStreamRepresentationTypeArrayBufferObject) {
        uint32_t target = options ? uint32_t(options->findInt("streamRepresentation.target").value_or(0)) : 0;
        if (target == 0) target = GL_ARRAY_BUFFER;
        // Reuse needs the same target as well as the same shape, so a buffer made for vertices is
        // not handed out for indices.
        if (auto* buffer = dynamic_cast<VXArrayBufferObject*>(host.get());
            buffer && buffer->count() == count && buffer->elementSize() == elementSize &&
            buffer->type() == elementType && buffer->target() == target)
            return host;
        VXZGLContext* minimal = manager->openGLContext()->minimalSharedContextForCurrentThread();
        if (!minimal) return nullptr;
        detail::VirtualScreenGuard screen(manager, minimal);
        Ref<VXArrayBufferObject> buffer =
            VXArrayBufferObject::makeWithContext(minimal, target, size_t(count), elementSize, elementType);
        if (!buffer || !buffer->beginRenderBuffer()) return nullptr;
        // The host data may be shorter than the buffer: the rest stays as OpenGL made it.
        const void* bytes = host->array();
        // The smaller size bounds the copy on both sides: a buffer of 4 elements of 4 floats has
        // 64 bytes, and a host array with 3 such elements fills the first 48.
        if (bytes) std::memcpy(buffer->array(), bytes, std::min(host->byteSize(), buffer->byteSize()));
        buffer->endRenderBuffer();
        return buffer;
    }
    if (type == VXStreamRepresentationTypeArrayTexture3D) {
        const uint64_t width = unsignedOption(options, "texture3D.width");
        const uint64_t height = unsignedOption(options, "texture3D.height");
        const uint64_t depth = unsignedOption(options, "texture3D.depth");
        // A texture that came back from an attached 3-D image is returned as it is only when all
        // three dimensions match the options.
        if (auto* texture = dynamic_cast<VXArrayTexture3D*>(host.get());
            texture && texture->width() == width && texture->height() == height && texture->depth() == depth &&
            texture->elementSize() == elementSize && texture->type() == elementType)
            return host;
        VXZGLContext* minimal = manager->openGLContext()->minimalSharedContextForCurrentThread();
        if (!minimal) return nullptr;
        detail::VirtualScreenGuard screen(manager, minimal);
        try {
            return VXArrayTexture3D::makeWithArray(host.get(), minimal, width, height, depth, elementSize, elementType,
                                                   nullptr);
        } catch (const KsException&) {
            // A shape the texture cannot take.
            return nullptr;
        }
    }
    return host;
}
