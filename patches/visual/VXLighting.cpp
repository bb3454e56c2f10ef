/*
 * Lights the patches inside it with fixed-function OpenGL lights and adds a shadow for each light
 * that casts one. The patches inside are first drawn lit; then, per casting light, they are drawn
 * again into a depth texture as seen from the light and once more into a color texture with a
 * shader that compares against that depth, and the result is blended over the scene. Programs are
 * kept per root context and jitter tables per image manager, shared by all patches of this class.
 * Every pass must hand back the GL state it changed, since the next light and later patches draw
 * in the same context.
 */
#include "patches/visual/VXLighting.h"

// The OpenGL header of the support file comes before the GLU one.
#include "patches/common/VXVisualSupport.h"

#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImageManager.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/common/VXNumberedPortAttributes.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "render/VXRenderingManager.h"
#include "render/VXZGLContext.h"
#include "streams/VXArrayTexture3D.h"

VX_REGISTER_PATCH_CLASS(VXLighting)

namespace {

constexpr const char* kNumberOfLightsKey = "numberOfLights";
constexpr const char* kSeparateSpecularKey = "separateSpecular";
// Width and height in pixels of both the depth map and the shadow picture of a light.
constexpr int kShadowMapSize = 512;

// Key, port class and attribute keys of the eight ports of a light, in their order.
struct LightPortInfo {
    const char* format;
    KsClass* (*portClass)();
    const char* nameKey;
    const char* descriptionKey;
};
// The order is part of the contract: addLight stores the ports in this order, and the LightPort
// values index into them. The number in a key starts at 1, so the first light has "color_1".
const LightPortInfo kLightPorts[8] = {
    {"color_%i", &VXColorPort::staticClass, "colorName", "colorDescription"},
    {"attenuation_%i", &VXNumberPort::staticClass, "attenuationName", "attenuationDescription"},
    {"positionX_%i", &VXNumberPort::staticClass, "positionXName", "positionXDescription"},
    {"positionY_%i", &VXNumberPort::staticClass, "positionYName", "positionYDescription"},
    {"positionZ_%i", &VXNumberPort::staticClass, "positionZName", "positionZDescription"},
    {"castShadows_%i", &VXBooleanPort::staticClass, "castShadowName", "castShadowDescription"},
    {"shadowColor_%i", &VXColorPort::staticClass, "shadowColorName", "shadowColorDescription"},
    {"quality_%i", &VXNumberPort::staticClass, "shadowQualityName", "shadowQualityDescription"},
};

// Carries each vertex from eye space back out of the camera with Matomv, then into the light's map
// coordinates with Matmvp. Going through eye space lets it work with whatever transformations the
// inner patches have put on the modelview matrix.
const char* const kVertexSource = R"(#version 120
uniform mat4 Matmvp;
uniform mat4 Matomv;
varying vec4 ShadowCoord;
void main() {
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    ShadowCoord = Matmvp * Matomv * eye;
    gl_Position = ftransform();
}
)";

// Writes the shadow color scaled by how much light is blocked; points outside the map stay clear.
// With quality 1, m is 32: four steps make 8 lookups of weight 1/8, and only if these disagree do
// 28 more steps follow, with the sum rescaled by 4/32 and each lookup weighing 1/64. The 64 soft
// lookups then count 64 parts against one for the plain lookup. Jittering needs n of at least 2,
// which means m is at least 1, so the division by k is never by zero.
const char* const kFragmentSource = R"(#version 120
uniform float ShadowMapSize;
uniform float ShadowMapSoftness;
uniform float JitterTableSize;
uniform float ShadowQuality;
uniform sampler2DShadow ShadowMap;
uniform sampler3D JitterTable;
uniform vec4 ShadowColor;
varying vec4 ShadowCoord;

float lookup(vec4 t, vec2 offset) { return shadow2D(ShadowMap, t.xyz + vec3(offset, 0.0)).r; }

float jitterAverage(vec4 t, vec3 j, float softness) {
    int m = int(ShadowQuality * 32.0);
    int k = min(m, 4);
    float w = 0.5 / float(k);
    float sum = 0.0;
    for (int i = 0; i < k; ++i) {
        vec4 o = (texture3D(JitterTable, j) - 0.5) * softness;
        sum += lookup(t, o.xy) * w + lookup(t, o.wz) * w;
        j.z += 0.03125;
    }
    if (sum * (sum - 1.0) != 0.0 && m >= 4) {
        sum = sum * 4.0 / float(m);
        float w2 = 0.5 / float(m);
        for (int i = 4; i < m; ++i) {
            vec4 o = (texture3D(JitterTable, j) - 0.5) * softness;
            sum += lookup(t, o.xy) * w2 + lookup(t, o.wz) * w2;
            j.z += 0.03125;
        }
    }
    return sum;
}

void main() {
    vec4 t = ShadowCoord / ShadowCoord.w;
    gl_FragColor = vec4(0.0);
    if (t.x < 0.0 || t.x > 1.0 || t.y < 0.0 || t.y > 1.0) return;
    float lit = shadow2D(ShadowMap, t.xyz).r;
    int n = int(ShadowQuality * 64.0);
    if (n > 1) {
        vec3 j = vec3(gl_FragCoord.xy / JitterTableSize, 0.0);
        float soft = jitterAverage(t, j, ShadowMapSoftness);
        lit = (lit + float(n) * soft) / float(n + 1);
    }
    gl_FragColor = ShadowColor * (1.0 - lit);
}
)";

// Guards the program table and the test flag; the jitter tables are guarded by the node manager's
// lock instead.
std::mutex& tableLock() {
    static std::mutex m;
    return m;
}

bool gBreakProgram = false;

// The shadow program of each share group (0: it could not be built), made once and kept.
struct ProgramEntry {
    // The map key is a bare address, which a new context could reuse after the old one is gone.
    // The weak reference tells the two apart, so a program of a dead context is not handed out.
    WeakRef<VXZGLContext> root;
    GLuint program = 0;
};
std::map<const VXZGLContext*, ProgramEntry>& programs() {
    // Allocated once and never destroyed, so nothing in the table is torn down during static
    // destruction at exit; the jitter tables are held the same way.
    static auto* table = new std::map<const VXZGLContext*, ProgramEntry>;
    return *table;
}

struct JitterEntry {
    WeakRef<VXImageManager> manager;
    Ref<VXArrayTexture3D> table;
};
std::map<const VXImageManager*, JitterEntry>& jitterTables() {
    static auto* table = new std::map<const VXImageManager*, JitterEntry>;
    return *table;
}

bool compiled(GLuint shader) {
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok == GL_TRUE;
}

// Builds the program on the current context; 0 when a stage does not compile or it does not link.
GLuint buildProgram() {
    GLuint vertex = glCreateShader(GL_VERTEX_SHADER), fragment = glCreateShader(GL_FRAGMENT_SHADER);
    // The test flag swaps in a fragment stage that calls an undefined function, so compilation
    // fails and the failure path of renderShadow can be exercised.
    const char* fragmentSource = gBreakProgram ? "#version 120\nvoid main() { undefined(); }\n" : kFragmentSource;
    glShaderSource(vertex, 1, &kVertexSource, nullptr);
    glShaderSource(fragment, 1, &fragmentSource, nullptr);
    glCompileShader(vertex);
    glCompileShader(fragment);
    GLuint program = 0;
    if (compiled(vertex) && compiled(fragment)) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    // Attached shaders live as long as the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    // Empties the GL error queue, so that a failed build is reported through the 0 result and not
    // picked up by a later error check.
    while (glGetError() != GL_NO_ERROR) {
    }
    return program;
}

GLuint shadowProgramFor(VXZGLContext* context) {
    // Contexts of one share group can use the same program object, so the root stands for the
    // whole group; a context without a root is its own.
    VXZGLContext* root = context->rootContext() ? context->rootContext() : context;
    std::lock_guard<std::mutex> hold(tableLock());
    auto found = programs().find(root);
    // A stored 0 is returned as well, so a program that failed to build is not compiled again for
    // every frame.
    if (found != programs().end() && found->second.root.lock()) return found->second.program;
    const GLuint program = buildProgram();
    programs()[root] = ProgramEntry{WeakRef<VXZGLContext>(root), program};
    return program;
}

// Switches a GL capability on and remembers whether it was on already. The restoring is an
// explicit call, not a destructor, so each path out of a function that uses it must reach restore.
struct Enabled {
    GLenum cap;
    bool was;
    explicit Enabled(GLenum c) : cap(c), was(glIsEnabled(c)) {
        if (!was) glEnable(cap);
    }
    void restore() const {
        if (!was) glDisable(cap);
    }
};

}  // namespace

void VXLighting::breakShadowProgramForTesting(bool broken) {
    std::lock_guard<std::mutex> hold(tableLock());
    gBreakProgram = broken;
    // Forgetting the entries makes the next shadow build its program under the new flag value.
    programs().clear();
}

VXLighting::~VXLighting() = default;

bool VXLighting::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputObjectSpecular->setMinDoubleValue(0);
    inputObjectSpecular->setMaxDoubleValue(1);
    inputObjectSpecular->setDoubleValue(0.5);
    // OpenGL accepts a shininess from 0 to 128 and raises an error outside it; the port limits
    // match that range.
    inputObjectShininess->setMinDoubleValue(0);
    inputObjectShininess->setMaxDoubleValue(128);
    inputObjectShininess->setDoubleValue(128);
    inputAmbientColor->setRGBA(0.1, 0.1, 0.1, 1);
    // Makes the ports of the first light, so it must come before the lines that reach for them.
    setNumberOfLights(1);
    static_cast<VXNumberPort*>(lightPort(0, kPositionX))->setDoubleValue(-1);
    static_cast<VXNumberPort*>(lightPort(0, kPositionY))->setDoubleValue(1);
    static_cast<VXNumberPort*>(lightPort(0, kPositionZ))->setDoubleValue(1);
    auto* quality = static_cast<VXNumberPort*>(lightPort(0, kQuality));
    quality->setMinDoubleValue(0);
    quality->setMaxDoubleValue(1);
    quality->setDoubleValue(1);
    return true;
}

// The patch draws with OpenGL calls throughout, so it refuses to start in any other kind of
// context.
bool VXLighting::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXLighting::cleanup(VXContext* context) {
    // The textures belong to the context being left. The entries themselves stay, because there
    // must be one per light.
    for (ShadowBuffers& b : shadowBuffers_) b = ShadowBuffers{};
    VXPatch::cleanup(context);
}

// Appends the eight ports of one light and an empty buffer entry, keeping lightPorts_ and
// shadowBuffers_ the same length; renderShadow uses one index for both.
void VXLighting::addLight() {
    // Taken before the light is stored, so the light at index 0 gets number 1.
    const int64_t number = int64_t(lightPorts_.size() + 1);
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    const KsDictionary* texts = classAttributes ? classAttributes->findDict("_lightAttributes") : nullptr;
    std::vector<VXPort*> ports;
    for (const LightPortInfo& info : kLightPorts) {
        VXPort* port =
            createInputWithPortClass(info.portClass(), KsFormat(info.format, number),
                                     VXNumberedPortAttributes(texts, info.nameKey, info.descriptionKey, number));
        ports.push_back(port);
    }
    // A negative quadratic attenuation has no physical meaning and is an error in OpenGL, so the
    // port starts at 0.
    static_cast<VXNumberPort*>(ports[kAttenuation])->setMinDoubleValue(0);
    static_cast<VXColorPort*>(ports[kShadowColor])->setRGBA(0, 0, 0, 1);
    lightPorts_.push_back(std::move(ports));
    shadowBuffers_.emplace_back();
}

// Lights leave from the end, so the remaining ones keep their numbers, and with them their port
// keys.
void VXLighting::removeLastLight() {
    for (VXPort* port : lightPorts_.back()) deleteInputForKey(*port->key());
    lightPorts_.pop_back();
    shadowBuffers_.pop_back();
}

void VXLighting::setNumberOfLights(uint64_t count) {
    // There is always at least one light: 0 becomes 1, and larger requests stop at kMaxLights.
    // This also keeps removeLastLight from ever running on an empty list.
    count = std::clamp<uint64_t>(count, 1, kMaxLights);
    if (count == lightPorts_.size()) return;
    // Adding or removing a light changes eight ports, so notifications are held until the whole
    // count is right.
    pauseNotifications();
    while (lightPorts_.size() < count) addLight();
    while (lightPorts_.size() > count) removeLastLight();
    resumeNotifications();
}

void VXLighting::setSeparateSpecular(bool on) {
    if (on == separateSpecular_) return;
    separateSpecular_ = on;
    stateUpdated();
}

void VXLighting::setTwoSideLighting(bool on) {
    if (on == twoSideLighting_) return;
    twoSideLighting_ = on;
    stateUpdated();
}

void VXLighting::setPolygonOffset(float offset) {
    if (offset == polygonOffset_) return;
    polygonOffset_ = offset;
    stateUpdated();
}

std::vector<VXImageTextureBuffer*> VXLighting::shadowBuffersForTesting(uint64_t light) const {
    const ShadowBuffers& b = shadowBuffers_.at(light);
    // Checking the depth buffer is enough, because makeShadowBuffers keeps both buffers or
    // neither. A light index out of range throws.
    if (!b.depth) return {};
    return {b.depth.get(), b.color.get()};
}

std::vector<GFPort*> VXLighting::allLightPorts() const {
    std::vector<GFPort*> ports;
    for (const auto& light : lightPorts_) ports.insert(ports.end(), light.begin(), light.end());
    return ports;
}

std::optional<KsValue> VXLighting::serializedValueForStateKey(const std::string& key) const {
    if (key == kNumberOfLightsKey) return KsValue(int64_t(numberOfLights()));
    if (key == kSeparateSpecularKey) return KsValue(separateSpecular_);
    return VXPatch::serializedValueForStateKey(key);
}

void VXLighting::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kNumberOfLightsKey) {
        // Negative numbers are raised to 0 before the unsigned conversion, which would otherwise
        // turn -1 into a huge count and give the maximum of lights instead of one.
        if (value && value->isNumeric()) setNumberOfLights(uint64_t(std::max<int64_t>(0, value->rawInt())));
        // The key is handled even when its value is missing or not a number: the current count
        // stays and the base class is not asked.
        return;
    }
    if (key == kSeparateSpecularKey) {
        if (value && value->isNumeric()) setSeparateSpecular(value->doubleValue() != 0);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXLighting::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    state->set("lightCount", KsValue(int64_t(numberOfLights())));
    if (!saveCustomInputPortStates(allLightPorts(), *state)) return std::nullopt;
    state->set("lightTwoSides", KsValue(twoSideLighting_));
    state->set("polygonOffset", KsValue(double(polygonOffset_)));
    return state;
}

bool VXLighting::setState(const KsDictionary& state) {
    const bool base = VXPatch::setState(state);
    const std::optional<int64_t> count = state.findInt("lightCount");
    // The count must be set before the port states are restored, since the ports to restore into
    // have to exist. A state without a count ends up with one light.
    setNumberOfLights(uint64_t(std::max<int64_t>(0, count.value_or(0))));
    const bool ports = restoreCustomInputPortStates(allLightPorts(), state);
    if (std::optional<bool> on = state.findBool("lightTwoSides")) setTwoSideLighting(*on);
    const std::optional<double> offset = state.findDouble("polygonOffset");
    // A state without an offset gets 10, not whatever offset the patch had before.
    setPolygonOffset(offset ? float(*offset) : 10.0f);
    // States below version 2 are always given a separate specular color, whatever was set earlier
    // in this method.
    if (versionFromState(state) < 2) setSeparateSpecular(true);
    return base && ports;
}

Ref<VXArrayTexture3D> VXLighting::jitterTableForManager(VXImageManager* manager, VXOpenGLContext* context,
                                                        const VXPatch* logger) {
    if (!manager || !context || !context->openGLContext()) return nullptr;
    // Held until the return, so two patches asking at once cannot both build a table for the same
    // manager.
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    auto found = jitterTables().find(manager);
    if (found != jitterTables().end()) {
        // An entry whose manager is gone is dropped and rebuilt, as a new manager may sit at the
        // same address.
        if (found->second.manager.lock()) return found->second.table;
        jitterTables().erase(found);
    }
    // 16 × 16 × 32 = 8192 texels of four bytes. Each texel holds two points of a unit disc, one in
    // the first two bytes and one in the last two, which the shader reads as o.xy and o.wz.
    Ref<VXArray> texels = VXArray::make(16 * 16 * 32, 4, kVXArrayTypeUInt8);
    if (!texels || !texels->array()) return nullptr;
    auto* bytes = static_cast<uint8_t*>(texels->array());
    // Turns a random number from 0 to 2147483647 into a shift between -1/16 and 1/16, half the
    // width of one of eight equal sections, so a shifted point stays within its own section.
    auto j = [](int r) { return (2.0f * float(r) / 2147483648.0f - 1.0f) / 16.0f; };
    const float twoPi = 6.2831855f;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            for (int z = 0; z < 32; ++z) {
                // Depth z selects the section: a picks a pair of the eight angles, and b the ring,
                // from the outermost (7) inward. Depths 0 to 3 thus cover all eight angles of the
                // outer ring, which are the first lookups of the shader; if they agree, it skips
                // the inner rings.
                const int a = z % 4, b = 7 - z / 4;
                const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand(), r4 = std::rand();
                const float p = ((2.0f * float(a) + 0.5f) / 8.0f + j(r1)) * twoPi;
                // The square root spreads the points evenly over the disc's area; without it they
                // would crowd at the center. Depth 0 gives b = 7 and a radius between about 0.935
                // and 1.
                const float d = std::sqrt((float(b) + 0.5f) / 8.0f + j(r2));
                const float q = ((2.0f * float(a) + 1.5f) / 8.0f + j(r3)) * twoPi;
                const float e = std::sqrt((float(b) + 0.5f) / 8.0f + j(r4));
                // x runs fastest, then y, then z: one row is 16 texels and one layer 256.
                uint8_t* t = bytes + 4 * (size_t(x) + 16 * size_t(y) + 256 * size_t(z));
                // Maps -1 to 1 onto 0 to 254, with the center at 127. The shader takes 0.5 off the
                // sampled value, which brings it back to roughly -0.5 to 0.5.
                t[0] = uint8_t(int((d * std::cos(p) + 1.0f) * 127.0f));
                t[1] = uint8_t(int((d * std::sin(p) + 1.0f) * 127.0f));
                t[2] = uint8_t(int((e * std::cos(q) + 1.0f) * 127.0f));
                t[3] = uint8_t(int((e * std::sin(q) + 1.0f) * 127.0f));
            }
    KsDictionary::Map options;
    // Nearest filtering keeps the points as stored, since blending neighbors would pull them
    // toward the center. Repeating lets the 16 × 16 pattern tile over the picture, because the
    // shader divides pixel positions by 16.
    options["texture3D.filtering"] = KsValue(int64_t(GL_NEAREST));
    options["texture3D.wrapping"] = KsValue(int64_t(GL_REPEAT));
    const KsDictionary o(std::move(options));
    Ref<VXArrayTexture3D> table;
    GLenum error = GL_NO_ERROR;
    {
        VXVisualGLLock lock(context->openGLContext()->ZGLContext());
        // Older errors are emptied first, so that the error read after creation belongs to the
        // table.
        while (glGetError() != GL_NO_ERROR) {
        }
        try {
            table = VXArrayTexture3D::makeWithArray(texels.get(), context->openGLContext(), 16, 16, 32, 4,
                                                    kVXArrayTypeUInt8, &o);
        } catch (const KsException&) {
            table = nullptr;
        }
        error = glGetError();
    }
    if (!table || error != GL_NO_ERROR) {
        if (logger) {
            if (error != GL_NO_ERROR)
                logger->logMessage("OpenGL error 0x%04X (%s) in function \"%s\"", int(error),
                                   reinterpret_cast<const char*>(gluErrorString(error)), "_JitterTable");
            logger->logMessage("%@ Failed creating texture jitter table", "VXArrayTexture3D");
        }
        // A failure is not stored, so the next call tries again; this differs from the shadow
        // program, whose failure is remembered.
        return nullptr;
    }
    jitterTables()[manager] = JitterEntry{WeakRef<VXImageManager>(manager), table};
    return table;
}

bool VXLighting::execute(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    VXVisualGLLock lock(platform);
    GLint colorControl = GL_SINGLE_COLOR;
    // Read before the attributes are pushed and set back after they are popped, so the caller's
    // color control returns whatever the inner patches did.
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &colorControl);
    glPushAttrib(GL_LIGHTING_BIT);
    glEnable(GL_LIGHTING);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, twoSideLighting_ ? GL_TRUE : GL_FALSE);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, separateSpecular_ ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
    double r, g, b, a;
    inputAmbientColor->getRGBA(&r, &g, &b, &a);
    const GLfloat ambient[4] = {GLfloat(r), GLfloat(g), GLfloat(b), GLfloat(a)};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    for (size_t i = 0; i < lightPorts_.size(); ++i) {
        const GLenum light = GLenum(GL_LIGHT0 + i);
        glEnable(light);
        static_cast<VXColorPort*>(lightPort(i, kColor))->getRGBA(&r, &g, &b, &a);
        const GLfloat diffuse[4] = {GLfloat(r), GLfloat(g), GLfloat(b), GLfloat(a)};
        const GLfloat specular[4] = {1, 1, 1, 1};
        const double attenuation = static_cast<VXNumberPort*>(lightPort(i, kAttenuation))->doubleValue();
        // OpenGL transforms the position by the modelview matrix current at this call, so the
        // lights sit in the coordinate space this patch is drawn in.
        const GLfloat position[4] = {GLfloat(static_cast<VXNumberPort*>(lightPort(i, kPositionX))->doubleValue()),
                                     GLfloat(static_cast<VXNumberPort*>(lightPort(i, kPositionY))->doubleValue()),
                                     GLfloat(static_cast<VXNumberPort*>(lightPort(i, kPositionZ))->doubleValue()),
                                     attenuation == 0 ? 0.0f : 1.0f};
        glLightfv(light, GL_DIFFUSE, diffuse);
        glLightfv(light, GL_SPECULAR, specular);
        glLightfv(light, GL_POSITION, position);
        glLightf(light, GL_QUADRATIC_ATTENUATION, GLfloat(attenuation));
    }
    // Lets the color set by the inner patches drive the material, while the specular part and the
    // shininess come from the ports set below.
    glEnable(GL_COLOR_MATERIAL);
    const GLfloat s = GLfloat(inputObjectSpecular->doubleValue());
    const GLfloat material[4] = {s, s, s, s};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, material);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, GLfloat(inputObjectShininess->doubleValue()));
    // The lit scene has to be drawn before any shadow, because overlayShadow blends over what is
    // already there.
    bool ok = executeSubpatches(time, arguments);
    glPopAttrib();
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, colorControl);

    const int32_t units = gl->openGLContext()->textureMaxImageUnits();
    std::optional<KsDictionary> meshOnly;
    // Runs after the lighting attributes are popped, so the shadow passes do not use the lights
    // set above. Each light that casts a shadow costs two more runs of the inner patches.
    for (size_t i = 0; i < lightPorts_.size(); ++i) {
        if (!static_cast<VXBooleanPort*>(lightPort(i, kCastShadows))->booleanValue()) continue;
        if (!meshOnly) {
            // Copied and marked once, when the first casting light turns up, and shared by the
            // others.
            meshOnly = arguments;
            meshOnly->set(VXRenderingHintMeshOnlyModeKey, KsValue(true));
        }
        // The call stands before the && so that a failed light does not keep the following ones
        // from drawing their shadows.
        ok = renderShadow(gl, i, time, *meshOnly, units) && ok;
    }
    return ok && VXPatchCheckForGLError(this);
}

bool VXLighting::renderShadow(VXOpenGLContext* gl, size_t i, double time, const KsDictionary& meshOnly, int32_t units) {
    VXZGLContext* glContext = gl->openGLContext();
    const GLuint program = shadowProgramFor(glContext);
    if (!program) {
        if (!loggedProgramFailure_) logMessage("The shadow program could not be built: lights cast no shadows");
        loggedProgramFailure_ = true;
        // Counts as success: the scene is already lit, and lacking shadows is no reason to fail
        // the patch. The message appears once per patch, not once per frame.
        return true;
    }
    // The inner patches have already run in this frame, for the lit scene or for an earlier light,
    // so their cached extents are dropped and the manager moves on before they run again.
    // renderShadowDepth does the same between its pass and the color pass.
    if (renderingManager()) {
        _invalidateDodForSubpatches();
        renderingManager()->_nextFrame();
    }
    if (!makeShadowBuffers(glContext, i)) return false;

    // The depth state the passes change, put back at the end.
    const bool depthTest = glIsEnabled(GL_DEPTH_TEST);
    glEnable(GL_DEPTH_TEST);
    GLint depthFunc = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glDepthFunc(GL_LEQUAL);
    GLdouble depthClear = 1;
    GLfloat colorClear[4] = {};
    glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depthClear);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colorClear);

    VXMatrix camera, lightView;
    if (!renderShadowDepth(gl, i, time, meshOnly, &camera, &lightView)) {
        // The clear values need no restoring on this path, because renderShadowDepth fails only
        // before it sets them.
        glDepthFunc(GLenum(depthFunc));
        if (!depthTest) glDisable(GL_DEPTH_TEST);
        return false;
    }
    const bool ok = renderShadowColor(gl, i, time, meshOnly, units, program, camera, lightView);
    // Both passes set the clear depth and the color pass the clear color, so these are put back
    // whether or not the color pass succeeded.
    glClearDepth(depthClear);
    glClearColor(colorClear[0], colorClear[1], colorClear[2], colorClear[3]);
    if (ok) overlayShadow(gl, i);
    glDepthFunc(GLenum(depthFunc));
    // The test is set in both directions because overlayShadow leaves it off, while a skipped
    // overlay leaves it on.
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    return ok;
}

bool VXLighting::makeShadowBuffers(VXZGLContext* glContext, size_t i) {
    ShadowBuffers& buffers = shadowBuffers_[i];
    // Buffers are reused from frame to frame as long as both belong to this context; after a
    // change of context both are made anew.
    if (buffers.depth && buffers.color && buffers.depth->context() == glContext &&
        buffers.color->context() == glContext)
        return true;
    KsDictionary::Map depthOptions, colorOptions;
    depthOptions["texture.textureDepth"] = KsValue(true);
    depthOptions["texture.sameContext"] = KsValue(true);
    depthOptions["texture.depth"] = KsValue(int64_t(32));
    colorOptions["texture.sameContext"] = KsValue(true);
    colorOptions["texture.depth"] = KsValue(int64_t(32));
    const KsDictionary d(std::move(depthOptions)), c(std::move(colorOptions));
    VXPixelFormat* format = VXPixelFormat::pixelFormatBGRA8();
    try {
        // The depth map is a plain 2-D texture, matching the sampler2DShadow of the shader and its
        // coordinates from 0 to 1.
        buffers.depth =
            VXImageTextureBuffer::makeWithContext(glContext, format, GL_TEXTURE_2D, kShadowMapSize, kShadowMapSize, &d);
        buffers.color = VXImageTextureBuffer::makeWithContext(glContext, format, GL_TEXTURE_RECTANGLE, kShadowMapSize,
                                                              kShadowMapSize, &c);
    } catch (const KsException&) {
        buffers = ShadowBuffers{};
    }
    if (buffers.depth && buffers.color) return true;
    // Drops a half-made pair, so that later code finds either both buffers or none.
    buffers = ShadowBuffers{};
    // The flag is shared with the failures of the depth and color passes and by all lights, so a
    // patch logs at most one buffer message.
    if (!loggedBufferFailure_) logMessage("Failed creating the shadow buffers of light %i", int64_t(i + 1));
    loggedBufferFailure_ = true;
    return false;
}

// Loads the matrix that drawing starts from: identity when the context resets its matrices or
// there is no saved state, else the modelview saved in the render state. The light's view and the
// final overlay both build on it, free of transformations made in between.
void VXLighting::loadBaseModelView(VXOpenGLContext* gl) const {
    auto* renderState = ksCast<VXOpenGLRenderState>(_renderState());
    if (gl->resetMatrices() || !renderState)
        glLoadIdentity();
    else
        glLoadMatrixd(renderState->saveModelView);
}

double VXLighting::lightValue(size_t i, LightPort which) const {
    return static_cast<VXNumberPort*>(lightPort(i, which))->doubleValue();
}

bool VXLighting::renderShadowDepth(VXOpenGLContext* gl, size_t i, double time, const KsDictionary& meshOnly,
                                   VXMatrix* camera, VXMatrix* lightView) {
    ShadowBuffers& buffers = shadowBuffers_[i];
    VXZGLContext* glContext = gl->openGLContext();
    if (!buffers.depth->beginRenderTexture(gl->isFlipped(), VXGetIndexedColorSpace(8), glContext->virtualScreen())) {
        if (!loggedBufferFailure_) logMessage("Failed rendering the shadow map of light %i", int64_t(i + 1));
        loggedBufferFailure_ = true;
        return false;
    }
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glMatrixMode(GL_MODELVIEW);
    // The camera matrix is kept before it is replaced: it is loaded again at the end of this pass,
    // and the color pass inverts it.
    std::memcpy(camera->m, gl->matrices().modelView, sizeof camera->m);
    loadBaseModelView(gl);
    // Views the scene from the light toward the origin, with y up. The position is used even for a
    // directional light, so its distance matters for the map. The projection stays as it is, and
    // renderShadowColor uses that same projection.
    gluLookAt(lightValue(i, kPositionX), lightValue(i, kPositionY), lightValue(i, kPositionZ), 0, 0, 0, 0, 1, 0);
    glGetDoublev(GL_MODELVIEW_MATRIX, lightView->m);
    // The context's own copy of the modelview must match the one in OpenGL while the inner patches
    // run; both are set back to the camera below.
    std::memcpy(gl->matrices().modelView, lightView->m, sizeof lightView->m);
    GLfloat offsetFactor = 0, offsetUnits = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offsetFactor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offsetUnits);
    const Enabled offset(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depths slightly away from the light. Without it a lit surface would
    // compare against its own rounded depth and show stripes of false shadow.
    glPolygonOffset(polygonOffset_, polygonOffset_);
    // The result is not used here; the color pass runs the same patches, and its result is the one
    // returned.
    executeSubpatches(time, meshOnly);
    if (renderingManager()) {
        _invalidateDodForSubpatches();
        renderingManager()->_nextFrame();
    }
    glPolygonOffset(offsetFactor, offsetUnits);
    offset.restore();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(camera->m);
    std::memcpy(gl->matrices().modelView, camera->m, sizeof camera->m);
    buffers.depth->endRenderTextureAndFinish(false);
    return true;
}

bool VXLighting::renderShadowColor(VXOpenGLContext* gl, size_t i, double time, const KsDictionary& meshOnly,
                                   int32_t units, uint32_t program, const VXMatrix& camera, const VXMatrix& lightView) {
    ShadowBuffers& buffers = shadowBuffers_[i];
    VXZGLContext* glContext = gl->openGLContext();
    if (!buffers.color->beginRenderTexture(gl->isFlipped(), VXGetIndexedColorSpace(8), glContext->virtualScreen())) {
        if (!loggedBufferFailure_) {
            logMessage("Failed rendering the shadow of light %i", int64_t(i + 1));
            loggedBufferFailure_ = true;
        }
        // Nothing has been bound or changed yet, so leaving here needs no undoing.
        return false;
    }
    VXImageTextureBuffer::SavedState depthState;
    // The depth map takes the last texture unit and the jitter table the one before it, away from
    // the low units that drawing commonly uses. With 16 units these are 15 and 14, the numbers
    // given to the samplers below.
    buffers.depth->bindTextureToZGLContext(glContext->ZGLContext(), GLenum(GL_TEXTURE0 + units - 1), false, nullptr,
                                           &depthState, true, false);
    Ref<VXArrayTexture3D> jitter = jitterTableForManager(gl->imageManager(), gl, this);
    VXTexture3DSavedState jitterState;
    // Without a table just the binding is skipped, and the pass goes on.
    if (jitter) jitter->bindTexture3DToContext(glContext, GLenum(GL_TEXTURE0 + units - 2), &jitterState, false);
    VXMatrix bias, scale, biasScale, projection, step, mvp, inverse;
    VXMatrix_SetTranslation(&bias, 0.5, 0.5, 0.5);
    VXMatrix_SetScale(&scale, 0.5, 0.5, 0.5);
    // Halving and then adding 0.5 turns clip coordinates into map coordinates: -1 becomes 0, 0
    // becomes 0.5 and 1 becomes 1. The depth is moved the same way, to compare with the stored 0
    // to 1.
    VXMatrix_MultiplyByMatrix(&scale, &bias, &biasScale);
    std::memcpy(projection.m, gl->matrices().projection, sizeof projection.m);
    VXMatrix_MultiplyByMatrix(&projection, &biasScale, &step);
    // The finished chain takes a point through the light's view, the projection and the step to
    // map coordinates. It must use the view and projection the depth pass drew with, or the
    // shadows would fall in the wrong place.
    VXMatrix_MultiplyByMatrix(&lightView, &step, &mvp);
    VXMatrix_SetIdentity(&inverse);
    // Undoes the camera part of an eye position, leaving the transformations the inner patches
    // applied, which is the space the light's view starts from.
    VXMatrix_Invert(&camera, &inverse);
    GLfloat mvpf[16], inversef[16];
    for (int k = 0; k < 16; ++k) {
        mvpf[k] = GLfloat(mvp.m[k]);
        inversef[k] = GLfloat(inverse.m[k]);
    }
    GLint previousProgram = 0;
    // Remembered so the caller's program, or none, is current again after the pass.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glUseProgram(program);
    glClearDepth(1.0);
    // Clear pixels have alpha 0, so the overlay leaves the scene unchanged wherever no shadow was
    // drawn.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    double sr, sg, sb, sa;
    static_cast<VXColorPort*>(lightPort(i, kShadowColor))->getRGBA(&sr, &sg, &sb, &sa);
    glUniform1i(glGetUniformLocation(program, "ShadowMap"), units - 1);
    glUniform1i(glGetUniformLocation(program, "JitterTable"), units - 2);
    glUniform1f(glGetUniformLocation(program, "ShadowMapSize"), GLfloat(kShadowMapSize));
    glUniform1f(glGetUniformLocation(program, "JitterTableSize"), 16.0f);
    glUniform1f(glGetUniformLocation(program, "ShadowQuality"), GLfloat(lightValue(i, kQuality)));
    // 0.015625 is 1/64; with jitter values of about -0.5 to 0.5 a lookup strays up to 1/128 of the
    // map, which is 4 of its 512 pixels.
    glUniform1f(glGetUniformLocation(program, "ShadowMapSoftness"), 0.015625f);
    glUniform4f(glGetUniformLocation(program, "ShadowColor"), GLfloat(sr), GLfloat(sg), GLfloat(sb), GLfloat(sa));
    glUniformMatrix4fv(glGetUniformLocation(program, "Matmvp"), 1, GL_FALSE, mvpf);
    glUniformMatrix4fv(glGetUniformLocation(program, "Matomv"), 1, GL_FALSE, inversef);
    // The inner patches draw with the shadow program current, so the colors they write are shadow
    // strength and not their own.
    const bool ok = executeSubpatches(time, meshOnly);
    glUseProgram(GLuint(previousProgram));
    // The units are freed before the color buffer is finished, and the table is unbound just if it
    // was bound.
    if (jitter) jitter->unbindTexture3DFromContext(glContext, GLenum(GL_TEXTURE0 + units - 2), &jitterState, false);
    buffers.depth->unbindTextureFromZGLContext(glContext->ZGLContext(), GLenum(GL_TEXTURE0 + units - 1), &depthState,
                                               true, false);
    buffers.color->endRenderTextureAndFinish(false);
    return ok;
}

// Blends the finished shadow picture of one light over the scene. renderShadow calls it after both
// passes and restores the depth test it turns off; the other states are put back here.
void VXLighting::overlayShadow(VXOpenGLContext* gl, size_t i) {
    glDisable(GL_DEPTH_TEST);
    const Enabled blend(GL_BLEND);
    GLint source = GL_ONE, destination = GL_ZERO, alphaFunc = GL_ALWAYS;
    GLfloat alphaRef = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    // Adds the shadow color and keeps 1 - alpha of the scene: with opaque black, a pixel half in
    // shadow has alpha 0.5 and darkens the scene to half.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const Enabled alphaTest(GL_ALPHA_TEST);
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &alphaFunc);
    glGetFloatv(GL_ALPHA_TEST_REF, &alphaRef);
    // Drops pixels with an alpha of 0.01 or less, so the unshadowed part of the picture writes
    // nothing at all.
    glAlphaFunc(GL_GREATER, 0.01f);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The picture is to cover the full bounds of the context, so it is drawn from the starting
    // matrix, not from the current one, which the push and pop preserve.
    loadBaseModelView(gl);
    shadowBuffers_[i].color->drawTextureWithContext(gl->openGLContext(), gl->fullBounds());
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    blend.restore();
    // The blend and alpha functions are restored separately, as Enabled remembers just whether the
    // capability was on.
    glBlendFunc(GLenum(source), GLenum(destination));
    alphaTest.restore();
    glAlphaFunc(GLenum(alphaFunc), alphaRef);
}
