/*
 * Draws a mesh into an OpenGL context with the fixed pipeline, along one of two paths. Engine
 * geometry goes through drawEngineMesh(), which keeps an engine context for the current platform
 * context; other meshes are drawn by execute() from client arrays or GL buffers. Both paths place
 * the mesh with placement(), which also serves the bounds test in createDodForContext(). Both tint
 * per-vertex colours through multiplyColors(), and colorsChanged() keeps that from running again
 * for the same mesh and colour. GL state changed for a draw is put back in roughly the reverse
 * order, so a new early return must not skip that part.
 */
#include "patches/mesh/VXMeshRenderer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXRendererContext.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageProvider.h"
#include "patches/mesh/VXMeshStreamMath.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/mesh/VXTVXMesh.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXGraphicsContext.h"
#include "render/VXProcessor.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXStructure.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

VX_REGISTER_PATCH_CLASS(VXMeshRenderer)

namespace {

constexpr const char* kWireframeKey = "wireframe";

// Whether a stored stream is absent or holds `size` floats per element.
bool streamFits(const KsValue& value, uint32_t size) {
    // An object that is not a stream leaves this null and fails the test below, while a value
    // without an object passes.
    auto* stream = value.getIfObject<VXStream>();
    if (!value.getIfObject()) return true;
    return stream && stream->elementSize() == size && stream->type() == kVXArrayTypeFloat;
}

// Works in both directions because the flag is set anew from the current mesh at each draw: a mesh
// whose streams no longer fit has to clear what an earlier one set.
void setRenderingUse(VXPort* port, bool on) {
    if (on)
        port->_setFlags(kVXPortFlagRenderingUse);
    else
        port->_unsetFlags(kVXPortFlagRenderingUse);
}

// One stream as a client array: in buffer mode the stream's data in a GL array buffer (made once
// per stream by the stream manager, or the stream's own buffer), else its host floats.
struct ClientArray {
    // At most one of the two is set. array() prefers the buffer, and with neither set the object
    // tests false and its size and count are 0.
    Ref<VXArray> host;
    Ref<VXArrayBufferObject> buffer;
    const VXArray* array() const { return buffer ? static_cast<const VXArray*>(buffer.get()) : host.get(); }
    explicit operator bool() const { return array() != nullptr; }
    uint32_t elementSize() const { return array() ? array()->elementSize() : 0; }
    uint64_t count() const { return array() ? array()->count() : 0; }
    void reset() { host = nullptr, buffer = nullptr; }
    // Calls `point` with the pointer OpenGL is to read from, the buffer bound around the call.
    template <class F>
    void point(F&& set) const {
        // Call point() only on an array that tests true: without a buffer, host is read unchecked.
        if (!buffer) {
            set(host->array());
            return;
        }
        // While a buffer is bound, OpenGL takes the pointer as an offset into it, so null means
        // its start. The gl...Pointer call records the binding, which is why it can be undone
        // right after. Left bound, it would turn the host pointer of the next array into an
        // offset.
        glBindBuffer(GL_ARRAY_BUFFER, buffer->vertexBuffer());
        set(nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
};

ClientArray clientArrayOf(VXStream* stream, VXStreamManager* manager, bool buffers) {
    ClientArray made;
    if (!stream) return made;
    // The manager is used here without a test, so `buffers` may be true only when there is one.
    // Streams without a provider, or with more than four numbers per element, go to the host path.
    if (buffers && stream->provider() && stream->elementSize() >= 1 && stream->elementSize() <= 4) {
        const KsDictionary target{{"streamRepresentation.target", KsValue(int64_t(GL_ARRAY_BUFFER))}};
        made.buffer = ksCast<VXArrayBufferObject>(manager->createRepresentationFromProvider(
            stream->provider(), VXStreamRepresentationTypeArrayBufferObject, stream->count(), stream->elementSize(),
            kVXArrayTypeFloat, &target));
        // The result is checked, not assumed: a representation of another type or target is
        // dropped and the host array used in its place.
        if (made.buffer && made.buffer->type() == kVXArrayTypeFloat && made.buffer->target() == GL_ARRAY_BUFFER)
            return made;
        made.buffer = nullptr;
    }
    // Reached without buffer mode and also when no usable buffer came back, so callers see one
    // kind of result either way.
    made.host = VXMeshHostArray(stream, kVXArrayTypeFloat, manager);
    return made;
}

// Colours the engine keeps as unsigned bytes (0 to 255) as floats from 0 to 1; other colours as
// they are. Null when the bytes cannot be read.
Ref<VXStream> unitColors(VXStream* colors, VXStreamManager* manager) {
    if (colors->type() != kVXArrayTypeUInt8) return Ref<VXStream>(colors);
    Ref<VXArray> bytes = VXMeshHostArray(colors, kVXArrayTypeUInt8, manager);
    Ref<VXArray> floats = bytes ? VXArray::make(bytes->count(), bytes->elementSize(), kVXArrayTypeFloat) : nullptr;
    if (!floats) return nullptr;
    // Counts single numbers, not elements: 10 colours of 4 bytes give 40. A byte of 255 becomes
    // 1.0 and 51 becomes 0.2.
    const size_t n = bytes->count() * bytes->elementSize();
    for (size_t i = 0; i < n; ++i) floats->data<float>()[i] = float(bytes->data<uint8_t>()[i]) / 255.0f;
    return VXStream::makeWithArray(floats.get(), nullptr);
}

// The target an image asks to be textured with: its "textureTarget", else its provider's native
// one, else a rectangle; and its mipmap levels.
uint32_t textureTargetOf(VXImage* image) {
    // 0 stands for "no target yet". A negative number in the metadata is raised to 0 and so falls
    // through to the provider's target.
    uint32_t target = 0;
    if (std::optional<KsValue> t = image->metadataForKey("textureTarget"); t && t->isNumeric())
        target = uint32_t(std::max<int64_t>(0, t->integerValue()));
    if (!target && image->provider()) target = image->provider()->nativeTextureTarget();
    return target ? target : uint32_t(GL_TEXTURE_RECTANGLE);
}

uint64_t textureLevelsOf(VXImage* image) {
    // Absent, non-numeric and negative level counts all give 0.
    std::optional<KsValue> l = image->metadataForKey("textureLevels");
    return l && l->isNumeric() ? uint64_t(std::max<int64_t>(0, l->integerValue())) : 0;
}

// Whether the upper 3x3 part keeps lengths, so that unit normals stay unit normals.
bool isOrthonormal(const VXMatrix& m) {
    // Compares the dot product of every pair of columns with 1 on the diagonal and 0 elsewhere. A
    // scale of 2 along x gives 4 for the first column and fails. A mirror with -1 gives 1 and
    // passes, since it keeps lengths too.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double dot =
                m.m[4 * a] * m.m[4 * b] + m.m[4 * a + 1] * m.m[4 * b + 1] + m.m[4 * a + 2] * m.m[4 * b + 2];
            if (std::fabs(dot - (a == b ? 1 : 0)) > 1e-9) return false;
        }
    return true;
}

// Only the sign matters to the callers: a negative value means the matrix mirrors and reverses the
// winding of the faces. Scales of (-1, 1, 1) give -1, while (-1, -1, 1) give 1 because two mirrors
// cancel.
double upperDeterminant(const VXMatrix& m) {
    const double* a = m.m;
    return a[0] * (a[5] * a[10] - a[9] * a[6]) - a[4] * (a[1] * a[10] - a[9] * a[2]) +
           a[8] * (a[1] * a[6] - a[5] * a[2]);
}

}  // namespace

bool VXMeshRenderer::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    // With unit sizes placement() can skip its scale, and with white no tint is applied. A new
    // patch therefore draws the mesh in its own size and colours.
    for (VXNumberPort* p : {inputWidth, inputHeight, inputDepth}) p->setDoubleValue(1);
    inputColor->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(kVXRenderStateUnchanged);
    inputZBuffer->setIndexValue(1);
    inputCulling->setIndexValue(3);
    return true;
}

// Accepts OpenGL contexts only. execute() relies on this and uses its cast context without testing
// it.
bool VXMeshRenderer::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

std::optional<KsValue> VXMeshRenderer::serializedValueForStateKey(const std::string& key) const {
    if (key == kWireframeKey) return KsValue(wireframe_);
    return VXRenderingPatch::serializedValueForStateKey(key);
}

void VXMeshRenderer::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kWireframeKey) {
        // A missing or non-numeric value keeps the current setting. Any number other than 0 turns
        // wireframe on.
        if (value && value->isNumeric()) wireframe_ = value->doubleValue() != 0;
        return;
    }
    VXRenderingPatch::setSerializedValueForStateKey(value, key);
}

// The patch's own matrix, without the mesh's transformation. The bounds test and both drawing
// paths use it, so what is tested is what is drawn.
VXMatrix VXMeshRenderer::placement() const {
    VXMatrix transform;
    VXGLMakeTransformationMatrix(&transform, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                 inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
    const double w = inputWidth->doubleValue(), h = inputHeight->doubleValue(), d = inputDepth->doubleValue();
    // Exact comparison is enough, since 1 is the default and this only saves a multiplication.
    if (w == 1 && h == 1 && d == 1) return transform;
    VXMatrix scale, placed;
    VXMatrix_SetScale(&scale, float(w), float(h), float(d));
    // The operand order matters: the scale comes first and the rotation and translation second,
    // just as execute() puts the mesh's own matrix before the placement. Swapped, the scale would
    // also stretch the translation.
    VXMatrix_MultiplyByMatrix(&scale, &transform, &placed);
    return placed;
}

// Answers and records in one step, so a second call with the same mesh and colour returns false. A
// caller whose multiplication fails has to clear lastColored_ if it wants another try.
bool VXMeshRenderer::colorsChanged(VXMesh* mesh, double red, double green, double blue, double alpha) {
    const std::array<double, 4> color = {red, green, blue, alpha};
    // Meshes are compared by address. That holds because lastColored_ keeps a reference, so the
    // address cannot pass to a new mesh in the meantime.
    if (lastColored_.get() == mesh && lastColor_ == color) return false;
    lastColored_ = Ref<VXMesh>(mesh);
    lastColor_ = color;
    return true;
}

// Runs a helper patch that multiplies every colour by the given one. A missing helper throws;
// missing ports, a failed run or an empty result give null, which callers have to handle.
Ref<VXStream> VXMeshRenderer::multiplyColors(VXContext* context, VXStream* colors, double red, double green,
                                             double blue, double alpha) {
    Ref<VXPatch> multiply = VXMeshHelperPatch(context, "colorMultiply");
    if (!multiply)
        GFThrowException(this, "execute:time:arguments:", KsInternalInconsistencyException, "Inconsistent state");
    auto* in = dynamic_cast<VXProxyPort*>(multiply->portForKey("inputColors"));
    auto* color = dynamic_cast<VXProxyPort*>(multiply->portForKey("color"));
    auto* out = dynamic_cast<VXProxyPort*>(multiply->portForKey("outputColors"));
    if (!in || !color || !out) return nullptr;
    in->setStructureValue(KsValue(Ref<KsObject>(colors)));
    color->setRGBA(red, green, blue, alpha);
    // Marks the real port behind the output proxy before the patch runs, so that its producer
    // knows the result is meant for rendering.
    if (GFPort* root = out->_rootPort()) root->_setFlags(kVXPortFlagRenderingUse);
    if (!VXProcessorRenderPatch(multiply.get())) return nullptr;
    // The result may already be a stream; any other structure is wrapped in one.
    VXStructure* result = out->structureValue();
    if (auto* stream = dynamic_cast<VXStream*>(result)) return Ref<VXStream>(stream);
    return result ? VXStream::streamWithStructure(result) : nullptr;
}

// The domain the mesh covers in the context: null without a mesh, infinite when the mesh has no
// bounding box, else the projection of the box's eight corners. execute() skips the draw on null
// but not on infinite.
Ref<VXTypeInstance> VXMeshRenderer::createDodForContext(VXContext* context) {
    VXMesh* mesh = inputMesh->meshValue();
    if (!mesh) return VXDodCreateNull();
    std::optional<VXMeshBoundingBox> box = mesh->boundingBox();
    if (!box) return VXDodCreateInfinite();
    // The box already holds the mesh's own transformation.
    double corners[8 * 3];
    // Each bit of the corner number picks the minimum or maximum on one axis, x being the lowest
    // bit. Corner 5, binary 101, takes the maximum x, the minimum y and the maximum z.
    for (int c = 0; c < 8; ++c)
        for (int axis = 0; axis < 3; ++axis) corners[c * 3 + axis] = (c >> axis) & 1 ? box->max[axis] : box->min[axis];
    return VXVisualProjectedDod(context, placement(), corners, 8);
}

// Draws engine geometry with the matrices now current in OpenGL and puts those two matrices back.
// `placed` includes the mesh's own transformation, and a null tint leaves the materials alone. The
// caller holds the GL lock and has set the render state.
bool VXMeshRenderer::drawEngineMesh(VXContext* context, VXMesh* mesh, ZGLContextObj platform, const VXMatrix& placed,
                                    const float* tint) {
    // The engine context belongs to one platform context, so it is made on first use and again
    // when the patch is drawn in another. engineGL_ is set last, once the new context is ready.
    if (!engine_ || engineGL_ != platform) {
        KsDictionary options{{"forceFixedPipeline", KsValue(true)}};
        engine_ = VXTVX_EngineContextCreateWithOptions(&options);
        if (!engine_) return false;
        VXTVX_EngineContextSetGLContext(engine_.get(), platform);
        TVXRendererContextSetRenderer(engine_->rendererContext, kTVXRendererFixedFunction);
        engineGL_ = platform;
    }
    Ref<VXTVXMesh> engineMesh = VXMeshCreateTVXMeshForContext(mesh, context, engine_.get(), nullptr);
    if (!engineMesh) {
        GFLog("%s: Invalid Mesh %s", description().c_str(), mesh->description().c_str());
        return false;
    }
    // The engine draws with the composition's matrices: its view is the current model-view, and
    // the placement moves the node that carries the geometry.
    TVXRendererContext* rc = engine_->rendererContext;
    // Read before the engine draws, both to hand them over and to restore them afterwards.
    GLdouble projection[16], modelView[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    VXTVXRendererContextSetGLMatrices(rc, projection, modelView);
    TVXMatrix4x4 node;
    // The engine has its own number type, so the matrix is converted element by element in the
    // same order.
    for (int i = 0; i < 16; ++i) node.m[i] = TVXFloat(placed.m[i]);
    // A tint other than white modulates the materials and their textures.
    if (tint) {
        VXTVX_RendererContextSetAdditionalMaterialModulationColor(rc, tint);
        VXTVX_RendererContextSetEnableTextureModulationWithColor(rc, true);
    }
    _VXTVX_OrvaneEngineRenderGeometry(engine_.get(), nullptr, engineMesh->geometry(), &node);
    if (tint) {
        // The engine context outlives this call, so the modulation goes back to white; otherwise
        // the tint would carry over to the next mesh drawn with it.
        const float white[4] = {1, 1, 1, 1};
        VXTVX_RendererContextSetAdditionalMaterialModulationColor(rc, white);
        VXTVX_RendererContextSetEnableTextureModulationWithColor(rc, false);
    }
    // Reloads both matrices in case the engine changed them and leaves GL_MODELVIEW as the current
    // mode, which the caller's pop and later matrix calls work on.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelView);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    return true;
}

bool VXMeshRenderer::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    // No platform context is a failure, whereas no mesh just means there is nothing to draw and
    // counts as success.
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    VXMesh* mesh = inputMesh->meshValue();
    if (!mesh) return true;
    // The bounds test is made only while no scissor test is on.
    if (!gl->scissorTest()) {
        // Off the visible bounds nothing is drawn; a mesh without a box has an infinite domain.
        Ref<VXTypeInstance> dod = createDodForContext(context);
        if (!dod || VXDodIsNull(dod.get())) return true;
        // Skips the mesh when its projected rectangle lies wholly outside the context's bounds. An
        // infinite domain has no useful rectangle and is not compared.
        if (!VXDodIsInfinite(dod.get()) && !DyRectIntersectsRect(VXDodGetBoundingRect(dod.get()), gl->fullBounds()))
            return true;
    }
    // Engine geometry has no arrays to fall back on, so a mesh of this mode without its source is
    // reported and the draw fails.
    if (mesh->mode() == VXMeshModeEngineGeometry && !mesh->sourceGeometry()) {
        GFLog("%s: Invalid Mesh %s", description().c_str(), mesh->description().c_str());
        return false;
    }
    auto* graphics = ksCast<VXGraphicsContext>(context);
    // May be null when the context is not a graphics context. The array path then reads from the
    // host, because `buffers` requires a manager.
    auto* manager = graphics ? ksCast<VXStreamManager>(graphics->streamManager()) : nullptr;

    if (mesh->mode() == VXMeshModeEngineGeometry) {
        // Streams of three floats can be drawn from the GPU as they come: the producers are told
        // so through the rendering flag.
        setRenderingUse(inputMesh, streamFits(mesh->component(VXMeshComponentVertices), 3) &&
                                       streamFits(mesh->component(VXMeshComponentNormals), 3));
        // From here to the end of this branch there is no early return: failures only clear
        // `drawn`, so the state saved below is restored.
        VXVisualGLLock lock(platform);
        double saved[16];
        VXVisualPushModelView(gl, saved);
        VXMatrix full = placement();
        if (const auto& own = mesh->transformation()) {
            // `full` is both an operand and the result, so its old value is copied first.
            VXMatrix meshMatrix, placed = full;
            std::memcpy(meshMatrix.m, own->data(), sizeof meshMatrix.m);
            VXMatrix_MultiplyByMatrix(&meshMatrix, &placed, &full);
        }
        // A mirroring placement and the mesh's flipCulling each reverse the front faces, and both
        // together cancel out. With a width of -1 the front face is swapped if flipCulling is
        // false and kept if it is true.
        const bool mirrored = upperDeterminant(placement()) < 0;
        const bool flipFront = mirrored != mesh->flipCulling();
        GLint savedFrontFace = GL_CCW;
        if (flipFront) {
            glGetIntegerv(GL_FRONT_FACE, &savedFrontFace);
            glFrontFace(savedFrontFace == GL_CCW ? GL_CW : GL_CCW);
        }
        // The three ports are set in this order and unset in the reverse one below.
        inputBlending->setOnOpenGLContext(context);
        inputZBuffer->setOnOpenGLContext(context);
        inputCulling->setOnOpenGLContext(context);
        double red, green, blue, alpha;
        inputColor->getRGBA(&red, &green, &blue, &alpha);
        const bool white = red == 1 && green == 1 && blue == 1 && alpha == 1;
        const float tint[4] = {float(red), float(green), float(blue), float(alpha)};
        // With colours of its own (floating point, or the engine's unsigned bytes), the mesh is
        // drawn with them multiplied; else the colour modulates its materials.
        VXMesh* drawnMesh = mesh;
        bool drawn = true;
        auto* colors = VXMeshStreamOfType(mesh, VXMeshComponentColors, manager).getIfObject<VXStream>();
        // Colours of other number types are ignored. The mesh is then treated as having none, and
        // the patch colour modulates its materials.
        if (colors && colors->type() != kVXArrayTypeFloat && colors->type() != kVXArrayTypeDouble &&
            colors->type() != kVXArrayTypeUInt8)
            colors = nullptr;
        if (colors) {
            // colorsChanged() stands first so that it runs, and records the pair, even when
            // savedMesh_ is empty.
            if (colorsChanged(mesh, red, green, blue, alpha) || !savedMesh_) {
                savedMesh_ = nullptr;
                if (white) {
                    // White would multiply to the same colours, so the mesh itself is kept as the
                    // result and no copy is made.
                    savedMesh_ = Ref<VXMesh>(mesh);
                } else if (Ref<VXStream> multiplied =
                               multiplyColors(context, unitColors(colors, manager).get(), red, green, blue, alpha)) {
                    // Makes a new mesh with the tinted colours; the input mesh stays as it was,
                    // since other patches may hold it.
                    savedMesh_ = VXMeshCreateByReplacing(mesh, {{KsValue(Ref<KsObject>(multiplied)), 1}});
                } else {
                    GFLog("Error in color multiplication");
                    // Forgets the recorded pair so that the next draw tries again. savedMesh_ is
                    // null at this point, so nothing is drawn this time, but the state is still
                    // restored.
                    lastColored_ = nullptr;
                    drawn = false;
                }
            }
            drawnMesh = savedMesh_.get();
        }
        // No tint is passed when the product is already in the drawn mesh's colours, because the
        // colour would then be applied twice.
        if (drawn && drawnMesh)
            drawn = drawEngineMesh(context, drawnMesh, platform, full, white || drawnMesh != mesh ? nullptr : tint);
        inputCulling->unsetOnOpenGLContext(context);
        inputZBuffer->unsetOnOpenGLContext(context);
        inputBlending->unsetOnOpenGLContext(context);
        if (flipFront) glFrontFace(savedFrontFace);
        VXVisualPopModelView(gl, saved);
        return drawn && VXPatchCheckForGLError(this);
    }

    // Volumes are flagged for vertices of four floats, unlike engine geometry, which asks for
    // three.
    if (mesh->mode() == VXMeshModeVolume)
        setRenderingUse(inputMesh, streamFits(mesh->component(VXMeshComponentVertices), 4));
    // GPU buffers whenever the context has frame-buffer objects and the stream manager OpenGL;
    // volumes read their arrays from the host.
    VXZGLContext* glContext = gl->openGLContext();
    const bool buffers = mesh->mode() != VXMeshModeVolume && manager && manager->openGLContext() && glContext &&
                         (glContext->isExtensionSupported("GL_ARB_framebuffer_object") ||
                          glContext->isExtensionSupported("GL_EXT_framebuffer_object"));
    auto* vertices = VXMeshStreamOfType(mesh, VXMeshComponentVertices, manager).getIfObject<VXStream>();
    const ClientArray vertexArray = clientArrayOf(vertices, manager, buffers);
    // A flat list of numbers holds four-component vertices one after the other.
    const uint32_t vertexSize = vertexArray.elementSize() == 1 ? 4 : vertexArray.elementSize();
    // Vertices need two to four numbers each; other sizes, or no vertices at all, fail the draw
    // before any GL state is changed.
    if (!vertexArray || vertexSize < 2 || vertexSize > 4) {
        GFLog("%s: Invalid Mesh %s", description().c_str(), mesh->description().c_str());
        return false;
    }
    // A flat list of 12 numbers is 3 vertices, and numbers left over after the last full group of
    // four are ignored. In wider streams each element is one vertex.
    const uint64_t vertexCount = vertexArray.elementSize() == 1 ? vertexArray.count() / 4 : vertexArray.count();
    auto* normals = VXMeshStreamOfType(mesh, VXMeshComponentNormals, manager).getIfObject<VXStream>();
    ClientArray normalArray = clientArrayOf(normals, manager, buffers);
    // An optional array with fewer elements than there are vertices would be read past its end, so
    // it is dropped and the mesh drawn without it. The same rule holds for colours and texture
    // coordinates below; extra elements do no harm.
    if (normalArray &&
        ((normalArray.elementSize() != 3 && normalArray.elementSize() != 4) || normalArray.count() < vertexCount))
        normalArray.reset();
    auto* colors = VXMeshStreamOfType(mesh, VXMeshComponentColors, manager).getIfObject<VXStream>();
    ClientArray colorArray = clientArrayOf(colors, manager, buffers);
    if (colorArray &&
        (colorArray.elementSize() < 3 || colorArray.elementSize() > 4 || colorArray.count() < vertexCount))
        colorArray.reset();
    auto* coords = VXMeshStreamOfType(mesh, VXMeshComponentTexCoords, manager).getIfObject<VXStream>();
    ClientArray coordArray = clientArrayOf(coords, manager, buffers);
    if (coordArray &&
        (coordArray.elementSize() < 1 || coordArray.elementSize() > 4 || coordArray.count() < vertexCount))
        coordArray.reset();
    std::vector<uint32_t> indices;
    auto* indexStream = VXMeshStreamOfType(mesh, VXMeshComponentIndices, manager).getIfObject<VXStream>();
    // Point sprites ignore indices and draw each vertex once, in order.
    const bool indexed = indexStream && mesh->mode() != VXMeshModePointSprites;
    // The vertex count is passed along so that the indices can be checked against it. The host
    // copy is read at each draw even if a buffer exists, since its size is the number of indices
    // to draw.
    if (indexed && !VXMeshReadIndices(indexStream, manager, vertexCount, &indices)) {
        GFLog("%s: Invalid Mesh %s", description().c_str(), mesh->description().c_str());
        return false;
    }
    // Without indices or buffer mode the cached buffer is released. drawElements below takes a
    // null indexBuffer_ as the sign to use host indices.
    if (!indexed || !buffers) {
        indexBuffer_ = nullptr, indexSource_ = nullptr;
    } else if (indexSource_.get() != indexStream || indexVertexCount_ != vertexCount || !indexBuffer_) {
        indexBuffer_ = VXArrayBufferObject::makeWithContext(glContext, GL_ELEMENT_ARRAY_BUFFER, indices.size(), 1,
                                                            kVXArrayTypeUInt32);
        if (indexBuffer_ && indexBuffer_->beginRenderBuffer()) {
            std::memcpy(indexBuffer_->array(), indices.data(), indices.size() * sizeof(uint32_t));
            indexBuffer_->endRenderBuffer();
            // The source is recorded only after a successful copy. If the buffer cannot be made or
            // opened, both members are cleared, this draw uses the host indices and the next one
            // tries again.
            indexSource_ = Ref<VXStream>(indexStream);
            indexVertexCount_ = vertexCount;
        } else {
            indexBuffer_ = nullptr, indexSource_ = nullptr;
        }
    }

    double red, green, blue, alpha;
    inputColor->getRGBA(&red, &green, &blue, &alpha);
    // Per-vertex colours are tinted by the patch colour on the GPU, again only when the mesh or
    // the colour changed; white leaves them as they are.
    if (!colorArray) {
        colors_ = nullptr;
    } else if (colorsChanged(mesh, red, green, blue, alpha)) {
        // Cleared before the product is made, so white or a failed multiplication leaves it null
        // and the mesh's own colours are drawn.
        colors_ = nullptr;
        // White needs no product: the colour array is used directly.
        if (!(red == 1 && green == 1 && blue == 1 && alpha == 1)) {
            Ref<VXStream> multiplied = multiplyColors(context, colors, red, green, blue, alpha);
            const KsDictionary target{{"streamRepresentation.target", KsValue(int64_t(GL_ARRAY_BUFFER))}};
            if (multiplied && multiplied->provider())
                colors_ = ksCast<VXArrayBufferObject>(manager->createRepresentationFromProvider(
                    multiplied->provider(), VXStreamRepresentationTypeArrayBufferObject, multiplied->count(),
                    multiplied->elementSize() >= 3 ? multiplied->elementSize() : 4, kVXArrayTypeFloat, &target));
            if (!colors_) GFLog("Error in color multiplication");
        }
    }

    // Texture 0 on unit 0 (volumes keep their voxels to themselves), as the image asks to be
    // textured: its target, else its provider's native one, else a rectangle, with the texture's
    // own matrix so that coordinates 0 to 1 cover it.
    auto* image = mesh->mode() == VXMeshModeVolume ? nullptr : ksCast<VXImage>(mesh->texture(0));
    // The cache is made on first use and kept for later draws. It is updated even when the mesh
    // has no image, so that it does not hold on to an earlier one.
    if (!texture_) texture_ = VXImagePort_Cache::makeWithPatch(this);
    texture_->updateWithImage(image);
    // True only if there is an image and it was bound, which decides whether the texture is unset
    // at the end.
    const bool textured =
        image && texture_->setOnOpenGLContext(gl, GL_TEXTURE0, DyRect{}, VXImagePort_Cache::kAnyTransformation,
                                              textureTargetOf(image), textureLevelsOf(image), nullptr);

    VXVisualGLLock lock(platform);
    // OpenGL returns two modes here, front and back, so both are kept and restored one by one.
    GLint savedPolygonMode[2] = {GL_FILL, GL_FILL};
    if (wireframe_) {
        glGetIntegerv(GL_POLYGON_MODE, savedPolygonMode);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
    double saved[16];
    // Saves the model-view matrix; everything multiplied onto it below is undone by the matching
    // pop.
    VXVisualPushModelView(gl, saved);
    const VXMatrix placed = placement();
    VXMatrix full = placed;
    if (const auto& own = mesh->transformation()) {
        VXMatrix meshMatrix;
        std::memcpy(meshMatrix.m, own->data(), sizeof meshMatrix.m);
        // The mesh's own matrix first, then the placement, so a patch translation is not affected
        // by a scale inside the mesh.
        VXMatrix_MultiplyByMatrix(&meshMatrix, &placed, &full);
    }
    glMatrixMode(GL_MODELVIEW);
    glMultMatrixd(full.m);
    // Brings the context's copy of the model-view matrix in line with what OpenGL now holds, for
    // code that reads it from the context.
    glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
    // Lengths change under any transformation that is not a rotation: unit normals need
    // renormalising then, whatever the product of its diagonal.
    const bool normalize = !isOrthonormal(full);
    if (normalize) glEnable(GL_NORMALIZE);
    // Judged from the placement alone, not from `full`; flipCulling is the mesh's own say in the
    // matter. One of the two swaps the front face, both leave it.
    const bool mirrored = upperDeterminant(placed) < 0;
    const bool flipFront = mirrored != mesh->flipCulling();
    GLint savedFrontFace = GL_CCW;
    if (flipFront) {
        glGetIntegerv(GL_FRONT_FACE, &savedFrontFace);
        glFrontFace(savedFrontFace == GL_CCW ? GL_CW : GL_CCW);
    }
    inputBlending->setOnOpenGLContext(context);
    inputZBuffer->setOnOpenGLContext(context);
    inputCulling->setOnOpenGLContext(context);
    bool drawn = true;
    {
        // Lives just for this block, which holds every client-array call, so it is destroyed after
        // the draw and before the render-state ports are unset.
        VXVisualClientArrays arrays;
        // Sets the colour for vertices without a colour array, multiplied by its alpha: (1, 0.5,
        // 0, 0.5) is sent as (0.5, 0.25, 0, 0.5).
        glColor4d(red * alpha, green * alpha, blue * alpha, alpha);
        glEnableClientState(GL_VERTEX_ARRAY);
        // Four-wide vertices are positions padded to the stream's element size, their fourth number
        // a 0 as often as not: they are drawn from their first three, at w = 1.
        vertexArray.point([&](const void* p) {
            // Reads three floats and steps 16 bytes, which skips the fourth. Other sizes are
            // tightly packed, so a stride of 0 fits them.
            if (vertexSize == 4)
                glVertexPointer(3, GL_FLOAT, GLsizei(4 * sizeof(float)), p);
            else
                glVertexPointer(GLint(vertexSize), GL_FLOAT, 0, p);
        });
        if (normalArray) {
            glEnableClientState(GL_NORMAL_ARRAY);
            // glNormalPointer takes three numbers per normal, so four-wide normals need an
            // explicit stride of 16 bytes to pass over the fourth; three-wide ones step 12.
            const GLsizei normalStride = GLsizei(normalArray.elementSize() * sizeof(float));
            normalArray.point([&](const void* p) { glNormalPointer(GL_FLOAT, normalStride, p); });
        }
        // The tinted colours are preferred, but only with a valid element size and enough elements
        // for all vertices. Otherwise the mesh's own array, checked above, is used.
        if (colors_ && colors_->elementSize() >= 3 && colors_->elementSize() <= 4 && colors_->count() >= vertexCount) {
            glEnableClientState(GL_COLOR_ARRAY);
            glBindBuffer(GL_ARRAY_BUFFER, colors_->vertexBuffer());
            glColorPointer(GLint(colors_->elementSize()), GL_FLOAT, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        } else if (colorArray) {
            glEnableClientState(GL_COLOR_ARRAY);
            colorArray.point([&](const void* p) { glColorPointer(GLint(colorArray.elementSize()), GL_FLOAT, 0, p); });
        }
        if (coordArray) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            coordArray.point(
                [&](const void* p) { glTexCoordPointer(GLint(coordArray.elementSize()), GL_FLOAT, 0, p); });
        }
        // Indexed draws read the element buffer in buffer mode, the checked host indices otherwise.
        auto drawElements = [&](GLenum mode) {
            if (!indexBuffer_) {
                glDrawElements(mode, GLsizei(indices.size()), GL_UNSIGNED_INT, indices.data());
                return;
            }
            // The element buffer binding is put back after the draw, because a later call with
            // host indices would take its pointer as an offset into a bound buffer.
            GLint previous = 0;
            glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &previous);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_->vertexBuffer());
            glDrawElements(mode, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(previous));
        };
        // A volume mesh without texture 0 has no voxels to show and falls through to the general
        // draw at the end.
        const bool volume = mesh->mode() == VXMeshModeVolume && mesh->texture(0);
        if (volume) {
            // The volume coordinates of each vertex are its colour as well: the back faces record
            // where each ray leaves.
            if (coordArray) {
                // Replaces a colour array that may have been set above, since the volume needs its
                // coordinates there.
                glEnableClientState(GL_COLOR_ARRAY);
                coordArray.point(
                    [&](const void* p) { glColorPointer(GLint(coordArray.elementSize()), GL_FLOAT, 0, p); });
            }
            // The volume renderer gets the geometry as a callback, so it decides when and how
            // often the box is drawn. The callbacks capture locals by reference and are good only
            // during this call.
            drawn = volume_.draw(
                gl, mesh, manager,
                [&] {
                    // Host indices are used directly, since `buffers` is false for volumes and no
                    // index buffer exists.
                    if (indexed)
                        glDrawElements(GL_TRIANGLE_STRIP, GLsizei(indices.size()), GL_UNSIGNED_INT, indices.data());
                    else
                        glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(vertexCount));
                },
                [&](const std::string& why) {
                    GFLog("%s: Volume mesh %s %s", description().c_str(), mesh->description().c_str(), why.c_str());
                });
        } else if (mesh->mode() == VXMeshModePointSprites || mesh->mode() == VXMeshModePoints) {
            GLfloat savedSize = 1, savedAttenuation[3] = {1, 0, 0};
            glGetFloatv(GL_POINT_SIZE, &savedSize);
            // A size of 0 or less keeps the point size already set in OpenGL.
            if (mesh->pointSize() > 0) glPointSize(mesh->pointSize());
            const bool sprites = mesh->mode() == VXMeshModePointSprites;
            // Remembered so that point sprites stay on if they were on before this draw.
            const GLboolean wasOn = glIsEnabled(GL_POINT_SPRITE);
            if (sprites) {
                // Sprites shrink with their distance from the eye.
                glGetFloatv(GL_POINT_DISTANCE_ATTENUATION, savedAttenuation);
                // OpenGL divides the size by the square root of a + b * d + c * d * d. With 1, 1,
                // 0 a sprite of size 10 at distance 3 is drawn at 10 / sqrt(4) = 5.
                const GLfloat attenuation[3] = {1, 1, 0};
                glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
                if (!wasOn) glEnable(GL_POINT_SPRITE);
                // Lets OpenGL generate texture coordinates across each sprite, so that every point
                // shows the whole texture and not a single texel of it.
                glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
            }
            // Only plain points can be indexed here, as `indexed` is false for sprites.
            if (indexed)
                drawElements(GL_POINTS);
            else
                glDrawArrays(GL_POINTS, 0, GLsizei(vertexCount));
            if (sprites) {
                glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_FALSE);
                if (!wasOn) glDisable(GL_POINT_SPRITE);
                glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, savedAttenuation);
            }
            glPointSize(savedSize);
        } else if (mesh->mode() == VXMeshModeLineStrip) {
            // Smooth lines of the mesh's width, blended over what is drawn.
            GLfloat savedWidth = 1;
            GLint savedSource = GL_ONE, savedDestination = GL_ZERO;
            // Width, blend function and both enable flags are saved because the line drawing
            // changes them all.
            glGetFloatv(GL_LINE_WIDTH, &savedWidth);
            glGetIntegerv(GL_BLEND_SRC, &savedSource);
            glGetIntegerv(GL_BLEND_DST, &savedDestination);
            const GLboolean blending = glIsEnabled(GL_BLEND), smooth = glIsEnabled(GL_LINE_SMOOTH);
            glEnable(GL_BLEND);
            // Set after the blending port, so for line strips this function takes effect in place
            // of the port's choice. Smooth lines need it, as their edges are carried in alpha.
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glEnable(GL_LINE_SMOOTH);
            if (mesh->pointSize() > 0) glLineWidth(mesh->pointSize());
            if (indexed)
                drawElements(GL_LINE_STRIP);
            else
                glDrawArrays(GL_LINE_STRIP, 0, GLsizei(vertexCount));
            glLineWidth(savedWidth);
            if (!smooth) glDisable(GL_LINE_SMOOTH);
            glBlendFunc(GLenum(savedSource), GLenum(savedDestination));
            if (!blending) glDisable(GL_BLEND);
        } else if (indexed) {
            // The remaining modes differ only in the primitive, which GLModeFromMeshMode
            // translates from the mesh mode.
            drawElements(GLenum(GLModeFromMeshMode(mesh->mode())));
        } else {
            glDrawArrays(GLenum(GLModeFromMeshMode(mesh->mode())), 0, GLsizei(vertexCount));
        }
    }
    // Undoes the state in reverse order of setting: ports, front face, normalising, matrix,
    // polygon mode, then texture.
    inputCulling->unsetOnOpenGLContext(context);
    inputZBuffer->unsetOnOpenGLContext(context);
    inputBlending->unsetOnOpenGLContext(context);
    if (flipFront) glFrontFace(savedFrontFace);
    if (normalize) glDisable(GL_NORMALIZE);
    VXVisualPopModelView(gl, saved);
    if (wireframe_) {
        // Front and back are restored separately, since they may have differed before wireframe
        // was switched on.
        glPolygonMode(GL_FRONT, savedPolygonMode[0]);
        glPolygonMode(GL_BACK, savedPolygonMode[1]);
    }
    if (textured) texture_->unsetOnOpenGLContext(gl, GL_TEXTURE0);
    // The error check comes first so that it runs even when the volume draw has failed.
    return VXPatchCheckForGLError(this) && drawn;
}
