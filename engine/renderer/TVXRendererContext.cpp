/*
 * Creates and destroys the renderer context object, stores its settings, and forwards viewport,
 * matrix and transform calls to one of two function tables, fixed-function or programmable.
 * Creation fills in defaults and runs the same setup that later runs each time a different GL
 * context is attached: sort criteria, texture limits, both tables, then the choice of back end.
 * The dispatchers check their pointers and go through the table picked at that moment, so a change
 * of back end takes effect with the next call. The GL context is retained while attached and is
 * handed to the resource manager registry on attach and again before release.
 */
#include "engine/renderer/TVXRendererContext.h"

#include <epoxy/gl.h>

#include "engine/foundation/TVXSerialization.h"
#include "engine/renderer/TVXRendererContextCL.h"
#include "engine/renderer/TVXRendererContextFuncs.h"
#include "engine/renderer/TVXResourceManager.h"

const char* const kTVXEngineRenderingOptionForceFixedPipeline = "forceFixedPipeline";
const char* const kTVXEngineRenderingOptionRendererID = "rendererID";
// This is a value looked for under the rendererID key, not a key itself.
const char* const kTVXEngineRendererOpenGL = "rendererOpenGL";
const char* const kTVXProgrammablePipelinePreference = "KemovaProgrammablePipeline";

namespace {

// Gives back the references the context owns through raw pointers, most of them placed there by
// leak(). Each field is cleared after its release so that no stale pointer stays behind. The GL
// context is not handled here, because the registry has to hear about it first.
void releaseFields(TVXRendererContext* c) {
    for (TVXTransformsStack*& s : c->transformStacks) {
        TVXRelease(s);
        s = nullptr;
    }
    TVXRelease(c->framebufferStack);
    c->framebufferStack = nullptr;
    TVXRelease(c->ordering);
    c->ordering = nullptr;
    TVXRelease(c->values);
    c->values = nullptr;
    TVXRelease(c->boundProgramObject);
    c->boundProgramObject = nullptr;
}

void contextFinalize(RfTypeRef object) {
    TVXRendererContext* c = TVXSelf<TVXRendererContext>(object);
    // The registry call takes the GL context as an argument, so it comes before our reference is
    // dropped; the other order could pass on a context that is already destroyed.
    if (c->glContext) {
        TVXResourceManagerRegistryReleaseContext(c, c->glContext);
        ZGLReleaseContext(c->glContext);
        c->glContext = nullptr;
    }
    // Records this context made outlive it in the managers of other contexts of its share group.
    TVXResourceManagerRegistryForgetRendererContext(c);
    TVXRendererContextReleaseCL(c);
    releaseFields(c);
}

Ref<RfString> contextDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXRendererContext>"); }

// Only the finalizer and the description are supplied; the remaining callbacks stay null.
const TVXTypeRecord kRendererContextClass = {0,       "TVXRendererContext", nullptr, nullptr, contextFinalize, nullptr,
                                             nullptr, contextDescription,   nullptr};

// Runs at creation and again for each newly attached GL context, so each part has to bear
// repetition: the criteria array is built once, the unit limit is read afresh, and the maximum
// texture size is filled in only where it is still 0.
void setupCommonPipeline(TVXRendererContext* c) {
    if (!c->ordering) {
        // The element sort's criteria in order: priority, opacity, primitive type, profile.
        const void* criteria[] = {reinterpret_cast<const void*>(4), reinterpret_cast<const void*>(1),
                                  reinterpret_cast<const void*>(3), reinterpret_cast<const void*>(0)};
        // The criteria are small integers stored in the pointer slots, not objects. The null
        // callbacks keep the array from trying to retain or release them.
        c->ordering = RfArrayCreate(kRfAllocatorDefault, criteria, 4, nullptr).leak();
    }
    // A context created without GL stops here with its limits untouched; they are read once a GL
    // context is attached.
    if (!c->glContext) return;
    GLint units = 0, size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    c->textureUnitLimit = uint32_t(units > 0 ? units : 0);
    // Zero stands for "not set". A size given by a caller, or read from an earlier GL context, is
    // kept: if the width is already 4096 and the new context reports 16384, it stays 4096.
    if (c->maxTextureWidth == 0) c->maxTextureWidth = size;
    if (c->maxTextureHeight == 0) c->maxTextureHeight = size;
}

// Chooses the back end from the preference, which counts as true when absent, and from the
// creation options. The forced fixed pipeline wins: with the preference true and
// forceFixedPipeline set, the result is still fixed function.
void updateRenderer(TVXRendererContext* c) {
    bool programmable = TVXPreferencesBooleanValueForKey(kTVXProgrammablePipelinePreference, true);
    c->renderer = programmable && !c->forceFixedPipeline ? kTVXRendererProgrammable : kTVXRendererFixedFunction;
}

// The limits are read with the new context current on this thread (it is locked for the reads
// when it is not current already).
void initStateVarsIfNeeded(TVXRendererContext* c) {
    bool lock = c->glContext && ZGLGetCurrentContext() != c->glContext;
    // A failed lock clears the flag, so the unlock below is never called for a lock that was not
    // obtained.
    if (lock && ZGLLockContext(c->glContext) != kZGLNoError) lock = false;
    setupCommonPipeline(c);
    if (lock) ZGLUnlockContext(c->glContext);
    // Both tables are filled in whichever back end is chosen, so the renderer can be switched
    // later without another setup. This has to happen before the first use of selected().
    c->funcs[kTVXRendererFixedFunction] = TVXRendererContextFixedFuncs();
    c->funcs[kTVXRendererProgrammable] = TVXRendererContextProgrammableFuncs();
    updateRenderer(c);
}

// Any nonzero renderer maps to entry 1, which keeps the index inside the two-entry table. The
// reference is looked up anew for each call and should not be kept across a change of back end.
const TVXRendererContextFuncs& selected(TVXRendererContext* c) { return *c->funcs[c->renderer ? 1 : 0]; }

// Asks for one property of the first renderer (index 0) of the main display. Each failure on the
// way, from a missing display to a failed query, gives 0, so callers can't tell an unknown amount
// from a real zero.
int64_t queryRendererProperty(ZGLRendererProperty property) {
    // The main display is the layer's one display, there whenever EGL came up.
    GLuint mask = ZGLDisplayFailureReason() ? 0 : ZGLDisplayMaskForDisplay(1);
    if (!mask) return 0;
    Ref<ZGLRendererInfo> info;
    GLint count = 0;
    if (ZGLQueryRendererInfo(mask, &info, &count) != kZGLNoError || !info) return 0;
    GLint value = 0;
    if (ZGLDescribeRenderer(info.get(), 0, property, &value) != kZGLNoError) return 0;
    return value;
}

}  // namespace

RfTypeID TVXRendererContextGetTypeID() {
    // The slot is static to the function, so each call hands the registration the same storage and
    // the same class record.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kRendererContextClass);
}

// --- creation and OpenGL context ------------------------------------------------------------------

Ref<TVXRendererContext> TVXRendererContextCreateWithOptions(const KsDictionary* options) {
    Ref<TVXRendererContext> c = TVXTypeCreateInstance<TVXRendererContextBody>(TVXRendererContextGetTypeID());
    if (!c) return nullptr;
    // Has to be settled before the setup at the end of this function, because the choice of back
    // end reads it.
    c->forceFixedPipeline =
        TVXDictionaryBooleanValueForKey(options, kTVXEngineRenderingOptionForceFixedPipeline, false);
    // The renderer id can only switch the fixed pipeline on. With forceFixedPipeline false and
    // rendererID "rendererOpenGL" the result is true; any other id leaves the boolean option as it
    // was read.
    if (options)
        if (const std::string* id = options->findString(kTVXEngineRenderingOptionRendererID))
            if (*id == kTVXEngineRendererOpenGL) c->forceFixedPipeline = true;
    c->textureUnitOffset = 0;
    // leak() passes ownership of each stack to the raw pointer in the context; the finalizer
    // releases it.
    for (TVXTransformsStack*& s : c->transformStacks) s = TVXTransformsStackCreate().leak();
    c->restrictedMaterialProperties = false;
    c->transformsStackEnabled = false;
    c->texturePacking = true;
    c->envMapping = true;
    c->cullingFromMaterialProperties = true;
    c->blending = true;
    c->textureModulationWithColor = false;
    c->writeToDepth = 1;
    for (float& f : c->additionalMaterialModulationColor) f = 1;
    // No GL context is attached yet, so this call builds the sort criteria, fills in the tables
    // and picks the back end, but reads no GL limits.
    initStateVarsIfNeeded(c.get());
    return c;
}

Ref<TVXRendererContext> TVXRendererContextCreate() { return TVXRendererContextCreateWithOptions(nullptr); }

// Setup runs twice here: once without GL during creation, then again when the context is attached,
// which is when the limits are read. A null context leaves the object as created, since the setter
// sees no change.
Ref<TVXRendererContext> TVXRendererContextCreateWithGLContext(ZGLContextObj context) {
    Ref<TVXRendererContext> c = TVXRendererContextCreate();
    if (c) TVXRendererContextSetGLContext(c.get(), context);
    return c;
}

Ref<TVXRendererContext> TVXRendererContextCreateWithZGLContextObj(ZGLContextObj context) {
    return TVXRendererContextCreateWithGLContext(context);
}

// Attaches, replaces or, with null, detaches the GL context. The context is retained here, so the
// caller keeps its own reference. Passing the one already attached does nothing, which avoids
// dropping and rebuilding its resources.
void TVXRendererContextSetGLContext(TVXRendererContext* c, ZGLContextObj glContext) {
    if (!TVX_CHECK_ARGUMENT(c) || c->glContext == glContext) return;
    if (ZGLContextObj previous = c->glContext) {
        // The registry is told while our reference still holds the old context. The field is then
        // cleared before the release, so the object never points to a context it no longer owns.
        TVXResourceManagerRegistryReleaseContext(c, previous);
        c->glContext = nullptr;
        ZGLReleaseContext(previous);
    }
    c->glContext = glContext ? ZGLRetainContext(glContext) : nullptr;
    // Picks the back end again from the preference and the options, which overrides an earlier
    // TVXRendererContextSetRenderer call. Code that wants a particular back end has to set it
    // after attaching.
    initStateVarsIfNeeded(c);
    // Balanced by the registry release made when this context is replaced or the object is
    // finalized.
    if (glContext) TVXResourceManagerRegistryRetainContext(glContext);
}

void TVXRendererContextSetZGLContextObj(TVXRendererContext* c, ZGLContextObj glContext) {
    TVXRendererContextSetGLContext(c, glContext);
}

// The result is borrowed: no reference is added for the caller.
ZGLContextObj TVXRendererContextGetGLContext(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return c->glContext;
}

ZGLContextObj TVXRendererContextGetZGLContextObj(TVXRendererContext* c) { return TVXRendererContextGetGLContext(c); }

// --- back end ----------------------------------------------------------------------------------------

int32_t TVXRendererContextGetRenderer(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return c->renderer;
}

// Accepts only 0 and 1, the valid indices of the function table; anything else leaves the current
// back end in place. The choice lasts until a different GL context is attached.
void TVXRendererContextSetRenderer(TVXRendererContext* c, int32_t renderer) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    if (!TVX_ASSERT(renderer == 0 || renderer == 1, "unknown back end %d", renderer)) return;
    c->renderer = renderer;
}

bool TVXRendererContextIsProgrammable(TVXRendererContext* c) {
    return TVXRendererContextGetRenderer(c) == kTVXRendererProgrammable;
}

// Gives the table of either back end, selected or not, and null for an index outside 0 to 1.
const TVXRendererContextFuncs* TVXRendererContextGetFuncs(TVXRendererContext* c, int32_t renderer) {
    if (!TVX_CHECK_ARGUMENT(c) || renderer < 0 || renderer > 1) return nullptr;
    return c->funcs[renderer];
}

// --- settings -----------------------------------------------------------------------------------------

#define TVX_FLAG_ACCESSORS(setter, getter, field)     \
    void setter(TVXRendererContext* c, bool enable) { \
        if (TVX_CHECK_ARGUMENT(c)) c->field = enable; \
    }                                                 \
    bool getter(TVXRendererContext* c) {              \
        if (!TVX_CHECK_ARGUMENT(c)) return false;     \
        return c->field;                              \
    }

// These setters only store the flag and call nothing in the back end, unlike the depth write
// setters below. For a null context each getter answers false, even where the default set at
// creation is true.
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableTransformsStack, TVXRendererContextGetEnableTransformsStack,
                   transformsStackEnabled)
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableTexturePacking, TVXRendererContextGetEnableTexturePacking,
                   texturePacking)
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableCullingFromMaterialProperties,
                   TVXRendererContextGetEnableCullingFromMaterialProperties, cullingFromMaterialProperties)
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableRestrictedMaterialProperties,
                   TVXRendererContextGetEnableRestrictedMaterialProperties, restrictedMaterialProperties)
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableTextureModulationWithColor,
                   TVXRendererContextGetEnableTextureModulationWithColor, textureModulationWithColor)
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableBlending, TVXRendererContextGetEnableBlending, blending)
TVX_FLAG_ACCESSORS(VXTVX_RendererContextSetEnableEnvMapping, TVXRendererContextGetEnableEnvMapping, envMapping)
TVX_FLAG_ACCESSORS(TVXRendererContextSetFramebufferDestinationIsPremultipled,
                   TVXRendererContextGetFramebufferDestinationIsPremultipled, framebufferDestinationIsPremultiplied)

void VXTVX_RendererContextSetAdditionalMaterialModulationColor(TVXRendererContext* c, const float color[4]) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(color)) return;
    for (int i = 0; i < 4; ++i) c->additionalMaterialModulationColor[i] = color[i];
}

void TVXRendererContextGetAdditionalMaterialModulationColor(TVXRendererContext* c, float color[4]) {
    if (!TVX_CHECK_ARGUMENT(c) || !color) return;
    for (int i = 0; i < 4; ++i) color[i] = c->additionalMaterialModulationColor[i];
}

// The offset is stored as given, without being compared with the texture unit limit.
void TVXRendererContextSetTextureUnitOffset(TVXRendererContext* c, int64_t offset) {
    if (TVX_CHECK_ARGUMENT(c)) c->textureUnitOffset = offset;
}

int64_t TVXRendererContextGetTextureUnitOffset(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return c->textureUnitOffset;
}

uint32_t TVXRendererContextGetTextureUnitLimit(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return c->textureUnitLimit;
}

// The size is stored without being compared with what GL reports. Setting a dimension to 0 makes
// the next attached GL context fill it in again; the two dimensions are treated separately.
void TVXRendererContextSetMaxTextureSize(TVXRendererContext* c, double width, double height) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    c->maxTextureWidth = width;
    c->maxTextureHeight = height;
}

void TVXRendererContextGetMaxTextureSize(TVXRendererContext* c, double* width, double* height) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    // Either output may be null when the caller wants just one dimension.
    if (width) *width = c->maxTextureWidth;
    if (height) *height = c->maxTextureHeight;
}

void VXTVX_RendererContextSetEnableWriteToDepth(TVXRendererContext* c, uint32_t enable) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    // The number is kept as passed and the getter returns it, while the back end gets only on or
    // off: a value of 2 is stored as 2 and forwarded as true.
    c->writeToDepth = int32_t(enable);
    selected(c).setEnableWriteToDepth(c, enable != 0);
}

uint32_t TVXRendererContextGetEnableWriteToDepth(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return uint32_t(c->writeToDepth);
}

void TVXRendererContextSetForceWriteToDepthBuffer(TVXRendererContext* c, bool force) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    // Shares its field with the enable setter above, so whichever was called last decides what
    // both getters report.
    c->writeToDepth = force ? 1 : 0;
    selected(c).setEnableWriteToDepth(c, force);
}

bool TVXRendererContextGetForceWriteToDepthBuffer(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return false;
    // Compares with exactly 1 instead of testing for nonzero, so a 2 stored through the enable
    // setter reads as false here.
    return c->writeToDepth == 1;
}

// --- named values ---------------------------------------------------------------------------------------

void TVXRendererContextSetValueForKey(TVXRendererContext* c, RfTypeRef key, RfTypeRef value) {
    // A null value removes the key, so null can't be stored as a value.
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(key)) return;
    if (value) {
        // The dictionary is made on the first store; a context that never holds a named value has
        // none.
        if (!c->values)
            c->values = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                  &kRfTypeDictionaryValueCallBacks)
                            .leak();
        RfDictionarySetValue(c->values, key, value);
        return;
    }
    if (!c->values) return;
    RfDictionaryRemoveValue(c->values, key);
    // An emptied dictionary is dropped, which keeps the rule that a null field means there are no
    // values and lets lookups return early.
    if (RfDictionaryGetCount(c->values) == 0) {
        TVXRelease(c->values);
        c->values = nullptr;
    }
}

RfTypeRef TVXRendererContextGetValueForKey(TVXRendererContext* c, RfTypeRef key) {
    // An absent key, an absent dictionary and a null key all give null. The value found is
    // returned without an added reference, so a caller that keeps it beyond a later change of that
    // key has to retain it.
    if (!TVX_CHECK_ARGUMENT(c) || !key || !c->values) return nullptr;
    return static_cast<RfTypeRef>(RfDictionaryGetValue(c->values, key));
}

// Booleans are taken as they are and numbers count as true when nonzero, so 0 gives false and 2
// gives true. A missing key, a value of another type or a number that can't be read as a 64-bit
// integer gives the caller's default.
bool TVXRendererContextGetBooleanValueForKey(TVXRendererContext* c, RfTypeRef key, bool defaultValue) {
    RfTypeRef value = TVXRendererContextGetValueForKey(c, key);
    if (!value) return defaultValue;
    if (RfGetTypeID(value) == RfBooleanGetTypeID()) return RfBooleanGetValue(value);
    if (RfGetTypeID(value) == RfNumberGetTypeID()) {
        int64_t n = 0;
        if (RfNumberGetValue(value, kRfNumberSInt64Type, &n)) return n != 0;
    }
    return defaultValue;
}

// --- hardware ---------------------------------------------------------------------------------------------

int64_t TVXRendererContextMaximumAvailableTextureMemory() { return queryRendererProperty(kZGLRPTextureMemory); }

int64_t TVXRendererContextMaximumAvailableVideoMemory() { return queryRendererProperty(kZGLRPVideoMemory); }

// --- statistics -------------------------------------------------------------------------------------------

void TVXRendererContextResetProcessedVertexesCount(TVXRendererContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) c->processedVertices = 0;
}

int64_t TVXRendererContextProcessedVertexesCount(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return c->processedVertices;
}

void TVXRendererContextResetProcessedPrimitivesCount(TVXRendererContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) c->processedPrimitives = 0;
}

int64_t TVXRendererContextProcessedPrimitivesCount(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return c->processedPrimitives;
}

// Clears only the four binding and vertex array counters; the vertex and primitive counts have
// their own resets.
void TVXRendererContextResetStats(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    c->statBindBuffer = c->statBindBufferElement = c->statEnableVertexArray = c->statDisableVertexArray = 0;
}

void TVXRendererContextLogStats(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    // The counters are cast to int to match the %d formats.
    TVX_LOG_ERROR("BindBuffer %d BindBufferElt %d", int(c->statBindBuffer), int(c->statBindBufferElement));
    TVX_LOG_ERROR("EnableVA %d DisableVA %d", int(c->statEnableVertexArray), int(c->statDisableVertexArray));
}

// --- other accessors --------------------------------------------------------------------------------------

RfTypeRef TVXRendererContextBindedProgramObject(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    // Borrowed, and null when no program object is recorded.
    return c->boundProgramObject;
}

// Returns the context's own array, not a copy. Its entries are integers in pointer form, so they
// have to be cast back and never treated as objects.
RfArray* TVXRendererContextOrdering(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return c->ordering;
}

// Valid planes are 0 to 5; others give null. The pointer leads into the context itself, so it is
// good only while the context lives and shows later changes of the plane.
const TVXPlane* TVXRendererContextGetFrustumPlane(TVXRendererContext* c, int32_t plane) {
    if (!TVX_CHECK_ARGUMENT(c) || plane < 0 || plane > 5) return nullptr;
    return &c->frustum[plane];
}

// --- dispatchers ------------------------------------------------------------------------------------------

void TVXRendererContextGetViewport(double viewport[4], TVXRendererContext* c) {
    // The dispatchers from here on hold no state of their own: they check the pointers they are
    // given and pass the call to the selected table. The matrix kind goes through unchecked, so
    // its meaning is left to the back end.
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(viewport)) return;
    selected(c).getViewport(viewport, c);
}

void TVXRendererContextSetViewport(TVXRendererContext* c, const double viewport[4]) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(viewport)) return;
    selected(c).setViewport(c, viewport);
}

void TVXRendererContextSetMatrix4x4(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* matrix) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(matrix)) return;
    selected(c).setMatrix4x4(c, kind, matrix);
}

void TVXRendererContextMultMatrix4x4(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* matrix) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(matrix)) return;
    selected(c).multMatrix4x4(c, kind, matrix);
}

void TVXRendererContextPushTransforms(TVXRendererContext* c, int32_t kind) {
    if (TVX_CHECK_ARGUMENT(c)) selected(c).pushTransforms(c, kind);
}

void TVXRendererContextPopTransforms(TVXRendererContext* c, int32_t kind) {
    if (TVX_CHECK_ARGUMENT(c)) selected(c).popTransforms(c, kind);
}

TVXMatrix4x4* TVXRendererContextComputeModelViewProjectionMatrix(TVXMatrix4x4* out, TVXRendererContext* c) {
    // On a null argument the caller's pointer comes back with its contents untouched, so the
    // returned pointer alone doesn't show that a matrix was computed.
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(out)) return out;
    return selected(c).computeModelViewProjectionMatrix(out, c);
}

void TVXRendererContextResetModelView(TVXRendererContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) selected(c).resetModelView(c);
}

void TVXRendererContextLookAtMatrix(TVXRendererContext* c, const TVXMatrix4x4* view) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(view)) return;
    selected(c).lookAtMatrix(c, view);
}

void TVXRendererContextPushTweekedProjectionForLineOffset(TVXRendererContext* c, bool orthographic, bool depthRange,
                                                          double zNear, double zFar) {
    if (TVX_CHECK_ARGUMENT(c)) selected(c).pushTweekedProjectionForLineOffset(c, orthographic, depthRange, zNear, zFar);
}

void TVXRendererContextPopTweekedProjectionForLineOffset(TVXRendererContext* c, bool depthRange) {
    // Nothing from the push is remembered at this level, which is why the caller has to pass
    // depthRange again.
    if (TVX_CHECK_ARGUMENT(c)) selected(c).popTweekedProjectionForLineOffset(c, depthRange);
}
