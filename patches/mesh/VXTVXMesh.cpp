/*
 * Turns a runtime mesh that stands for engine geometry into a wrapper the engine can draw, with
 * the parts replaced at run time put in. VXMeshCreateTVXMeshForContext reads the mesh's dirty
 * bits: with nothing to replace it wraps the source geometry itself, otherwise it copies the
 * geometry, and uploadComponents and attachTexture put new vertex data, indices and diffuse images
 * on that copy. The wrapper holds the OpenGL buffers and textures the copy draws from. It is
 * stored on the mesh only after every step has succeeded, and later calls return it from there.
 */
#include "patches/mesh/VXTVXMesh.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXAffineTransform.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImageProvider.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/mesh/VXProvider_Kemova.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Rf/RfValue.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXGraphicsContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXMesh.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

KS_DEFINE_CLASS(VXTVXMesh, KsObject, nullptr)
KS_REGISTER_CLASS(VXTVXMesh)

namespace {

// Counts finished builds that copied a geometry; wrapping an unchanged source is not counted. It
// is one number for the whole process, hence atomic.
std::atomic<uint64_t> builds{0};
// The common profile's diffuse property.
constexpr uint32_t kDiffuseProperty = 2;

// The host copy of a replaced component and its OpenGL buffer, uploaded from that same copy.
struct Upload {
    Ref<VXArray> host;
    Ref<VXArrayBufferObject> buffer;
};

// The buffer is asked for with the array's own count, element size and type, so its contents match
// the host copy. The result is null when the stream has no provider or the manager returns
// something other than an array buffer object.
Ref<VXArrayBufferObject> bufferOf(VXArray* host, uint32_t target, VXStreamManager* manager) {
    Ref<VXStream> stream = VXStream::makeWithArray(host, nullptr);
    if (!stream || !stream->provider()) return nullptr;
    KsDictionary options{{"streamRepresentation.target", KsValue(int64_t(target))}};
    Ref<KsObject> made =
        manager->createRepresentationFromProvider(stream->provider(), VXStreamRepresentationTypeArrayBufferObject,
                                                  host->count(), host->elementSize(), host->type(), &options);
    return ksCast<VXArrayBufferObject>(made);
}

// Indices of the primitives of an element of `type` for `n` indices.
uint32_t primitiveCount(uint32_t type, size_t n) {
    // Left-over indices are dropped: 7 indices make 2 triangles, 3 lines or a strip of 5
    // triangles. The strip tests for 3 first because n is unsigned, and 1 - 2 would wrap to a huge
    // count. Any other type counts one primitive per index.
    switch (type) {
        case kTVXMeshElementTypeTriangles: return uint32_t(n / 3);
        case kTVXMeshElementTypeTriangleStrip: return n >= 3 ? uint32_t(n - 2) : 0;
        case kTVXMeshElementTypeLines: return uint32_t(n / 2);
        default: return uint32_t(n);
    }
}

// Whether every index of the element names a vertex of `vertexCount`.
bool indicesFit(TVXMeshElement* element, int64_t vertexCount) {
    uint32_t width = 0;
    RfTypeRef data = VXTVX_MeshElementGetIndexes(element, &width);
    // An element without index data has nothing to check and passes.
    if (!data || width == 0) return true;
    const uint8_t* bytes = RfDataGetBytePtr(data);
    // Whole indices only: 7 bytes at width 2 are read as 3 indices.
    const size_t n = size_t(RfDataGetLength(data)) / width;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        // The bytes carry no promise of alignment, so wider indices are copied out with memcpy
        // instead of being read through a cast pointer.
        const uint8_t* p = bytes + i * width;
        if (width == 1) {
            v = p[0];
        } else if (width == 2) {
            uint16_t s;
            std::memcpy(&s, p, 2);
            v = s;
        } else if (width == 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            v = w;
        } else {
            // An index of any other width cannot be read here, so the element counts as not
            // fitting.
            return false;
        }
        // With 4 vertices index 3 passes and 4 fails; with no vertices any index fails.
        if (int64_t(v) >= vertexCount) return false;
    }
    return true;
}

// The array with `components` numbers per element: the leading ones of each element of `array`,
// then zeros where it has fewer, except a fourth (alpha) of 1.
Ref<VXArray> VXMeshArrayWithComponents(VXArray* array, uint32_t components) {
    // An array that already has the right width comes back as the same object, not as a copy,
    // whatever its number type.
    if (array->elementSize() == components) return Ref<VXArray>(array);
    Ref<VXArray> made = VXArray::make(array->count(), components, array->type());
    if (!made) return nullptr;
    const uint32_t from = array->elementSize();
    // Narrowing (1, 2, 3, 0) from 4 to 3 gives (1, 2, 3); widening (5, 6) from 2 to 4 gives (5, 6,
    // 0, 1).
    const auto repack = [&](auto* out, const auto* in) {
        for (uint64_t i = 0; i < array->count(); ++i)
            for (uint32_t k = 0; k < components; ++k)
                out[i * components + k] = k < from ? in[i * from + k] : (k == 3 ? 1 : 0);
    };
    // Only floats and doubles can be repacked. Any other type that needs a new width answers null,
    // which makes uploadComponents fail.
    if (array->type() == kVXArrayTypeDouble)
        repack(made->data<double>(), array->data<double>());
    else if (array->type() == kVXArrayTypeFloat)
        repack(made->data<float>(), array->data<float>());
    else
        return nullptr;
    return made;
}

// The replaced components as sources and an element of a copy of the engine mesh, each over an
// OpenGL buffer uploaded once from its host copy; false when one cannot be made or the indices
// name a vertex the mesh lacks.
bool uploadComponents(VXMesh* mesh, TVXGeometry* copy, VXTVXMesh* wrapper, VXStreamManager* manager,
                      TVXEngineContext* engine) {
    // The mesh is copied as well as the geometry, so removing and adding sources below does not
    // touch the mesh of the source geometry.
    Ref<TVXMesh> engineMesh = VXTVX_MeshCreateCopy(VXTVX_GeometryGetMesh(copy));
    if (!engineMesh) return false;
    VXTVX_GeometrySetMesh(copy, engineMesh.get());
    // Vertices first: replaced indices are checked against the vertex count of the copy.
    for (int32_t c : {VXMeshComponentVertices, VXMeshComponentColors, VXMeshComponentNormals, VXMeshComponentTexCoords,
                      VXMeshComponentIndices}) {
        // The component number is also its bit in the dirty bits. Components whose bit is clear
        // keep what came with the engine mesh's copy.
        if (!((mesh->dirtyBits() >> c) & 1)) continue;
        auto* stream = mesh->component(size_t(c)).getIfObject<VXStream>();
        if (c == VXMeshComponentIndices) {
            TVXMeshSource* vertices = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh.get(), 0, 0);
            const int64_t vertexCount = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
            std::vector<uint32_t> indices;
            if (!stream || !VXMeshReadIndices(stream, manager, uint64_t(vertexCount), &indices)) return false;
            TVXMeshElement* old = VXTVX_MeshGetElementAtIndex(engineMesh.get(), 0);
            // A copy of the old element keeps its primitive type, so the new indices are read the
            // way the old ones were. Only a mesh without an element gets triangles. Just the first
            // element is replaced.
            Ref<TVXMeshElement> element = old ? VXTVX_MeshElementCreateCopy(old) : VXTVX_MeshElementCreate();
            if (!old) TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
            Ref<RfData> data = RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(indices.data()),
                                            RfIndex(indices.size() * sizeof(uint32_t)));
            // Indices are stored four bytes wide whatever width the old element used, matching the
            // uint32_t vector and the host array below.
            VXTVX_MeshElementSetIndexes(element.get(), data.get(), 4);
            // The count depends on the type, so the type has to be settled first: 6 indices are 2
            // triangles but 4 in a strip.
            TVXMeshElementSetCount(element.get(), primitiveCount(TVXMeshElementGetType(element.get()), indices.size()));
            Ref<VXArray> host = VXArray::make(indices.size(), 1, kVXArrayTypeUInt32);
            if (!host) return false;
            std::copy(indices.begin(), indices.end(), host->data<uint32_t>());
            Ref<VXArrayBufferObject> buffer = bufferOf(host.get(), GL_ELEMENT_ARRAY_BUFFER, manager);
            if (!buffer) return false;
            Ref<TVXBufferObject> record =
                VXTVX_BufferObjectCreate(buffer->vertexBuffer(), kTVXBufferObjectTargetIndexes, false);
            VXTVX_EngineContextAttachVRAMResourceToMeshElement(engine, element.get(), record.get());
            if (old)
                VXTVX_MeshReplaceElementAtIndex(engineMesh.get(), element.get(), 0);
            else
                TVXMeshAppendElement(engineMesh.get(), element.get());
            // The engine's record is made from the value of vertexBuffer() alone, so the wrapper
            // is what keeps the buffer object alive while the element draws from it.
            wrapper->addReference(buffer);
            continue;
        }
        const uint32_t semantic = TVXSemanticFromComponentType(c);
        // The replaced data in the number type of the engine's own source, else float; colours
        // the engine keeps as unsigned bytes are replaced by floats.
        TVXMeshSource* old = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh.get(), semantic, 0);
        TVXSourceAccessor* oldAccessor = old ? TVXMeshSourceGetAccessor(old) : nullptr;
        const int32_t type = old && !(oldAccessor && oldAccessor->componentType == kTVXBaseTypeUInt8)
                                 ? VXArrayTypeFromRfNumberType(VXTVX_MeshSourceGetComponentsValueType(old))
                                 : int32_t(kVXArrayTypeFloat);
        // A source whose number type has no array type raises here instead of returning false. The
        // exception passes through the caller before anything is stored on the mesh.
        if (type == 0)
            GFThrowException(mesh, "createTVXMeshForContext:options:", KsInternalInconsistencyException,
                             "Inconsistent state");
        Ref<VXArray> host = stream ? VXMeshHostArray(stream, type, manager) : nullptr;
        // A missing stream, a failed conversion and an empty array all fail the whole build; no
        // half-replaced mesh is handed out.
        if (!host || host->count() == 0) return false;
        // Streams hold their elements four wide with trailing zeros; the engine draws a source with
        // as many components as the one it replaces (three for positions and normals, whose w of 0
        // would put every vertex at infinity).
        const int64_t oldComponents = oldAccessor ? TVXSourceAccessorGetComponentsCountPerValue(oldAccessor) : 0;
        // A four-wide stream replacing a three-wide source becomes three wide. With no old source,
        // positions and normals are cut to at most 3 and other components keep the stream's width.
        // An old width outside 1 to 4 is treated as if there were none.
        const uint32_t components = oldComponents > 0 && oldComponents <= 4 ? uint32_t(oldComponents)
                                    : c == VXMeshComponentVertices || c == VXMeshComponentNormals
                                        ? std::min<uint32_t>(host->elementSize(), 3)
                                        : host->elementSize();
        // This has to precede the engine's data and the OpenGL buffer, as both take their layout
        // from the repacked array.
        host = VXMeshArrayWithComponents(host.get(), components);
        if (!host) return false;
        Ref<RfData> data = RfDataCreate(nullptr, static_cast<const uint8_t*>(host->array()), RfIndex(host->byteSize()));
        Ref<TVXMeshSource> made =
            VXTVX_MeshSourceCreate(data.get(), semantic, int64_t(host->count()), int64_t(host->elementSize()),
                                   RfNumberType(RfNumberTypeFromVXArrayType(type)));
        if (!made) return false;
        Ref<VXArrayBufferObject> buffer = bufferOf(host.get(), GL_ARRAY_BUFFER, manager);
        if (!buffer) return false;
        // The old source goes before the new one is added, so that a lookup by semantic and input
        // set 0 finds the replacement. This matters at once for vertices, whose count is looked up
        // again for the indices.
        if (old) VXTVX_MeshRemoveSource(engineMesh.get(), old);
        Ref<TVXBufferObject> record =
            VXTVX_BufferObjectCreate(buffer->vertexBuffer(), kTVXBufferObjectTargetVertices, false);
        VXTVX_EngineContextAttachVRAMResourceToMeshSource(engine, made.get(), record.get());
        VXTVX_MeshAddSource(engineMesh.get(), made.get());
        wrapper->addReference(buffer);
    }
    // Replaced vertices or indices must still fit together: an index past the vertices would read
    // outside the vertex buffer.
    TVXMeshSource* vertices = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh.get(), 0, 0);
    const int64_t vertexCount = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
    // All elements are checked, including those whose indices were not replaced: if new vertices
    // cut the count from 100 to 50, an old index of 60 in a second element fails the build.
    for (int64_t i = 0; i < TVXMeshGetElementsCount(engineMesh.get()); ++i)
        if (!indicesFit(VXTVX_MeshGetElementAtIndex(engineMesh.get(), i), vertexCount)) return false;
    // The copy's bounds were worked out from the old positions and may no longer enclose the new
    // ones.
    TVXMeshResetBoundingVolumes(engineMesh.get());
    return true;
}

// Texture t of the mesh as the diffuse image of a copy of material t: an engine image directly,
// any other image through a texture buffer of the image pipeline that the wrapper keeps.
bool attachTexture(VXMesh* mesh, size_t t, TVXGeometry* copy, VXTVXMesh* wrapper, VXGraphicsContext* graphics,
                   TVXEngineContext* engine) {
    Ref<TVXMaterial> material = VXTVX_MaterialCreateCopy(VXTVX_GeometryGetMaterialAtIndex(copy, int64_t(t)));
    if (!material) return false;
    // The material is copied and swapped in before the image is looked at, so that the image set
    // below lands on the copy's material and not on the one the source geometry uses.
    VXTVX_GeometryReplaceMaterialAtIndex(copy, material.get(), int64_t(t));
    auto* image = ksCast<VXImage>(mesh->texture(t));
    // A texture slot that holds no image is not a failure: the copied material stays as it is.
    if (!image) return true;
    // An untransformed engine image needs no texture buffer, so nothing is added to the wrapper on
    // this path.
    if (TVXImage* engineImage = VXImageTVXImageRepresentation(image)) {
        VXTVX_MaterialSetImage(material.get(), kDiffuseProperty, engineImage);
        return true;
    }
    TVXEffect* effect = TVXMaterialGetEffect(material.get());
    TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr;
    auto* sampler = profile ? dynamic_cast<TVXTextureSampler*>(const_cast<KsObject*>(static_cast<const KsObject*>(
                                  TVXEffectCommonProfileGetTextureSampler(profile, kDiffuseProperty))))
                            : nullptr;
    auto* current = profile ? dynamic_cast<TVXImage*>(const_cast<KsObject*>(static_cast<const KsObject*>(
                                  TVXEffectCommonProfileGetImage(profile, kDiffuseProperty))))
                            : nullptr;
    // The texture buffer holds one level: a sampler of the file's that asks for mipmaps would leave
    // the texture incomplete, which draws as no texture at all. The copy samples it without them.
    if (profile && sampler && TVXTextureSamplerUseMipmaps(sampler)) {
        Ref<TVXTextureSampler> single = TVXTextureSamplerCreateWithOptions(
            TVXTextureSamplerGetMinFilter(sampler), TVXTextureSamplerGetMagFilter(sampler), 0,
            TVXTextureSamplerGetWrapModeS(sampler), TVXTextureSamplerGetWrapModeT(sampler),
            TVXTextureSamplerGetWrapModeP(sampler));
        TVXEffectCommonProfileSetTextureSampler(profile, kDiffuseProperty, single.get());
        sampler = single.get();
    }
    // The sampler decides which texture target the engine will bind, so the target is inferred
    // from it; without a sampler it is plain 2-D.
    const uint32_t target = sampler ? VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSampler(
                                          engine->rendererContext, 1, sampler)
                                    : GL_TEXTURE_2D;
    // Alpha follows the image being replaced, not the new one. When the material had no image,
    // alpha is kept.
    VXPixelFormat* format = !current || VXTVX_ImageHasAlpha(current) ? VXPixelFormat::pixelFormatBGRA8()
                                                                     : VXPixelFormat::pixelFormatBGRX8();
    // A non-zero number under this key asks for the image in its provider's own colour space. In
    // other cases, including an image without a provider, the graphics context's space is used.
    std::optional<KsValue> ownSpace = image->metadataForKey("disableColorMatching");
    DyColorSpace* space = ownSpace && ownSpace->isNumeric() && ownSpace->doubleValue() != 0 && image->provider()
                              ? image->provider()->colorSpace()
                              : graphics->colorSpace();
    // An image that does not live on a 2-D texture of its own is fitted into the largest 2-D
    // texture the context holds: its bounds move to the origin and shrink to that texture.
    Ref<VXImage> used(image);
    DyRect bounds = image->bounds();
    auto* openGL = ksCast<VXOpenGLContext>(graphics);
    // An image whose provider natively uses a 2-D texture skips the fitting and is asked for at
    // its full bounds.
    if (target == GL_TEXTURE_2D && openGL && openGL->openGLContext() &&
        (!image->provider() || image->provider()->nativeTextureTarget() != GL_TEXTURE_2D)) {
        DyRect fitted = bounds;
        VXOpenGLContext::_providerTransformationForImage(
            image, bounds, target, openGL->openGLContext()->maxTextureSizeForTarget(GL_TEXTURE_2D), &fitted);
        if (!DyRectEqualToRect(fitted, bounds)) {
            // The scale is fitted over original size for each axis: bounds 8192 wide fitted to
            // 4096 give a factor of 0.5.
            const VXAffineTransform fit =
                VXAffineTransform::concat(VXAffineTransform::translation(-bounds.origin.x, -bounds.origin.y),
                                          VXAffineTransform::scale(fitted.size.width / bounds.size.width,
                                                                   fitted.size.height / bounds.size.height));
            used = image->createTransformedImage(&fit);
            // The bounds must change with the image, since the texture buffer is requested in the
            // coordinates of the transformed image.
            bounds = fitted;
        }
    }
    KsDictionary options{{"imageManager.imageBuffer.relaxedPixelFormat", KsValue(true)}};
    // A missing image manager and a failed transformation both end as a null buffer, and so share
    // the log line and the failure below.
    Ref<VXImageTextureBuffer> buffer =
        graphics->imageManager() && used
            ? used->createTextureBufferForManager(graphics->imageManager(), format, target, bounds, space, &options)
            : nullptr;
    if (!buffer) {
        GFLog("%@: Failed creating texture from %@", mesh->description(), image->description());
        return false;
    }
    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    // Name, target and size are read back from the finished buffer, so the engine's texture
    // describes what was made and not what was asked for.
    VXTVX_TextureSetID(texture.get(), buffer->name(), buffer->target());
    VXTVX_TextureSetSize(texture.get(), double(buffer->pixelsWide()), double(buffer->pixelsHigh()));
    VXTVX_EngineContextAttachVRAMResourceToMaterialEffectProperty(engine, material.get(), kDiffuseProperty,
                                                                  texture.get(), sampler);
    // The engine's texture knows only the OpenGL name; the wrapper keeps the buffer that owns it
    // for as long as the geometry may be drawn.
    wrapper->addReference(buffer);
    return true;
}

}  // namespace

VXTVXMesh::VXTVXMesh() = default;
VXTVXMesh::~VXTVXMesh() {
    // The buffers go before the geometry that draws from them.
    kept_.clear();
    geometry_ = nullptr;
}

// The wrapper takes its own reference to the geometry, which is either a private copy or, for an
// unchanged mesh, the source geometry itself.
Ref<VXTVXMesh> VXTVXMesh::makeWithGeometry(TVXGeometry* geometry) {
    Ref<VXTVXMesh> mesh = Ref<VXTVXMesh>::adopt(new VXTVXMesh());
    mesh->geometry_ = Ref<TVXGeometry>(geometry);
    return mesh;
}

// Null objects and those past kMaxKeptObjects are refused. False means the wrapper does not keep
// the object alive.
bool VXTVXMesh::addReference(Ref<KsObject> object) {
    if (kept_.size() >= kMaxKeptObjects || !object) return false;
    kept_.push_back(std::move(object));
    return true;
}

std::string VXTVXMesh::description() const {
    // The fixed text takes 14 characters and a 64-bit pointer about 18, so 48 bytes leave room;
    // snprintf would cut a longer text, not overrun the buffer.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "<VXTVXMesh = %p>", static_cast<const void*>(this));
    return buffer;
}

uint64_t detail::VXTVXMeshBuildCount() { return builds.load(); }

// OpenGL has one combined model-view matrix, while the engine takes view and model apart. The
// combined one goes in as the view and the model is the identity, so the transformation is applied
// once.
void VXTVXRendererContextSetGLMatrices(TVXRendererContext* context, const double projection[16],
                                       const double modelView[16]) {
    TVXMatrix4x4 p, v, identity;
    // The 16 numbers keep their order and are only converted to the engine's float type; nothing
    // is transposed.
    for (int i = 0; i < 16; ++i) p.m[i] = TVXFloat(projection[i]), v.m[i] = TVXFloat(modelView[i]);
    TVXMatrix4x4MakeIdentity(&identity);
    TVXRendererContextSetMatrix4x4(context, kTVXMatrixProjection, &p);
    TVXRendererContextSetMatrix4x4(context, kTVXMatrixView, &v);
    TVXRendererContextSetMatrix4x4(context, kTVXMatrixModel, &identity);
    // The frustum is derived from the matrices, so this comes after they are set.
    TVXRendererContextExtractFrustum(context);
}

Ref<VXTVXMesh> VXMeshCreateTVXMeshForContext(VXMesh* mesh, VXContext* context, TVXEngineContext* engine,
                                             const KsDictionary*) {
    if (!mesh || mesh->mode() != VXMeshModeEngineGeometry || !mesh->sourceGeometry()) return nullptr;
    // A stored wrapper is returned before the context and engine are looked at, so the first
    // successful build serves later calls whichever context they pass.
    if (auto* built = ksCast<VXTVXMesh>(mesh->_engineMesh())) return Ref<VXTVXMesh>(built);
    auto* graphics = ksCast<VXGraphicsContext>(context);
    auto* manager = graphics ? ksCast<VXStreamManager>(graphics->streamManager()) : nullptr;
    TVXGeometry* source = mesh->sourceGeometry();
    // Bits 0 to 4, one for each of the five components that uploadComponents walks through.
    constexpr uint64_t kComponentBits = 0x1f;
    const bool components = (mesh->dirtyBits() & kComponentBits) != 0;
    // Textures replaced on a geometry that has no material for them change nothing.
    std::vector<size_t> textures;
    const int64_t materials = VXTVX_GeometryGetMaterialsAndBindInfoCount(source);
    // With one material and textures 0 and 3 replaced, only 0 is collected, because there is no
    // material 3 to carry the other.
    for (size_t t = 0; t < VXMesh::kTextureCount && int64_t(t) < materials; ++t)
        if ((mesh->dirtyBits() >> (t + VXMeshComponentTexture0)) & 1) textures.push_back(t);
    // Nothing to replace: the source geometry is shared, not copied, and this works even without a
    // graphics context or an engine.
    if (!components && textures.empty()) {
        Ref<VXTVXMesh> plain = VXTVXMesh::makeWithGeometry(source);
        mesh->_setEngineMesh(plain);
        return plain;
    }
    // The stream manager is needed only for vertex data and indices, so a mesh with replaced
    // textures alone can be built without one.
    if (!graphics || !engine || (components && !manager)) return nullptr;

    Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(source);
    if (!copy) return nullptr;
    Ref<VXTVXMesh> wrapper = VXTVXMesh::makeWithGeometry(copy.get());
    // A failure drops the wrapper with the copy and the buffers gathered so far, and stores
    // nothing on the mesh, so the next call starts again from a fresh copy.
    if (components && !uploadComponents(mesh, copy.get(), wrapper.get(), manager, engine)) return nullptr;
    for (size_t t : textures)
        if (!attachTexture(mesh, t, copy.get(), wrapper.get(), graphics, engine)) return nullptr;
    // Reached only when every component and texture is in place; storing the wrapper here is what
    // lets later calls take the short way out above.
    ++builds;
    mesh->_setEngineMesh(wrapper);
    return wrapper;
}
