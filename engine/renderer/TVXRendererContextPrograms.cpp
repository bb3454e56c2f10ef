// GLSL program objects, shared by both back ends.
#include "engine/renderer/TVXRendererContextPrograms.h"

#include <epoxy/gl.h>

#include <vector>

#include "engine/foundation/TVXUtilities.h"
#include "engine/renderer/TVXRendererContextCL.h"
#include "engine/renderer/TVXRendererContextFuncs.h"

namespace {

// Returns a copy, and an empty string when the object has no text, so callers can use the result
// without a null test.
std::string textOf(RfTypeRef string) {
    const std::string* text = RfStringGetText(string);
    return text ? *text : std::string();
}

// Builds the program object that matches the program's profile: OpenCL goes to the kernel path,
// anything else must be a GLSL program. Null means an unsupported kind, a missing vertex or
// fragment shader, or a failed build.
Ref<KsObject> createProgramObjectForProgramCommonGL(TVXRendererContext* c, TVXFXProgram* program) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(program)) return nullptr;
    uint32_t kind = TVXFXProgramGetProfile(program);
    if (kind == kTVXFXProfileOpenCL) {
        auto* kernel = TVXObjectCast<TVXFXCLKernel>(program);
        return kernel ? TVXRendererContextCreateCLKernelObject(c, kernel) : nullptr;
    }
    auto* glsl = TVXObjectCast<TVXFXGLSLProgram>(program);
    if (kind > kTVXFXProfileOpenCL || !glsl) {
        TVX_LOG_ERROR("TVXRendererContextCreateProgramObjectForProgram unsupported program");
        return nullptr;
    }
    // Queried after the early returns, so each path from here on reaches the restore at the end.
    // It guards the caller's current program against changes made during the build, such as by a
    // delegate's error handler.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    TVXFXShader* vertex = TVXFXGLSLProgramGetShader(glsl, kTVXFXShaderStageVertex);
    TVXFXShader* fragment = TVXFXGLSLProgramGetShader(glsl, kTVXFXShaderStageFragment);
    Ref<KsObject> answer;
    if (vertex && fragment) {
        TVXFXGLSLProgramDelegate* delegate = TVXFXGLSLProgramGetDelegate(glsl);
        TVXFXGLSLProgramDelegateCallbacks* callbacks =
            delegate ? TVXFXGLSLProgramDelegateGetCallbacks(delegate) : nullptr;
        // Error text is collected only if someone will receive it; otherwise a null pointer is
        // passed down and the info log is never fetched.
        bool reports = callbacks && callbacks->handleError;
        std::string errorText;
        GLuint handle = TVXCreateProgramObject(c, TVXFXShaderGetSource(vertex), TVXFXShaderGetSource(fragment),
                                               reports ? &errorText : nullptr);
        if (reports && !errorText.empty()) {
            Ref<KsError> error = TVXErrorCreate(0, errorText, "");
            // The handler is copied first because the field is cleared before the call. Clearing
            // it beforehand also keeps a build started from inside the handler from reporting
            // again.
            auto handleError = callbacks->handleError;
            // A delegate hears of one failed build only.
            callbacks->handleError = nullptr;
            handleError(nullptr, error.get(), TVXFXGLSLProgramDelegateGetUserInfo(delegate));
        }
        if (handle) {
            Ref<TVXFXGLSLProgramObject> object = TVXFXGLSLProgramObjectCreateWithProgramID(handle);
            if (object) {
                // Locations are filled in before the object is handed out, so callers can look up
                // uniforms by engine index straight away.
                TVXRendererContextFillProgramObjectLocations(c, glsl, object.get());
                answer = object;
            }
        }
    }
    glUseProgramObjectARB(GLhandleARB(current));
    return answer;
}

void deleteProgramObjectCommonGL(TVXRendererContext*, RfTypeRef programObject) {
    if (!TVX_CHECK_ARGUMENT(programObject)) return;
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(programObject);
    // A locked or attached resource is still in use and is left alone, as is an object without a
    // VRAM part.
    if (!part || part->lockCount || part->attachment) return;
    if (auto* kernel = TVXObjectCast<TVXFXCLKernelObject>(programObject))
        TVXRendererContextDeleteCLKernelObject(kernel);
    if (auto* glsl = TVXObjectCast<TVXFXGLSLProgramObject>(programObject)) {
        if (glsl->vram.glName) {
            glDeleteObjectARB(GLhandleARB(glsl->vram.glName));
            // Clearing the name makes a second call harmless: the test above then finds nothing to
            // delete.
            glsl->vram.glName = 0;
        }
    }
}

// Reads the name of one active uniform or attribute. GL demands the size and type outputs, but
// they are not used.
std::string activeName(GLuint handle, GLuint index, GLint longest, bool uniform) {
    // GL's longest length already counts the terminator; the extra byte and the minimum of 1 keep
    // the buffer non-empty even when GL reports 0.
    std::vector<GLcharARB> name(size_t(longest > 0 ? longest : 1) + 1, 0);
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    if (uniform)
        glGetActiveUniformARB(handle, index, GLsizei(name.size()), &length, &size, &type, name.data());
    else
        glGetActiveAttribARB(handle, index, GLsizei(name.size()), &length, &size, &type, name.data());
    return std::string(name.data(), size_t(length > 0 ? length : 0));
}

// Records locations in two ways for a linked program. First GL's own list of active names is
// stored by symbol; then the names the engine program declares are looked up and stored in arrays
// by engine index, which is what the index-based uniform lookups use.
void fillLocationsCommonGL(TVXRendererContext*, TVXFXGLSLProgram* program, TVXFXGLSLProgramObject* object) {
    if (!TVX_CHECK_ARGUMENT(program) || !TVX_CHECK_ARGUMENT(object)) return;
    GLuint h = TVXFXGLSLProgramObjectGetProgramID(object);
    GLint count = 0, longest = 0;
    glGetObjectParameterivARB(h, GL_OBJECT_ACTIVE_UNIFORMS_ARB, &count);
    glGetObjectParameterivARB(h, GL_OBJECT_ACTIVE_UNIFORM_MAX_LENGTH_ARB, &longest);
    for (GLint i = 0; i < count; ++i) {
        std::string name = activeName(h, GLuint(i), longest, true);
        GLint location = glGetUniformLocationARB(h, name.c_str());
        TVXFXGLSLProgramObjectSetUniformSymbol(object, RfStringCreateWithText(name).get(), location);
    }
    count = longest = 0;
    glGetObjectParameterivARB(h, GL_OBJECT_ACTIVE_ATTRIBUTES_ARB, &count);
    glGetObjectParameterivARB(h, GL_OBJECT_ACTIVE_ATTRIBUTE_MAX_LENGTH_ARB, &longest);
    for (GLint i = 0; i < count; ++i) {
        std::string name = activeName(h, GLuint(i), longest, false);
        // Built-in attributes such as gl_Vertex can appear in the active list but have no generic
        // location, so −1 is stored for them.
        GLint location = glGetAttribLocationARB(h, name.c_str());
        TVXFXGLSLProgramObjectSetAttributeSymbol(object, RfStringCreateWithText(name).get(), location);
    }
    Ref<RfArray> attributes = TVXFXGLSLProgramCopyAttributesNames(program);
    RfIndex n = attributes ? RfArrayGetCount(attributes.get()) : 0;
    // Starts at −1 so that a slot no name claims reads as absent.
    std::vector<int64_t> attributeLocations(size_t(n), -1);
    for (RfIndex i = 0; i < n; ++i) {
        auto name = static_cast<RfStringRef>(RfArrayGetObjectAtIndex(attributes.get(), i));
        int64_t index = TVXFXGLSLProgramGetAttributeIndex(program, name);
        // Engine indexes run from 0 to n − 1; others have no entry.
        if (index >= 0 && index < n)
            attributeLocations[size_t(index)] = glGetAttribLocationARB(h, textOf(name).c_str());
    }
    TVXFXGLSLProgramObjectSetAttributesLocations(object, attributeLocations.data(), n);
    Ref<RfArray> uniforms = TVXFXGLSLProgramCopyUniformsNames(program);
    RfIndex u = uniforms ? RfArrayGetCount(uniforms.get()) : 0;
    TVX_ASSERT_TEXT("inconsistency2 in __FillProgramObjectLocations", u <= kTVXProgramObjectMaxUniforms,
                    "inconsistency2 in __FillProgramObjectLocations");
    // Sized for the maximum instead of the number of names, because indexes may have gaps: a
    // program with 3 uniforms can use index 90.
    std::vector<int64_t> uniformLocations(size_t(kTVXProgramObjectMaxUniforms), -1);
    int64_t highest = 0;
    for (RfIndex i = 0; i < u; ++i) {
        auto name = static_cast<RfStringRef>(RfArrayGetObjectAtIndex(uniforms.get(), i));
        int64_t index = TVXFXGLSLProgramGetUniformIndex(program, name);
        // This check, not the assertion on the count, is what keeps the write below inside the
        // array.
        if (index < 0 || index >= kTVXProgramObjectMaxUniforms) continue;
        int64_t location = glGetUniformLocationARB(h, textOf(name).c_str());
        uniformLocations[size_t(index)] = location;
        // Tracks the last index that really has a location. With uniforms at 3, 10 and 40, where
        // the linker dropped 40, `highest` ends at 10 and 11 entries are passed on. If none is
        // found, a single entry of −1 is passed.
        if (location != -1 && index > highest) highest = index;
    }
    TVXFXGLSLProgramObjectSetUniformsLocations(object, uniformLocations.data(), highest + 1);
}

const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}

}  // namespace

// On success the shader is attached to `program`; on failure `*shader` is 0 and nothing is
// attached. `errorText` may be null and is appended to, so one string can collect the errors of
// several shaders.
bool TVXCreateCompileAndAttachShader(TVXRendererContext*, RfStringRef source, uint32_t* shader, uint32_t type,
                                     uint32_t program, std::string* errorText) {
    if (!TVX_CHECK_ARGUMENT(shader)) return false;
    *shader = glCreateShaderObjectARB(type);
    if (!*shader) return false;
    char* text = TVXCreateCStringFromString(source);
    const GLcharARB* sources[] = {text ? text : ""};
    glShaderSourceARB(*shader, 1, sources, nullptr);
    // glShaderSource copies the text, so it can be freed before compiling. The null length array
    // tells GL that the string ends at its terminator.
    TVXFree(text);
    glCompileShaderARB(*shader);
    GLint compiled = 0;
    glGetObjectParameterivARB(*shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    if (!compiled) {
        if (errorText) {
            *errorText += textOf(source);
            // Puts the log on a line of its own after the source.
            if (!errorText->empty() && errorText->back() != '\n') *errorText += '\n';
            // GL cuts a longer log to fit and always terminates it; `length` excludes the
            // terminator.
            GLcharARB log[1000] = {0};
            GLsizei length = 0;
            glGetInfoLogARB(*shader, GLsizei(sizeof log), &length, log);
            *errorText += std::string(log, size_t(length > 0 ? length : 0)) + "\n";
        }
        glDeleteObjectARB(*shader);
        *shader = 0;
        return false;
    }
    glAttachObjectARB(program, *shader);
    // Deleting an attached shader only marks it. GL frees it when the program is deleted, so the
    // program becomes its sole keeper.
    glDeleteObjectARB(*shader);
    return true;
}

// Returns a linked program name, or 0 with everything cleaned up. A null source skips that stage.
uint32_t TVXCreateProgramObject(TVXRendererContext* c, RfStringRef vertexSource, RfStringRef fragmentSource,
                                std::string* errorText) {
    GLhandleARB program = glCreateProgramObjectARB();
    if (!program) return 0;
    bool ok = true;
    uint32_t shader = 0;
    if (vertexSource)
        ok = TVXCreateCompileAndAttachShader(c, vertexSource, &shader, GL_VERTEX_SHADER, program, errorText) && ok;
    // The compile call stands before `&& ok`, so the fragment shader is compiled even after the
    // vertex shader failed and one report covers both.
    if (fragmentSource)
        ok = TVXCreateCompileAndAttachShader(c, fragmentSource, &shader, GL_FRAGMENT_SHADER, program, errorText) && ok;
    GLint linked = 0;
    if (ok) {
        glLinkProgramARB(program);
        glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    }
    // `linked` is still 0 when linking was skipped, so this one test handles both compile and link
    // failures.
    if (!linked) {
        glDeleteObjectARB(program);
        return 0;
    }
    return program;
}

// Both back ends share these functions, so a program object can be created and deleted whichever
// renderer is current.
void TVXRendererContextFillProgramFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->deleteProgramObject = deleteProgramObjectCommonGL;
        t->createProgramObjectForProgram = createProgramObjectForProgramCommonGL;
        t->fillProgramObjectLocations = fillLocationsCommonGL;
    }
}

// Unlike the uniform setters, this and the two functions below call the entry without testing it,
// so the table must already have been filled.
Ref<KsObject> TVXRendererContextCreateProgramObjectForProgram(TVXRendererContext* c, TVXFXProgram* program) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    return backEnd(c).createProgramObjectForProgram(c, program);
}

void TVXRendererContextDeleteProgramObject(TVXRendererContext* c, RfTypeRef programObject) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).deleteProgramObject(c, programObject);
}

void TVXRendererContextFillProgramObjectLocations(TVXRendererContext* c, TVXFXGLSLProgram* program,
                                                  TVXFXGLSLProgramObject* programObject) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).fillProgramObjectLocations(c, program, programObject);
}
