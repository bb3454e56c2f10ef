/*
 * Compiles a vertex and a fragment source into a GL program, turns the program's active uniforms
 * into input ports, and runs the subpatches with that program in use. The GL objects live in one
 * context at a time, recorded in objectsContext_: a shared software context while the patch is not
 * set up, so that sources can compile and make ports without a display, and the rendering context
 * between setup and cleanup. Each move destroys the objects, creates new ones, reloads the sources
 * and looks the uniform locations up again. softwareMode_ tells which side the patch is on, and
 * shaderValid_ whether the last link succeeded.
 */
#include "patches/programmable/VXGLSLShader.h"

#include <GL/glu.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <string_view>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "image/VXImage.h"
#include "patches/common/VXOpenGLPort_Image.h"
#include "patches/common/VXVisualSupport.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/ZGL/ZGLSourceCheck.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderingManager.h"
#include "render/VXZGLContext.h"
#include "runtime/VXScalarPorts.h"

// The class of its own lets ksCast tell a real uniform's description from the plain
// VXParameterInfo that skipParameter() puts in the same list.
KS_DEFINE_CLASS(GLSLParameterInfo, VXParameterInfo, nullptr)
VX_REGISTER_PATCH_CLASS(VXGLSLShader)

namespace {

// Process-wide state shared by all patches of this class. The context is created at most once, and
// gSoftwareContextTried remembers a failure as well as a success, so a failed creation is not
// attempted again.
std::atomic<ZGLContext*> gSoftwareContext{nullptr};
std::atomic<bool> gSoftwareContextTried{false};
std::atomic<bool> gSoftwareContextUnavailable{false};
std::atomic<bool> gExtensionsUnavailable{false};

// Also serves as a marker: logStatus compares messages with this text and stays silent on a match,
// so a compile without a context does not fill the log.
const char* const kNoContextMessage = "< No OpenGL context available >";

// The status carries no "error" key: lacking a context says nothing about whether the source is
// good.
KsDictionary noContextStatus() {
    KsDictionary status;
    status.set("message", kNoContextMessage);
    return status;
}

void logSoftwareContextFailure(const char* function, ZGLError error) {
    GFLog("%s() called from \"%s\" returned error %i (\"%s\")", function, "_SharedSoftwareGLContext", int(error),
          ZGLErrorString(error));
}

const char* gluText(GLenum error) {
    // gluErrorString returns null for a code it does not know.
    const GLubyte* text = gluErrorString(error);
    return text ? reinterpret_cast<const char*>(text) : "unknown error";
}

bool endsWith(const std::string& text, std::string_view suffix) {
    // The size test must come first: without it, the unsigned subtraction would wrap for a text
    // shorter than the suffix and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The description of an active uniform, or null when it gets no port.
Ref<VXParameterInfo> describeUniform(const std::string& name, GLenum type, GLint location) {
    // The second argument is the number of ports: a vec3 becomes three number ports, a bool one
    // boolean port. Types not listed, such as matrices and cube samplers, end in null and the
    // caller skips them.
    switch (type) {
        case GL_FLOAT: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Number, 1, location);
        case GL_FLOAT_VEC2: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Number, 2, location);
        case GL_FLOAT_VEC3: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Number, 3, location);
        case GL_FLOAT_VEC4:
            // The name decides here, case included: a vec4 called "tintColor" gets a single color
            // port, while one called "tint" gets four number ports.
            if (endsWith(name, "Color")) return GLSLParameterInfo::infoWithType(kVXProgrammableType_Color, 1, location);
            return GLSLParameterInfo::infoWithType(kVXProgrammableType_Number, 4, location);
        case GL_INT: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Index, 1, location);
        case GL_INT_VEC2: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Index, 2, location);
        case GL_INT_VEC3: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Index, 3, location);
        case GL_INT_VEC4: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Index, 4, location);
        case GL_BOOL: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Boolean, 1, location);
        case GL_BOOL_VEC2: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Boolean, 2, location);
        case GL_BOOL_VEC3: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Boolean, 3, location);
        case GL_BOOL_VEC4: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Boolean, 4, location);
        // The stored location also tells the two sampler kinds apart. A 2D sampler at location 3
        // is stored as 4 and a rectangle sampler at 3 as -4; at location 0 they are 1 and -1.
        // Locations found here are never negative, so a value below 1 means rectangle, and execute
        // and refreshLocations rely on that.
        case GL_SAMPLER_2D: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Image, 1, location + 1);
        case GL_SAMPLER_2D_RECT: return GLSLParameterInfo::infoWithType(kVXProgrammableType_Image, 1, ~location);
        default: return nullptr;
    }
}

// Holds a platform context locked for a scope (null is left alone).
using Locked = VXVisualGLLock;

}  // namespace

// ---- GLSLParameterInfo ----

GLSLParameterInfo::GLSLParameterInfo(int32_t type, uint64_t size, int32_t location)
    : VXParameterInfo(type, size), location_(location) {}

GLSLParameterInfo::~GLSLParameterInfo() = default;

Ref<GLSLParameterInfo> GLSLParameterInfo::infoWithType(int32_t type, uint64_t size, int32_t location) {
    return makeRef<GLSLParameterInfo>(type, size, location);
}

bool GLSLParameterInfo::isEqualTo(VXParameterInfo* other) const {
    // Locations do not count in the comparison, but a match has a side effect: this object's
    // location is written into the other one. Two descriptions that differ only in location are
    // therefore equal, and the other is brought up to date by being compared.
    if (!VXParameterInfo::isEqualTo(other)) return false;
    static_cast<GLSLParameterInfo*>(other)->location_ = location_;
    return true;
}

// ---- the shared software context ----

ZGLContextObj VXGLSLShader::sharedSoftwareGLContext() {
    // Once the flag is seen as true, no lock is needed: the context is stored before the flag, and
    // the release and acquire pair makes it visible along with the flag. The result is null when
    // creation failed.
    if (gSoftwareContextTried.load(std::memory_order_acquire)) return gSoftwareContext.load(std::memory_order_acquire);
    GFNodeManager::lock();
    // Checked again under the lock, since another thread may have finished the creation while this
    // one waited. Relaxed order is enough because the lock already orders the two threads.
    if (!gSoftwareContextTried.load(std::memory_order_relaxed)) {
        const ZGLPixelFormatAttribute attributes[] = {
            kZGLPFARendererID, ZGLPixelFormatAttribute(kZGLRendererGenericFloatID), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> format;
        GLint count = 0;
        ZGLError error = ZGLChoosePixelFormat(attributes, &format, &count);
        // A call that reports success but yields no format is treated as a failure, so the branch
        // below can use the format without a further test.
        if (error == kZGLNoError && !format) error = kZGLBadPixelFormat;
        if (error != kZGLNoError) {
            logSoftwareContextFailure("ZGLChoosePixelFormat", error);
        } else {
            Ref<ZGLContext> context;
            error = ZGLCreateContext(format.get(), nullptr, &context);
            if (error != kZGLNoError || !context)
                logSoftwareContextFailure("ZGLCreateContext", error != kZGLNoError ? error : kZGLBadContext);
            else
                gSoftwareContext.store(context.leak(), std::memory_order_release);  // never destroyed
        }
        gSoftwareContextTried.store(true, std::memory_order_release);
    }
    GFNodeManager::unlock();
    return gSoftwareContext.load(std::memory_order_acquire);
}

void VXGLSLShader::setSoftwareContextUnavailableForTesting(bool unavailable) {
    gSoftwareContextUnavailable.store(unavailable, std::memory_order_release);
}

void VXGLSLShader::setShaderExtensionsUnavailableForTesting(bool unavailable) {
    gExtensionsUnavailable.store(unavailable, std::memory_order_release);
}

ZGLContextObj VXGLSLShader::softwareContext() const {
    // The testing switch is honoured here only; sharedSoftwareGLContext() itself ignores it, and a
    // context that already exists is kept.
    if (gSoftwareContextUnavailable.load(std::memory_order_acquire)) return nullptr;
    return sharedSoftwareGLContext();
}

// ---- class answers and lifecycle ----

KsClass* VXGLSLShader::portClassFromParameterInfo(const VXParameterInfo* info) const {
    // execute casts the port of an image uniform to VXOpenGLPort_Image without a check, so this
    // choice and that cast must change together.
    if (info && info->type() == kVXProgrammableType_Image) return VXOpenGLPort_Image::staticClass();
    return VXProgrammablePatch::portClassFromParameterInfo(info);
}

bool VXGLSLShader::initWithIdentifier(const GFIdentifier& identifier) {
    // Without a software context the patch still loads: it has no shader objects until a set-up,
    // and its compiles say that no context is available.
    if (ZGLContextObj context = softwareContext()) _createShaders(context);
    softwareMode_ = true;
    return VXProgrammablePatch::initWithIdentifier(identifier);
}

VXGLSLShader::~VXGLSLShader() {
    // The objects must be deleted in the context that holds them, which may be the software one or
    // a rendering one; with no context recorded there is nothing to delete.
    if (objectsContext_) _destroyShaders(objectsContext_.get());
}

bool VXGLSLShader::debugging() const {
    VXPatchRenderingInfo* info = _renderingInfo();
    // Answers false when there is no rendering info, so the messages that depend on it are then
    // dropped.
    return info && (info->flags & kVXRenderingFlagDebugging);
}

bool VXGLSLShader::setup(VXContext* context) {
    if (!ksCast<VXOpenGLContext>(context)) return false;
    ZGLContextObj platform = VXVisualPlatformContext(context);
    // Without a platform context, or without the extensions checked below, setup still succeeds
    // but softwareMode_ stays as it was. In software mode execute runs the subpatches and leaves
    // the current program alone.
    if (!platform) return true;
    Locked lock(platform);
    bool supported = !gExtensionsUnavailable.load(std::memory_order_acquire);
    for (const char* extension :
         {"GL_ARB_shading_language_100", "GL_ARB_shader_objects", "GL_ARB_vertex_shader", "GL_ARB_fragment_shader"})
        supported = supported && VXGLExtensionSupported(platform, extension);
    if (!supported) {
        if (debugging()) logMessage("ARB shader extensions are not supported: GLSL Shader will have no effect");
        return true;
    }
    // Must be read before _destroyShaders, which clears objectsContext_. It selects between
    // reloading sources whose ports may already exist and compiling for the first time.
    const bool hadObjects = objectsContext_ != nullptr;
    if (hadObjects) _destroyShaders(objectsContext_.get());
    _createShaders(platform);
    softwareMode_ = false;
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    // Falls back to 16 when the query yields nothing usable. execute hands out texture units from
    // 0 up to this limit, excluded.
    maxImageUnits_ = units > 0 ? uint32_t(units) : 16;
    if (hadObjects) {
        // Loading and refreshing leaves the parameter list, and so the ports, in place: only the
        // locations inside the descriptions change, as a fresh link may number the uniforms
        // differently.
        _loadShaders(platform);
        refreshLocations();
    } else {
        // Nothing could compile before: compiling now also makes the uniform ports.
        for (const std::string& type : sourceTypes()) recompileSourceOfType(type);
    }
    // A newly linked program starts with default uniform values, so the next execution has to send
    // every value, not just those of the ports that changed.
    updateAllUniforms_ = true;
    return true;
}

void VXGLSLShader::cleanup(VXContext*) {
    // Already on the software side, either because setup never got as far as the rendering context
    // or because cleanup has run before.
    if (softwareMode_) return;
    if (objectsContext_) _destroyShaders(objectsContext_.get());
    // If there is no software context, the patch is left without objects and objectsContext_ stays
    // null; the next setup then takes its first-time path and recompiles the sources.
    if (ZGLContextObj software = softwareContext()) {
        _createShaders(software);
        _loadShaders(software);
        refreshLocations();
    }
    softwareMode_ = true;
}

// ---- shader objects ----

void VXGLSLShader::logGLError(ZGLContextObj) {
    // glGetError reads and clears an error of the current context, so the callers invoke this
    // while they still hold their lock.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) _logMessage(KsFormat("OpenGL error 0x%04X (%s)", unsigned(error), gluText(error)));
}

void VXGLSLShader::_createShaders(ZGLContextObj context) {
    if (!context)
        GFThrowException(this, "_createShaders:", KsGenericException, "Argument \"%s\" cannot be null", "zgl_ctx");
    Locked lock(context);
    // Overwrites the three object names without deleting anything, so any earlier objects must
    // have gone through _destroyShaders first.
    vertexShader_ = glCreateShader(GL_VERTEX_SHADER);
    fragmentShader_ = glCreateShader(GL_FRAGMENT_SHADER);
    shader_ = glCreateProgram();
    glAttachShader(shader_, vertexShader_);
    glAttachShader(shader_, fragmentShader_);
    // GL object names mean something only in the context they were made in, so the context is kept
    // with them. The reference also keeps it alive for as long as the objects exist.
    objectsContext_ = Ref<ZGLContext>(context);
    shaderValid_ = false;
    logGLError(context);
}

void VXGLSLShader::_destroyShaders(ZGLContextObj context) {
    if (!context)
        GFThrowException(this, "_destroyShaders:", KsGenericException, "Argument \"%s\" cannot be null", "zgl_ctx");
    Locked lock(context);
    glDetachShader(shader_, vertexShader_);
    glDetachShader(shader_, fragmentShader_);
    glDeleteProgram(shader_);
    glDeleteShader(vertexShader_);
    glDeleteShader(fragmentShader_);
    // Zeroed names, a false shaderValid_ and a null objectsContext_ together form the "no objects"
    // state that setup, compileSourceOfType and the destructor test through objectsContext_.
    shader_ = vertexShader_ = fragmentShader_ = 0;
    shaderValid_ = false;
    objectsContext_ = nullptr;
    logGLError(context);
}

void VXGLSLShader::_loadShaders(ZGLContextObj context) {
    if (!context)
        GFThrowException(this, "_loadShaders:", KsGenericException, "Argument \"%s\" cannot be null", "zgl_ctx");
    Locked lock(context);
    // The statuses of both compiles are dropped here; a failure shows only as a false
    // shaderValid_. Unlike compileSourceOfType, this neither logs a source's messages nor touches
    // the parameter list.
    _compileShader(vertexShader_, storedSourceOfType("vertexShader"), context);
    _compileShader(fragmentShader_, storedSourceOfType("fragmentShader"), context);
    shaderValid_ = _linkShaderOnContext(context);
    logGLError(context);
}

KsDictionary VXGLSLShader::_compileShader(uint32_t shader, const std::string* source, ZGLContextObj context) {
    if (!context)
        GFThrowException(this, "_compileShader:withSource:onContext:", KsGenericException,
                         "Argument \"%s\" cannot be null", "zgl_ctx");
    // Returns before the shader object is touched, so its compile status stays what it was; for an
    // object just created that is false, and _linkShaderOnContext then declines to link.
    if (!source) {
        KsDictionary status;
        status.set("line", KsValue(int64_t(1)));
        status.set("message", "Invalid shader source");
        return status;
    }
    Locked lock(context);
    if (std::optional<ZGLSourceProblem> problem = ZGLCheckShaderSource(*source)) {
        // The driver's compiler would overflow its stack or memory on it. An empty source leaves
        // the shader failed, so that the program does not link with what it held before.
        const char* empty = "";
        glShaderSource(shader, 1, &empty, nullptr);
        glCompileShader(shader);
        KsDictionary status;
        status.set("line", KsValue(int64_t(problem->line)));
        status.set("message", "The source is refused: " + problem->message);
        return status;
    }
    const char* text = source->c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // An empty status means the compiler had nothing to say. A log can also come with a successful
    // compile, so its presence alone does not mean failure; compileSourceOfType asks for
    // GL_COMPILE_STATUS to decide that.
    if (length <= 0) return KsDictionary();
    std::string log(size_t(length), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, log.data());
    // The reported length includes the terminating null and the written count does not, so the
    // resize cuts the log to its real text.
    log.resize(size_t(std::max<GLsizei>(written, 0)));
    return statusFromInfoLog(log);
}

bool VXGLSLShader::_linkShaderOnContext(ZGLContextObj context) {
    if (!context)
        GFThrowException(this, "_linkShaderOnContext:", KsGenericException, "Argument \"%s\" cannot be null",
                         "zgl_ctx");
    Locked lock(context);
    GLint vertex = 0, fragment = 0;
    glGetShaderiv(vertexShader_, GL_COMPILE_STATUS, &vertex);
    glGetShaderiv(fragmentShader_, GL_COMPILE_STATUS, &fragment);
    // Linking waits until both shaders have compiled. When the two sources are compiled one after
    // the other on new objects, the first call therefore ends here with false, and the second one
    // links.
    if (!vertex || !fragment) return false;
    glLinkProgram(shader_);
    GLint linked = 0;
    glGetProgramiv(shader_, GL_LINK_STATUS, &linked);
    return linked != 0;
}

KsDictionary VXGLSLShader::statusFromInfoLog(const std::string& log) {
    KsDictionary status;
    const size_t n = log.size();
    size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < n && std::isspace(static_cast<unsigned char>(log[pos]))) ++pos;
    };
    // Skips white space before the word; a failed scan leaves the position where it was.
    auto scan = [&](std::string_view word) {
        const size_t start = pos;
        skipSpace();
        if (log.compare(pos, word.size(), word) == 0) {
            pos += word.size();
            return true;
        }
        pos = start;
        return false;
    };
    scan("ERROR:");
    skipSpace();
    size_t colon = log.find(':', pos);
    // The part before the first colon, the source string number in such logs, is passed over. With
    // no colon at all the position goes to the end, both scans for ":" fail, and the status comes
    // back empty.
    pos = colon == std::string::npos ? n : colon;
    if (scan(":")) {
        size_t digits = pos;
        while (digits < n && std::isspace(static_cast<unsigned char>(log[digits]))) ++digits;
        const size_t first = digits;
        while (digits < n && std::isdigit(static_cast<unsigned char>(log[digits]))) ++digits;
        if (digits > first) {
            int64_t line = 0;
            // A number too large for 64 bits leaves "line" unset, but the scan still moves past
            // its digits and the message is read as usual.
            if (std::from_chars(log.data() + first, log.data() + digits, line).ec == std::errc())
                status.set("line", KsValue(line));
            pos = digits;
            // The column some compilers give after the line: "(5)".
            if (pos < n && log[pos] == '(') {
                size_t close = pos + 1;
                while (close < n && std::isdigit(static_cast<unsigned char>(log[close]))) ++close;
                // The column is skipped only when it is complete, with at least one digit and a
                // closing parenthesis; otherwise the position stays at the opening one.
                if (close < n && log[close] == ')' && close > pos + 1) pos = close + 1;
            }
        }
    }
    if (scan(":")) {
        // The severity word of the same compilers: ": error: text".
        if (!scan("error:")) scan("warning:");
    }
    size_t probe = pos;
    while (probe < n && std::isspace(static_cast<unsigned char>(log[probe]))) ++probe;
    if (probe >= n) return status;
    // The extra 1 drops the single blank that follows the last colon: in "0:12: bad", the position
    // is 5 after that colon and the message starts at 6. The min keeps substr within the text.
    std::string message = log.substr(std::min(pos + 1, n));
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    if (!message.empty()) status.set("message", message);
    return status;
}

// ---- compiling ----

void VXGLSLShader::refreshLocations() {
    // Needs a linked program to ask. When the reload failed, the descriptions keep their old
    // locations, which execute does not use while shaderValid_ is false.
    if (!shaderValid_ || !objectsContext_) return;
    Locked lock(objectsContext_.get());
    GFList* list = parameterList();
    for (size_t i = 0; i < list->count(); ++i) {
        auto* info = ksCast<GLSLParameterInfo>(list->objectPtrAtIndex(i));
        const std::string* name = list->keyAtIndex(i).getIfString();
        // Entries for skipped uniforms are plain VXParameterInfo objects, so the cast yields null
        // and they are passed over.
        if (!info || !name || info->type() == kVXProgrammableType_Skip) continue;
        GLint location = glGetUniformLocation(shader_, name->c_str());
        if (info->type() == kVXProgrammableType_Image)
            info->setLocation(info->location() < 1 ? ~location : location + 1);
        else
            info->setLocation(location);
    }
}

void VXGLSLShader::logStatus(const std::string& type, const KsDictionary& status) const {
    const std::string* message = status.findString("message");
    if (!message || message->empty() || *message == kNoContextMessage) return;
    const KsValue* line = status.find("line");
    const int64_t number = line && line->isNumeric() ? line->integerValue() : 0;
    // The text comes from the composition's own source: one message stays one line.
    const std::string text = KsLogEscape(*message);
    if (status.findBool("error").value_or(false)) {
        if (GFLogErrors())
            logMessage("<ERROR> %@: Compiling \"%@\" failed at line %lli: %@", this, type, (long long)number, text);
    } else if (GFLogWarnings()) {
        logMessage("<WARNING> %@: Compiling \"%@\" reported at line %lli: %@", this, type, (long long)number, text);
    }
}

std::optional<KsDictionary> VXGLSLShader::compileSourceOfType(const std::string& type) {
    ZGLContextObj context = objectsContext_.get();
    if (!context) return noContextStatus();
    Locked lock(context);
    // Any type other than "fragmentShader" is compiled into the vertex shader object.
    const uint32_t object = type == "fragmentShader" ? fragmentShader_ : vertexShader_;
    KsDictionary status = _compileShader(object, storedSourceOfType(type), context);
    shaderValid_ = _linkShaderOnContext(context);
    // The link log is consulted only when the compiler left no message, so a compiler's message is
    // never overwritten by the linker's.
    if (!status.contains("message")) {
        GLint length = 0;
        glGetProgramiv(shader_, GL_INFO_LOG_LENGTH, &length);
        // A length of 1 is just the terminating null, that is, an empty log.
        if (length > 1) {
            std::string log(size_t(length), '\0');
            GLsizei written = 0;
            glGetProgramInfoLog(shader_, length, &written, log.data());
            log.resize(size_t(std::max<GLsizei>(written, 0)));
            while (!log.empty() && std::isspace(static_cast<unsigned char>(log.back()))) log.pop_back();
            if (!log.empty()) status.set("message", log);
        }
    }
    // Ports follow the uniforms of a complete program only: while either source is broken the
    // parameter list stays as it was, so a typing error does not change the ports.
    if (shaderValid_) {
        GLint count = 0, longest = 0;
        glGetProgramiv(shader_, GL_ACTIVE_UNIFORMS, &count);
        glGetProgramiv(shader_, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
        std::vector<char> buffer(size_t(std::max(longest, 1)) + 1);
        Ref<GFList> list = GFList::list();
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            GLint size = 0;
            GLenum uniformType = 0;
            glGetActiveUniform(shader_, GLuint(i), GLsizei(buffer.size()), &length, &size, &uniformType, buffer.data());
            const std::string name(buffer.data(), size_t(std::max<GLsizei>(length, 0)));
            const GLint location = glGetUniformLocation(shader_, name.c_str());
            Ref<VXParameterInfo> info;
            // Arrays of two or more elements get no port. Neither do built-in uniforms such as
            // gl_ModelViewMatrix, for which glGetUniformLocation returns -1.
            if (isKeyValid(&name) && size < 2 && location >= 0) info = describeUniform(name, uniformType, location);
            if (!info) {
                if (debugging()) logMessage("Ignored uniform \"%s\"", KsLogEscape(name).c_str());
                // A placeholder is added instead of nothing, so the list keeps one entry per
                // active uniform, in the program's order.
                info = VXParameterInfo::skipParameter();
            }
            list->addObject(KsValue(Ref<KsObject>(info)), KsValue(name));
        }
        setParameterList(list.get());
        updateAllUniforms_ = true;
    }
    GLint compiled = 0;
    glGetShaderiv(object, GL_COMPILE_STATUS, &compiled);
    // The flag reports the compile of this one source. A program that did not link shows in
    // shaderValid_ instead, which is also false when the other source is the one that does not
    // compile.
    if (!compiled) status.set("error", true);
    logStatus(type, status);
    return status;
}

// ---- rendering ----

bool VXGLSLShader::execute(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    const bool meshOnly = arguments.findBool(VXRenderingHintMeshOnlyModeKey).value_or(false);
    Locked lock(platform);
    // In software mode the shader objects belong to another context, so they must not be used
    // here. In either excluded case the subpatches still run, under whatever program is already
    // current.
    const bool applies = !softwareMode_ && !meshOnly;
    GLint savedProgram = 0;
    boundImages_.clear();
    if (applies) {
        // The previous program is put back after the subpatches, which lets shader patches nest.
        // An invalid shader puts program 0 in use, so the subpatches then draw without this
        // patch's shaders.
        glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
        glUseProgram(shaderValid_ ? shader_ : 0);
        if (shaderValid_) {
            GFList* list = parameterList();
            const std::vector<VXProgrammablePorts>& ports = parameterPorts();
            // Descriptions and port groups are matched by index, and a group without ports is
            // passed over. glUniform calls act on the program in use, so this loop has to stay
            // after glUseProgram.
            for (size_t i = 0; i < list->count() && i < ports.size(); ++i) {
                const auto* info = ksCast<GLSLParameterInfo>(list->objectPtrAtIndex(i));
                const VXProgrammablePorts& entry = ports[i];
                if (!info || entry.empty()) continue;
                const GLint location = info->location();
                if (info->size() == 1) {
                    VXPort* port = entry[0].get();
                    const bool image = info->type() == kVXProgrammableType_Image;
                    // Images are never skipped as unchanged: their textures are unbound at the end
                    // of each execution, and the unit depends on how many were bound before them
                    // in this pass.
                    if (!updateAllUniforms_ && !port->wasUpdated() && !image) continue;
                    switch (info->type()) {
                        case kVXProgrammableType_Boolean:
                            glUniform1i(location, static_cast<VXBooleanPort*>(port)->booleanValue() ? 1 : 0);
                            break;
                        case kVXProgrammableType_Index:
                            glUniform1i(location, GLint(static_cast<VXIndexPort*>(port)->indexValue()));
                            break;
                        case kVXProgrammableType_Number:
                            glUniform1f(location, float(static_cast<VXNumberPort*>(port)->doubleValue()));
                            break;
                        case kVXProgrammableType_Color: {
                            double r, g, b, a;
                            static_cast<VXColorPort*>(port)->getRGBA(&r, &g, &b, &a);
                            glUniform4f(location, float(r), float(g), float(b), float(a));
                            break;
                        }
                        case kVXProgrammableType_Image: {
                            // The unit equals the position the port will take in boundImages_. The
                            // release loop at the end relies on this, so each unit taken must be
                            // matched by exactly one push_back.
                            const uint32_t unit = uint32_t(boundImages_.size());
                            if (unit >= maxImageUnits_) {
                                if (debugging())
                                    logMessage("Ignored image uniform \"%s\": all %u texture units are in use",
                                               KsLogEscape(*list->keyAtIndex(i).getIfString()).c_str(),
                                               unsigned(maxImageUnits_));
                                // Leaves only the switch: uniforms further down the list are still
                                // sent.
                                break;
                            }
                            auto* imagePort = static_cast<VXOpenGLPort_Image*>(port);
                            const bool rectangle = location < 1;
                            KsValue matrix;
                            uint64_t levels = 0;
                            if (VXImage* value = imagePort->imageValue()) {
                                matrix = value->metadataForKey("textureMatrix").value_or(KsValue());
                                // Rectangle textures have no mipmap levels, so the count from the
                                // image's metadata is read for 2D samplers only and stays 0
                                // otherwise.
                                if (!rectangle)
                                    if (std::optional<KsValue> l = value->metadataForKey("textureLevels");
                                        l && l->isNumeric())
                                        levels = uint64_t(l->integerValue());
                            }
                            imagePort->setOnOpenGLContextUnit(context, GL_TEXTURE0 + unit, DyRect{},
                                                              rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D, levels,
                                                              matrix);
                            // Undoes the storage form: 4 gives location 3 for a 2D sampler, and -4
                            // gives 3 for a rectangle one. The value sent is the unit's number,
                            // not GL_TEXTURE0 plus it.
                            glUniform1i(rectangle ? ~location : location - 1, GLint(unit));
                            boundImages_.push_back(imagePort);
                            break;
                        }
                        default: break;
                    }
                } else {
                    // A vector is sent as a whole, so one changed component is enough to read them
                    // all again. A group with fewer ports than components is left out.
                    bool changed = updateAllUniforms_;
                    for (const Ref<VXPort>& port : entry) changed = changed || port->wasUpdated();
                    if (!changed || entry.size() < info->size()) continue;
                    if (info->type() == kVXProgrammableType_Number) {
                        float v[4] = {};
                        for (size_t c = 0; c < entry.size() && c < 4; ++c)
                            v[c] = float(static_cast<VXNumberPort*>(entry[c].get())->doubleValue());
                        if (info->size() == 2) glUniform2f(location, v[0], v[1]);
                        if (info->size() == 3) glUniform3f(location, v[0], v[1], v[2]);
                        if (info->size() == 4) glUniform4f(location, v[0], v[1], v[2], v[3]);
                    } else {
                        // Index and boolean vectors share this path, since GL accepts the integer
                        // calls for bool uniforms too.
                        GLint v[4] = {};
                        for (size_t c = 0; c < entry.size() && c < 4; ++c) {
                            VXPort* port = entry[c].get();
                            if (auto* index = ksCast<VXIndexPort>(port))
                                v[c] = GLint(index->indexValue());
                            else if (auto* boolean = ksCast<VXBooleanPort>(port))
                                v[c] = boolean->booleanValue() ? 1 : 0;
                        }
                        if (info->size() == 2) glUniform2i(location, v[0], v[1]);
                        if (info->size() == 3) glUniform3i(location, v[0], v[1], v[2]);
                        if (info->size() == 4) glUniform4i(location, v[0], v[1], v[2], v[3]);
                    }
                }
            }
            // Cleared only after a pass with a valid program; while the shader is invalid the
            // request for a full update stays pending.
            updateAllUniforms_ = false;
        }
    }
    const bool ok = executeSubpatches(time, arguments);
    if (applies) {
        // Releases the images in reverse order of binding, while this patch's program is still in
        // use. This runs whether or not the subpatches succeeded, so their failure leaves neither
        // bindings nor program behind.
        for (size_t k = boundImages_.size(); k-- > 0;)
            boundImages_[k]->unsetOnOpenGLContextUnit(context, GL_TEXTURE0 + uint32_t(k));
        boundImages_.clear();
        glUseProgram(GLuint(savedProgram));
    }
    // In software mode this patch has issued no drawing state of its own, so the result of the
    // subpatches is returned without a GL error check.
    if (softwareMode_) return ok;
    if (!ok) return false;
    return VXPatchCheckForGLError(this);
}
