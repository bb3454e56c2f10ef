// Vertex and index buffers, client arrays, generic attributes and drawing of both back ends.
#include <epoxy/gl.h>

#include "engine/core/TVXSourceAccessor.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFuncs.h"

namespace {

// Chooses the binding point for a buffer: the indexes target goes to GL_ELEMENT_ARRAY_BUFFER and
// any other value falls back to GL_ARRAY_BUFFER. Creation, upload and binding all map the stored
// target through here, so a buffer object is bound again where it was first filled.
GLenum bufferTarget(uint32_t target) {
    return target == kTVXBufferObjectTargetIndexes ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
}

// The first two words of a heap block: byte offset and byte size.
const uint64_t* blockOf(TVXBufferObject* b) {
    // Null means the buffer object is not a slice of a larger heap. Set-up and drawing then start
    // at byte 0, whereas uploadIntoBlock refuses to go on, since it has no size to respect.
    return b && b->memoryBlock ? reinterpret_cast<const uint64_t*>(b->memoryBlock) : nullptr;
}

// Integer components go to client arrays as GL_INT, which every array taking them accepts.
GLenum clientArrayType(uint32_t baseType) {
    switch (baseType) {
        case kTVXBaseTypeFloat: return GL_FLOAT;
        case kTVXBaseTypeInt: return GL_INT;
        case kTVXBaseTypeChar: return GL_BYTE;
        case kTVXBaseTypeDouble: return GL_DOUBLE;
        case kTVXBaseTypeShort: return GL_SHORT;
        case kTVXBaseTypeUInt8: return GL_UNSIGNED_BYTE;
        case kTVXBaseTypeUShort: return GL_UNSIGNED_SHORT;
        default:
            // An unknown component type is logged and then read as floats, so the set-up still
            // goes on with the accessor's stride and component count.
            TVX_LOG_ERROR(
                "TVXRendererContextSetupResidentMeshSourceAtSetIndexFixed: type not handled, using float as "
                "default");
            return GL_FLOAT;
    }
}

// Same mapping as clientArrayType, kept apart for the generic attribute path so that its log line
// names the function that met the unknown type.
GLenum attributeType(uint32_t baseType) {
    switch (baseType) {
        case kTVXBaseTypeFloat: return GL_FLOAT;
        case kTVXBaseTypeInt: return GL_INT;
        case kTVXBaseTypeChar: return GL_BYTE;
        case kTVXBaseTypeDouble: return GL_DOUBLE;
        case kTVXBaseTypeShort: return GL_SHORT;
        case kTVXBaseTypeUInt8: return GL_UNSIGNED_BYTE;
        case kTVXBaseTypeUShort: return GL_UNSIGNED_SHORT;
        default:
            TVX_LOG_ERROR(
                "TVXRendererContextSetupResidentMeshSourceAtLocationCommonGL:not handling type, using float "
                "as default");
            return GL_FLOAT;
    }
}

// With a buffer object: the accessor's offset plus the block's, as an offset into the bound
// GL_ARRAY_BUFFER. Without: the address of the first value in client memory.
const void* dataPointer(TVXSourceAccessor* accessor, TVXBufferObject* buffer) {
    // The two offsets add up because the accessor counts from the start of the source's data,
    // while the block says where that data begins in the shared buffer. With an accessor offset of
    // 12 and a block at byte 256, the attribute is read from byte 268. The result is a number
    // dressed as a pointer and must not be dereferenced.
    if (buffer) {
        const uint64_t* block = blockOf(buffer);
        uintptr_t offset = uintptr_t(TVXSourceAccessorGetOffset(accessor)) + uintptr_t(block ? block[0] : 0);
        return reinterpret_cast<const void*>(offset);
    }
    // An empty source has no first value to point at, so the count is tested before index 0 is
    // asked for.
    if (TVXSourceAccessorGetCount(accessor) == 0) return nullptr;
    return TVXSourceAccessorGetValuePtrAtIndex(accessor, 0);
}

// --- creation -------------------------------------------------------------------------------

Ref<TVXBufferObject> allocateCommonGL(TVXRendererContext*, uint32_t target, uint64_t byteSize) {
    // Reserves storage without contents; the upload operations fill it later, one block at a time.
    // The new buffer is left bound to its target, replacing whatever the caller had bound there.
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(bufferTarget(target), name);
    glBufferData(bufferTarget(target), GLsizeiptr(byteSize), nullptr, GL_STATIC_DRAW);
    return VXTVX_BufferObjectCreate(name, target, true);
}

// Makes a buffer holding the source's whole data from byte 0, with no heap block. A source without
// data still yields a buffer object with a real name and zero bytes of storage. The buffer stays
// bound to GL_ARRAY_BUFFER on return.
Ref<TVXBufferObject> createForMeshSourceFixed(TVXRendererContext*, TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    RfTypeRef data = VXTVX_MeshSourceGetData(source);
    GLsizeiptr length = data ? GLsizeiptr(RfDataGetLength(data)) : 0;
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, length, nullptr, GL_STATIC_DRAW);
    // The storage was reserved with no contents just above, so the bytes are copied in a second
    // step. With no data the copy is skipped, which also keeps RfDataGetBytePtr from being called
    // on a null reference.
    if (length) glBufferSubData(GL_ARRAY_BUFFER, 0, length, RfDataGetBytePtr(data));
    return VXTVX_BufferObjectCreate(name, kTVXBufferObjectTargetVertices, true);
}

// Differs from the fixed-function version in handing the bytes to glBufferData directly, in one
// step, and in choosing the usage hint from the source's mutability. The hint guides the driver's
// placement of the storage; it does not limit what may be done with the buffer.
Ref<TVXBufferObject> createForMeshSourceProg(TVXRendererContext*, TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    RfTypeRef data = VXTVX_MeshSourceGetData(source);
    GLsizeiptr length = data ? GLsizeiptr(RfDataGetLength(data)) : 0;
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, length, length ? RfDataGetBytePtr(data) : nullptr,
                 TVXMeshSourceIsMutable(source) ? GL_STATIC_DRAW : GL_STATIC_COPY);
    return VXTVX_BufferObjectCreate(name, kTVXBufferObjectTargetVertices, true);
}

}  // namespace

// Compares the bytes held with index count times bytes per index. For 36 indexes of 2 bytes, 72
// bytes are needed: 72 or more pass, 70 fail. A null element fails. Missing index data counts as 0
// bytes, so it passes only when nothing is needed.
bool TVXMeshElementIndexBytesCoverIndexCount(TVXMeshElement* element) {
    if (!element) return false;
    uint32_t bytesPerIndex = 0;
    RfTypeRef indexes = VXTVX_MeshElementGetIndexes(element, &bytesPerIndex);
    // The width is widened before multiplying, so the product is formed in 64 bits and a large
    // index count does not wrap round to a small requirement.
    uint64_t needed = VXTVX_MeshElementGetIndexCount(element) * uint64_t(bytesPerIndex);
    uint64_t held = indexes ? uint64_t(RfDataGetLength(indexes)) : 0;
    return held >= needed;
}

namespace {

// An element whose index bytes do not cover its index count would make OpenGL read past them.
bool checkIndexBytes(TVXMeshElement* element, const char* operation) {
    if (TVXMeshElementIndexBytesCoverIndexCount(element)) return true;
    TVX_LOG_ERROR("%s: the index data is shorter than the element's index count", operation);
    return false;
}

// The length check comes before any OpenGL call, so a refused element leaves neither a buffer name
// nor a changed binding behind. On success the new buffer stays bound to GL_ELEMENT_ARRAY_BUFFER,
// where a following draw would take its indexes from it.
Ref<TVXBufferObject> createForMeshElementCommonGL(TVXRendererContext*, TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    if (!checkIndexBytes(element, "TVXRendererContextCreateBufferObjectForMeshElement")) return nullptr;
    uint32_t bytesPerIndex = 0;
    RfTypeRef indexes = VXTVX_MeshElementGetIndexes(element, &bytesPerIndex);
    GLsizeiptr length = indexes ? GLsizeiptr(RfDataGetLength(indexes)) : 0;
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, length, length ? RfDataGetBytePtr(indexes) : nullptr, GL_STATIC_DRAW);
    return VXTVX_BufferObjectCreate(name, kTVXBufferObjectTargetIndexes, true);
}

// Copies at most the block's size, and never more than the data holds.
void uploadIntoBlock(GLenum target, TVXBufferObject* buffer, RfTypeRef data) {
    const uint64_t* block = blockOf(buffer);
    // A buffer object without a heap block has no known offset or size, so nothing is written.
    // Buffers made by the create functions above are filled at creation and do not need this path.
    if (!TVX_ASSERT_TEXT("memoryBlock", block != nullptr, "null argument")) return;
    uint64_t length = data ? uint64_t(RfDataGetLength(data)) : 0;
    // Takes the smaller of the two sizes. A block of 1024 bytes given 600 bytes of data receives
    // 600 and keeps its old contents in the remaining 424; given 2000 bytes it receives the first
    // 1024, so the neighbouring block in the same buffer is not overwritten.
    uint64_t size = block[1] < length ? block[1] : length;
    // The binding is changed even when there turn out to be no bytes to copy, and it is not put
    // back afterwards.
    glBindBuffer(target, GLuint(buffer->vram.glName));
    if (size) glBufferSubData(target, GLintptr(block[0]), GLsizeiptr(size), RfDataGetBytePtr(data));
}

void uploadMeshSourceCommonGL(TVXRendererContext*, TVXMeshSource* source, TVXBufferObject* buffer) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(buffer)) return;
    // The target comes from the buffer object rather than being assumed, so the data is written
    // through the same binding point that bindFixed and bindProg would use.
    uploadIntoBlock(bufferTarget(buffer->target), buffer, VXTVX_MeshSourceGetData(source));
}

void uploadMeshElementCommonGL(TVXRendererContext*, TVXMeshElement* element, TVXBufferObject* buffer) {
    if (!TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(buffer)) return;
    // Checked against the element's full index count before uploading, because uploadIntoBlock
    // would quietly accept short data and leave the rest of the block with older indexes.
    if (!checkIndexBytes(element, "TVXRendererContextUploadMeshElementToBufferObject")) return;
    uploadIntoBlock(GL_ELEMENT_ARRAY_BUFFER, buffer, VXTVX_MeshElementGetIndexes(element, nullptr));
}

// --- binding and deletion ---------------------------------------------------------------------

void bindFixed(TVXRendererContext*, TVXBufferObject* buffer) {
    if (!TVX_CHECK_ARGUMENT(buffer)) return;
    // Name 0 is what TVXBufferObjectDeleteGLObject leaves behind. Binding it would unbind the
    // target instead, and later offsets would then be taken as client memory addresses, so the
    // call is refused and the previous binding stays.
    if (buffer->vram.glName == 0) {
        TVX_LOG_ERROR("attempt to bind a VBO with id = 0 (fixed pipeline)");
        return;
    }
    glBindBuffer(bufferTarget(buffer->target), GLuint(buffer->vram.glName));
}

// Same rule as bindFixed, with the refusal logged at debug level rather than as an error.
void bindProg(TVXRendererContext*, TVXBufferObject* buffer) {
    if (!TVX_CHECK_ARGUMENT(buffer)) return;
    if (buffer->vram.glName == 0) {
        TVX_LOG_DEBUG("ERROR: attempt to bind a VBO with id = 0 (prog pipeline)");
        return;
    }
    glBindBuffer(bufferTarget(buffer->target), GLuint(buffer->vram.glName));
}

// With no buffer bound, OpenGL takes the pointers given to later array set-up calls as client
// memory addresses. Arrays already set up keep the buffer that was bound when their pointer was
// given.
void uninstallMeshSourceCommonGL(TVXRendererContext*) { glBindBuffer(GL_ARRAY_BUFFER, 0); }
void uninstallMeshElementCommonGL(TVXRendererContext*) { glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0); }

void deleteCommonGL(TVXRendererContext*, TVXBufferObject* buffer) { TVXBufferObjectDeleteGLObject(buffer); }

}  // namespace

// Frees the OpenGL buffer but not the TVXBufferObject itself, which stays with its owner and
// carries name 0 from then on. The OpenGL context that owns the name has to be current.
void TVXBufferObjectDeleteGLObject(TVXBufferObject* buffer) {
    if (!TVX_CHECK_ARGUMENT(buffer)) return;
    // A buffer that is locked, has an attachment or was not marked for deletion is left exactly as
    // it is, with its name still valid. The function reports nothing back, so a caller that must
    // know has to look at the name.
    if (buffer->vram.lockCount || buffer->vram.attachment || !buffer->deleteWhenDone) return;
    if (buffer->vram.glName) {
        GLuint name = GLuint(buffer->vram.glName);
        glDeleteBuffers(1, &name);
    } else {
        TVX_LOG_WARNING("Trying to delete an empty or already released VBO");
    }
    // Clearing the name makes a second call take the warning branch instead of deleting a name
    // that OpenGL may since have given to another buffer.
    buffer->vram.glName = 0;
    // The OpenCL memory made for the GL buffer goes with it; a stale reference would be reused.
    TVXBufferObjectReleaseCLMem(buffer);
}

namespace {

// --- client arrays (fixed-function) -------------------------------------------------------------

void setupClientStateFixed(TVXRendererContext*, uint32_t flags, uint32_t) {
    // Enables the position, normal and colour arrays only. Texture coordinate arrays are per unit
    // and are enabled in setupResidentAtSetIndexFixed, which is why the last parameter is unused
    // here.
    if (flags & kTVXClientStateVertexArray) glEnableClientState(GL_VERTEX_ARRAY);
    if (flags & kTVXClientStateNormalArray) glEnableClientState(GL_NORMAL_ARRAY);
    if (flags & kTVXClientStateColorArray) {
        glEnableClientState(GL_COLOR_ARRAY);
        // With lighting on, fixed-function OpenGL takes colours from the material and ignores the
        // colour array. Colour material makes the per-vertex colour drive the ambient and diffuse
        // terms.
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    }
}

void cleanupClientStateFixed(TVXRendererContext* c, uint32_t flags, uint32_t sets) {
    if (flags & kTVXClientStateVertexArray) glDisableClientState(GL_VERTEX_ARRAY);
    if (flags & kTVXClientStateNormalArray) glDisableClientState(GL_NORMAL_ARRAY);
    if (flags & kTVXClientStateColorArray) {
        glDisableClientState(GL_COLOR_ARRAY);
        glDisable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT);
    }
    if (flags & kTVXClientStateTexCoordArrays) {
        // Walks the same units that the set-up enabled: with 2 sets and a unit offset of 1, units
        // 1 and 2 are disabled. The sets must therefore have been numbered from 0, and
        // textureUnitOffset must not change between set-up and clean-up, or an array stays enabled
        // on a unit this loop misses.
        for (uint32_t i = 0; i < sets; ++i) {
            glClientActiveTexture(GLenum(GL_TEXTURE0 + i + c->textureUnitOffset));
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        // The active client unit is global state, so it is put back to unit 0 for code that sets
        // texture coordinates without choosing a unit first.
        glClientActiveTexture(GL_TEXTURE0);
    }
}

void clientStateProg(TVXRendererContext*, uint32_t, uint32_t) {}

// Points one fixed-function array at the source. It does not bind the buffer: when one is passed,
// the caller must already have bound it to GL_ARRAY_BUFFER, because the pointer is then only an
// offset into the current binding.
void setupResidentAtSetIndexFixed(TVXRendererContext* c, TVXMeshSource* source, TVXBufferObject* buffer,
                                  uint32_t setIndex) {
    if (!TVX_CHECK_ARGUMENT(source)) return;
    TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
    if (!TVX_CHECK_ARGUMENT(accessor)) return;
    GLint components = GLint(TVXSourceAccessorGetComponentsCountPerValue(accessor));
    GLsizei stride = GLsizei(TVXSourceAccessorGetStride(accessor));
    const void* pointer = dataPointer(accessor, buffer);
    // The semantic picks the array: 0 positions, 1 normals, 2 colours, 3 texture coordinates.
    // Other semantics have no fixed-function array here and are ignored. Normals pass no component
    // count, since OpenGL takes three.
    switch (TVXMeshSourceGetSemantic(source)) {
        case 0:
            glVertexPointer(components, clientArrayType(TVXSourceAccessorGetComponentsValueType(accessor)), stride,
                            pointer);
            break;
        case 1:
            glNormalPointer(clientArrayType(TVXSourceAccessorGetComponentsValueType(accessor)), stride, pointer);
            break;
        case 2:
            glColorPointer(components, clientArrayType(TVXSourceAccessorGetComponentsValueType(accessor)), stride,
                           pointer);
            break;
        case 3:
            // Set 1 with a unit offset of 2 goes to GL_TEXTURE3. The unit is chosen first because
            // both the enable and the pointer call below act on the active client unit, which
            // stays selected until cleanupClientStateFixed resets it.
            glClientActiveTexture(GLenum(GL_TEXTURE0 + setIndex + c->textureUnitOffset));
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(components, clientArrayType(TVXSourceAccessorGetComponentsValueType(accessor)), stride,
                              pointer);
            break;
        default: break;
    }
}

void setupAtSetIndexFixed(TVXRendererContext* c, TVXMeshSource* source, uint32_t setIndex) {
    // A buffer still bound from an earlier draw would turn the client address into an offset, so
    // the binding is cleared before the shared set-up runs with a null buffer. The source's data
    // must then stay in place until the draw has read it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    setupResidentAtSetIndexFixed(c, source, nullptr, setIndex);
}

// The programmable back end has no client arrays: a call while it is selected is a caller's fault.
void setupAtSetIndexProg(TVXRendererContext*, TVXMeshSource*, uint32_t) {
    TVX_LOG_ERROR("TVXRendererContextSetupMeshSourceAtSetIndex called with the programmable back end");
}
void setupResidentAtSetIndexProg(TVXRendererContext*, TVXMeshSource*, TVXBufferObject*, uint32_t) {
    TVX_LOG_ERROR("TVXRendererContextSetupResidentMeshSourceAtSetIndex called with the programmable back end");
}

// --- generic attributes -----------------------------------------------------------------------

void setupResidentAtLocationCommonGL(TVXRendererContext* c, TVXMeshSource* source, TVXBufferObject* buffer,
                                     uint32_t location) {
    if (!TVX_CHECK_ARGUMENT(source)) return;
    // The result is not tested, so the set-up goes on even when no program is bound; the location
    // is then whatever the caller supplied.
    TVX_ASSERT_TEXT("rendererContext->_bindedProgram", c->boundProgramObject != nullptr, "null argument");
    // OpenGL reports an attribute the program does not use as location -1, which is UINT32_MAX
    // once unsigned. Such a source is skipped silently, as passing that index on would raise an
    // OpenGL error.
    if (location == UINT32_MAX) return;
    TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
    if (!TVX_CHECK_ARGUMENT(accessor)) return;
    uint32_t baseType = TVXSourceAccessorGetComponentsValueType(accessor);
    // The array stays enabled after this call. Whoever draws has to switch it off through
    // TVXRendererContextDisableAttributeAtIndex, or the next draw will still read from it.
    glEnableVertexAttribArray(location);
    // Texture coordinates stored in these small integer types are scaled to the unit range, so an
    // unsigned byte of 255 reaches the shader as 1.0 and 51 as 0.2. Otherwise integers are
    // converted to float unscaled, and 255 arrives as 255.0.
    bool normalized = TVXMeshSourceGetSemantic(source) == 3 &&
                      (baseType == kTVXBaseTypeChar || baseType == kTVXBaseTypeUInt8 || baseType == kTVXBaseTypeShort);
    glVertexAttribPointer(location, GLint(TVXSourceAccessorGetComponentsCountPerValue(accessor)),
                          attributeType(baseType), normalized ? GL_TRUE : GL_FALSE,
                          GLsizei(TVXSourceAccessorGetStride(accessor)), dataPointer(accessor, buffer));
}

void setupAtLocationCommonGL(TVXRendererContext* c, TVXMeshSource* source, uint32_t location) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    setupResidentAtLocationCommonGL(c, source, nullptr, location);
}

int32_t maxAttributesCommonGL(TVXRendererContext*) {
    // Starts at 0 so that a failed query, which leaves the variable untouched, reports no
    // attributes rather than a random number.
    GLint n = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
    return n;
}

void disableAttributeCommonGL(TVXRendererContext*, uint32_t index) { glDisableVertexAttribArray(index); }

// --- drawing ----------------------------------------------------------------------------------

void drawLines(TVXRendererContext* c, GLsizei count, GLenum type, const void* offset) {
    GLint depthFunc = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    // Lets a line pass where it has the same depth as a surface already drawn; under GL_LESS such
    // fragments would be rejected.
    glDepthFunc(GL_LEQUAL);
    if (glIsEnabled(GL_MULTISAMPLE)) {
        glDrawElements(GL_LINES, count, type, offset);
    } else {
        bool lineSmooth = glIsEnabled(GL_LINE_SMOOTH), blend = glIsEnabled(GL_BLEND);
        GLboolean depthMask = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        if (!lineSmooth) glEnable(GL_LINE_SMOOTH);
        if (!blend) glEnable(GL_BLEND);
        // Smoothed edges are partly transparent. If they wrote depth, they would hide what is
        // drawn behind them later, although the background still shows through.
        glDepthMask(GL_FALSE);
        GLint source = GL_ONE, destination = GL_ZERO;
        // The factors are read before the change so that they can be given back after the draw.
        // Both the change and the return go through TVXRendererContextSetBlendFunc, so the alpha
        // factors follow the premultiplied setting each time.
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        TVXRendererContextSetBlendFunc(c, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDrawElements(GL_LINES, count, type, offset);
        TVXRendererContextSetBlendFunc(c, uint32_t(source), uint32_t(destination));
        if (!lineSmooth) glDisable(GL_LINE_SMOOTH);
        if (!blend) glDisable(GL_BLEND);
        glDepthMask(depthMask);
    }
    glDepthFunc(GLenum(depthFunc));
}

// Draws an element from the index buffer that is already bound; the buffer argument only supplies
// the block's offset. The caller must have bound it to GL_ELEMENT_ARRAY_BUFFER and set up the
// vertex arrays. The element's own index data must still be present, since it is used to check the
// width and length.
void renderResidentCommonGL(TVXRendererContext* c, TVXMeshElement* element, TVXBufferObject* buffer) {
    if (!TVX_CHECK_ARGUMENT(element)) return;
    uint32_t bytesPerIndex = 0;
    RfTypeRef indexes = VXTVX_MeshElementGetIndexes(element, &bytesPerIndex);
    if (!TVX_CHECK_ARGUMENT(indexes)) return;
    GLsizei count = GLsizei(TVXMeshElementGetCount(element));
    const uint64_t* block = blockOf(buffer);
    const void* offset = reinterpret_cast<const void*>(uintptr_t(block ? uint32_t(block[0]) : 0));
    GLenum type;
    switch (bytesPerIndex) {
        case 1: type = GL_UNSIGNED_BYTE; break;
        case 2: type = GL_UNSIGNED_SHORT; break;
        case 4: type = GL_UNSIGNED_INT; break;
        default:
            TVX_LOG_ERROR("TVXRendererContextRenderResidentMeshElementCommonGL unsupported byte per index (%d)",
                          int(bytesPerIndex));
            return;
    }
    // Comes before the draw because OpenGL itself does not promise to stop at the end of the index
    // data.
    if (!checkIndexBytes(element, "TVXRendererContextRenderResidentMeshElementCommonGL")) return;
    // Turns primitives into an index count by type. Four triangles need 12 indexes, a strip of
    // four triangles needs 6 because each one after the first adds a single index, four lines need
    // 8, and four points need 4. Other types draw nothing.
    switch (TVXMeshElementGetType(element)) {
        case 0: glDrawElements(GL_TRIANGLES, count * 3, type, offset); break;
        case 1: glDrawElements(GL_TRIANGLE_STRIP, count + 2, type, offset); break;
        case 2: drawLines(c, count * 2, type, offset); break;
        case 3: glDrawElements(GL_POINTS, count, type, offset); break;
        default: break;
    }
}

}  // namespace

// Fills the buffer and drawing slots of both tables, fixed-function in f and programmable in p.
// The loop gives both the operations that behave alike; the assignments after it set the slots
// that differ. A new operation of this group needs an entry in both tables, because the
// dispatchers call through the slot without testing it for null.
void TVXRendererContextFillBufferFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->getMaxAttributesCount = maxAttributesCommonGL;
        t->disableAttributeAtIndex = disableAttributeCommonGL;
        t->uninstallMeshSource = uninstallMeshSourceCommonGL;
        t->setupMeshSourceAtLocation = setupAtLocationCommonGL;
        t->setupResidentMeshSourceAtLocation = setupResidentAtLocationCommonGL;
        t->allocateBufferObject = allocateCommonGL;
        t->uploadMeshSourceToBufferObject = uploadMeshSourceCommonGL;
        t->uninstallMeshElement = uninstallMeshElementCommonGL;
        t->createBufferObjectForMeshElement = createForMeshElementCommonGL;
        t->uploadMeshElementToBufferObject = uploadMeshElementCommonGL;
        t->deleteBufferObject = deleteCommonGL;
        t->renderResidentMeshElement = renderResidentCommonGL;
    }
    f->cleanupClientState = cleanupClientStateFixed;
    f->setupClientState = setupClientStateFixed;
    f->setupMeshSourceAtSetIndex = setupAtSetIndexFixed;
    f->setupResidentMeshSourceAtSetIndex = setupResidentAtSetIndexFixed;
    f->bindBufferObject = bindFixed;
    f->createBufferObjectForMeshSource = createForMeshSourceFixed;
    p->cleanupClientState = clientStateProg;
    p->setupClientState = clientStateProg;
    p->setupMeshSourceAtSetIndex = setupAtSetIndexProg;
    p->setupResidentMeshSourceAtSetIndex = setupResidentAtSetIndexProg;
    p->bindBufferObject = bindProg;
    p->createBufferObjectForMeshSource = createForMeshSourceProg;
}

// --- dispatchers --------------------------------------------------------------------------------

namespace {
// Dereferences the context's table directly, so callers check the context first. The reference is
// fetched anew for each operation and should not be kept across a change of renderer.
const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}
// Only position sources (semantic 0) are counted; otherwise a mesh with positions, normals and
// texture coordinates would count its vertices three times. The count is taken at set-up, so
// positions set up once and drawn twice are counted once.
void countVertices(TVXRendererContext* c, TVXMeshSource* source) {
    if (source && TVXMeshSourceGetSemantic(source) == 0) c->processedVertices += VXTVX_MeshSourceGetCount(source);
}
}  // namespace

Ref<TVXBufferObject> TVXRendererContextAllocateBufferObject(TVXRendererContext* c, uint32_t target, uint64_t byteSize) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).allocateBufferObject(c, target, byteSize);
}

Ref<TVXBufferObject> TVXRendererContextCreateBufferObjectForMeshSource(TVXRendererContext* c, TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createBufferObjectForMeshSource(c, source);
}

Ref<TVXBufferObject> TVXRendererContextCreateBufferObjectForMeshElement(TVXRendererContext* c,
                                                                        TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createBufferObjectForMeshElement(c, element);
}

void TVXRendererContextUploadMeshSourceToBufferObject(TVXRendererContext* c, TVXMeshSource* source,
                                                      TVXBufferObject* buffer) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).uploadMeshSourceToBufferObject(c, source, buffer);
}

void TVXRendererContextUploadMeshElementToBufferObject(TVXRendererContext* c, TVXMeshElement* element,
                                                       TVXBufferObject* buffer) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).uploadMeshElementToBufferObject(c, element, buffer);
}

void TVXRendererContextBindBufferObject(TVXRendererContext* c, TVXBufferObject* buffer) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).bindBufferObject(c, buffer);
}

void TVXRendererContextDeleteBufferObject(TVXRendererContext* c, TVXBufferObject* buffer) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).deleteBufferObject(c, buffer);
}

void TVXRendererContextUninstallMeshSource(TVXRendererContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).uninstallMeshSource(c);
}

void TVXRendererContextUninstallMeshElement(TVXRendererContext* c) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).uninstallMeshElement(c);
}

void TVXRendererContextSetupClientState(TVXRendererContext* c, uint32_t flags, uint32_t sets) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).setupClientState(c, flags, sets);
}

void TVXRendererContextCleanupClientState(TVXRendererContext* c, uint32_t flags, uint32_t sets) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).cleanupClientState(c, flags, sets);
}

void TVXRendererContextSetupMeshSourceAtSetIndex(TVXRendererContext* c, TVXMeshSource* source, uint32_t setIndex) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).setupMeshSourceAtSetIndex(c, source, setIndex);
    countVertices(c, source);
}

void TVXRendererContextSetupResidentMeshSourceAtSetIndex(TVXRendererContext* c, TVXMeshSource* source,
                                                         TVXBufferObject* buffer, uint32_t setIndex) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).setupResidentMeshSourceAtSetIndex(c, source, buffer, setIndex);
    countVertices(c, source);
}

void TVXRendererContextSetupMeshSourceAtLocation(TVXRendererContext* c, TVXMeshSource* source, uint32_t location) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).setupMeshSourceAtLocation(c, source, location);
    countVertices(c, source);
}

void TVXRendererContextSetupResidentMeshSourceAtLocation(TVXRendererContext* c, TVXMeshSource* source,
                                                         TVXBufferObject* buffer, uint32_t location) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).setupResidentMeshSourceAtLocation(c, source, buffer, location);
    countVertices(c, source);
}

int32_t TVXRendererContextGetMaxAttributesCount(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    return backEnd(c).getMaxAttributesCount(c);
}

void TVXRendererContextDisableAttributeAtIndex(TVXRendererContext* c, uint32_t index) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).disableAttributeAtIndex(c, index);
}

// Adds the element's primitives, not its indexes, to the statistics: a list of 12 triangles adds
// 12, though 36 indexes are read. A null element is left for the back end to report and adds
// nothing.
void TVXRendererContextRenderResidentMeshElement(TVXRendererContext* c, TVXMeshElement* element,
                                                 TVXBufferObject* indexes) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    backEnd(c).renderResidentMeshElement(c, element, indexes);
    if (element) c->processedPrimitives += TVXMeshElementGetCount(element);
}

// Calls OpenGL directly instead of through a table, as the blend call is the same for both back
// ends. It sets the factors only; enabling blending is left to the caller, as drawLines does.
void TVXRendererContextSetBlendFunc(TVXRendererContext* c, uint32_t source, uint32_t destination) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    // For a premultiplied destination the colour uses the given factors, while alpha accumulates
    // as coverage. Source alpha 0.5 over destination alpha 0.5 gives 0.5 + 0.5 * 0.5 = 0.75; using
    // GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA for alpha too would give 0.5 and leave the result
    // too transparent.
    if (c->framebufferDestinationIsPremultiplied)
        glBlendFuncSeparate(source, destination, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else
        glBlendFunc(source, destination);
}
