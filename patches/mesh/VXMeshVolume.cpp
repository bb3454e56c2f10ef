/*
 * Draws a mesh's volume by ray casting in two offscreen passes and a compositing step. The first
 * pass stores where the ray of a pixel leaves the volume; the second draws the front faces and
 * marches through the 3-D texture to the stored point; a quad over the context's bounds then
 * blends the result in. The program is shared by the process, while the two targets belong to the
 * object and are kept as long as their size stays the same. draw needs a current OpenGL context.
 */
#include "patches/mesh/VXMeshVolume.h"

#include <algorithm>
#include <cmath>

#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Sys/SysLog.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "streams/VXArrayTexture3D.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider.h"

namespace {

// Texture coordinate 0 goes through unchanged as the ray's start. ScreenPosition carries the
// clip-space position, from which the fragment shader finds its place in the back-face texture.
const char* const kVertexSource =
    "varying vec4 ScreenPosition; varying vec4 VertexPosition; varying vec3 ViewDirection; uniform vec3 "
    "EyePosition; void main() { ScreenPosition = gl_ModelViewProjectionMatrix * gl_Vertex; VertexPosition = "
    "gl_ModelViewMatrix * gl_Vertex; ViewDirection = (EyePosition - gl_Vertex.xyz); gl_Position = ftransform(); "
    "gl_TexCoord[0] = gl_MultiTexCoord0; gl_FrontColor = gl_Color; }";

// Dividing by w and mapping -1..1 to 0..1 finds the pixel's own texel in BackFaces: 0 becomes 0.5.
// The march ends at the alpha limit, at the exit point or after StepCount steps, whichever comes
// first. Samples are weighted with StepSize, so with steps of 1/256 an opaque voxel adds 1/256 of
// alpha. The final rgb is multiplied by alpha, which the blending in draw relies on.
const char* const kFragmentSource = R"(
uniform sampler3D VolumeTexture;
uniform sampler2D BackFaces;
uniform float StepSize;
uniform int StepCount;
uniform vec3 Ratios;
uniform float SampleScale;
uniform float IsoLevel;
uniform vec3 EyePosition;
uniform vec3 LightPosition;
varying vec4 ScreenPosition;
void main() {
    vec2 screen = (ScreenPosition.xy / ScreenPosition.w + 1.0) * 0.5;
    vec3 start = gl_TexCoord[0].xyz / Ratios;
    vec3 end = texture2D(BackFaces, screen).rgb / Ratios;
    float distance = length(end - start);
    vec3 step = normalize(end - start) * StepSize;
    vec4 a = vec4(0.0);
    float travelled = 0.0;
    vec3 position = start;
    for (int i = 0; i < StepCount; ++i) {
        if (a.a >= IsoLevel || travelled >= distance) break;
        a += texture3D(VolumeTexture, position * Ratios) * StepSize * SampleScale;
        travelled += length(step);
        position += step;
    }
    a = min(a, vec4(1.0));
    a.rgb *= a.a;
    gl_FragColor = a;
}
)";

void logInfo(GLuint object, bool program) {
    char text[1001] = {};
    GLsizei length = 0;
    if (program)
        glGetProgramInfoLog(object, 1000, &length, text);
    else
        glGetShaderInfoLog(object, 1000, &length, text);
    if (length > 0) SysLog(KsLogLevel::Notice, std::string(text, size_t(length)) + "\n");
}

// A failed compilation does not show in the return value; it appears in the log and then makes the
// link in rayCastingProgram fail.
GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    logInfo(shader, false);
    return shader;
}

// Built once under the process-wide lock; 0 when it did not link (and it is not tried again).
GLuint rayCastingProgram() {
    static bool built = false;
    static GLuint program = 0;
    GFNodeManager::lock();
    if (!built) {
        built = true;
        // The program's name is kept for the process, so a context that uses it has to share
        // objects with the one current at the first call.
        GLuint vertex = compile(GL_VERTEX_SHADER, kVertexSource);
        GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentSource);
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        logInfo(program, true);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        if (!linked) {
            char text[257] = {};
            glGetProgramInfoLog(program, 256, nullptr, text);
            SysLog(KsLogLevel::Error, std::string("Failed to link program:\n") + text + "\n");
            glDeleteProgram(program);
            program = 0;
        }
    }
    GFNodeManager::unlock();
    return program;
}

// Gives 1 for 0 and 1, and 128 for both 100 and 128. The limit of 2^62 keeps the shift from
// overflowing to 0, which would loop without end.
uint64_t ceilingToPowerOfTwo(uint64_t n) {
    uint64_t p = 1;
    while (p < n && p < (uint64_t(1) << 62)) p <<= 1;
    return p;
}

// Switches and their parameters the volume path changes, put back as they were.
struct SavedState {
    // Filled by the constructor and written back by the destructor, so a new state change in draw
    // needs an entry in both, or has to be undone by hand as the texture switch is.
    GLboolean depthTest, blend, alphaTest, cull;
    GLint depthFunc, blendSrc, blendDst, alphaFunc, cullMode, program;
    GLfloat alphaRef;
    SavedState() {
        depthTest = glIsEnabled(GL_DEPTH_TEST);
        blend = glIsEnabled(GL_BLEND);
        alphaTest = glIsEnabled(GL_ALPHA_TEST);
        cull = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);
        glGetIntegerv(GL_ALPHA_TEST_FUNC, &alphaFunc);
        glGetFloatv(GL_ALPHA_TEST_REF, &alphaRef);
        glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    }
    ~SavedState() {
        glUseProgram(GLuint(program));
        glBlendFunc(GLenum(blendSrc), GLenum(blendDst));
        glAlphaFunc(GLenum(alphaFunc), alphaRef);
        glDepthFunc(GLenum(depthFunc));
        glCullFace(GLenum(cullMode));
        auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_DEPTH_TEST, depthTest);
        set(GL_BLEND, blend);
        set(GL_ALPHA_TEST, alphaTest);
        set(GL_CULL_FACE, cull);
    }
};

}  // namespace

uint64_t VXMeshVolume::renderTargetSize(uint64_t width, uint64_t height, uint64_t depth, uint64_t maxSize) {
    // 100 gives 128. Results up to 64 are doubled, so 40 gives 64 and then 128, which casts more
    // rays for a small volume. The limit in maxSize wins over both.
    uint64_t size = ceilingToPowerOfTwo(std::max({width, height, depth}));
    if (size <= 64) size = ceilingToPowerOfTwo(size + 1);
    return std::min(size, std::max<uint64_t>(maxSize, 1));
}

VXMeshVolume::Parameters VXMeshVolume::parameters(uint64_t width, uint64_t height, uint64_t depth) {
    // For 256 x 128 x 64, m is 256: steps of 1/256, trunc(362.04) = 362 of them, enough for a
    // length of about 1.41, and ratios of 1, 1 and 2 from ceil(0.5), ceil(1) and ceil(2). The
    // dimensions must not be 0; draw checks this before calling.
    const double m = double(std::max({width, height, depth}));
    Parameters p;
    p.stepSize = float(1 / m);
    p.stepCount = int(std::trunc(m * 1.4142135623730951));
    const uint64_t dims[3] = {width, height, depth};
    for (int a = 0; a < 3; ++a) p.ratios[a] = float(std::ceil(m / double(dims[a]) * 0.5));
    return p;
}

bool VXMeshVolume::prepareTargets(VXOpenGLContext* context, uint64_t size) {
    if (backFaces_ && volumeTexture_ && backFaces_->pixelsWide() == size) return true;
    backFaces_ = nullptr;
    volumeTexture_ = nullptr;
    KsDictionary options{{"texture.sameContext", KsValue(true)}, {"texture.depth", KsValue(8)}};
    try {
        backFaces_ = VXImageTextureBuffer::makeWithContext(context->openGLContext(), VXPixelFormat::pixelFormatBGRA8(),
                                                           GL_TEXTURE_2D, size, size, &options);
        volumeTexture_ = VXImageTextureBuffer::makeWithContext(
            context->openGLContext(), VXPixelFormat::pixelFormatBGRA8(), GL_TEXTURE_2D, size, size, &options);
    } catch (const KsException&) {
        // If the second target fails, the first is dropped too, so later calls find both or
        // neither.
        backFaces_ = volumeTexture_ = nullptr;
    }
    return backFaces_ && volumeTexture_;
}

bool VXMeshVolume::draw(VXOpenGLContext* context, VXMesh* mesh, VXStreamManager* manager,
                        const std::function<void()>& drawGeometry, const std::function<void(const std::string&)>& log) {
    auto* volume = ksCast<VXStream>(mesh->texture(0));
    VXStreamProvider* provider = volume ? volume->provider() : nullptr;
    if (!provider || !manager) {
        log("has no volume data");
        return false;
    }
    const uint64_t w = provider->pixelsWide(), h = provider->pixelsHigh(), d = provider->pixelsDeep();
    // Two sets of dimensions are in play: the provider's give the 3-D texture and the ray
    // parameters, the mesh's give the size of the targets.
    if (w == 0 || h == 0 || d == 0 || mesh->volumeWidth() == 0 || mesh->volumeHeight() == 0 ||
        mesh->volumeDepth() == 0) {
        log("has a volume of dimension 0");
        return false;
    }
    const GLuint program = rayCastingProgram();
    if (!program) {
        log("has no ray-casting program");
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const uint64_t size = renderTargetSize(mesh->volumeWidth(), mesh->volumeHeight(), mesh->volumeDepth(),
                                           uint64_t(std::max(maxSize, 1)));
    if (!prepareTargets(context, size)) {
        log("could not make its render targets");
        return false;
    }
    KsDictionary shape{{"texture3D.width", KsValue(int64_t(w))},
                       {"texture3D.height", KsValue(int64_t(h))},
                       {"texture3D.depth", KsValue(int64_t(d))}};
    Ref<VXArrayTexture3D> texture = ksCast<VXArrayTexture3D>(
        manager->createRepresentationFromProvider(provider, VXStreamRepresentationTypeArrayTexture3D, volume->count(),
                                                  volume->elementSize(), volume->type(), &shape));
    if (!texture) {
        log("could not make a 3-D texture of its volume");
        return false;
    }
    // Constructed before the first glEnable; from here on, the destructor restores the switches on
    // the early returns as well.
    SavedState saved;
    DyColorSpace* linear = VXGetIndexedColorSpace(8);
    const uint64_t screen = context->openGLContext()->virtualScreen();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Where each ray leaves the volume.
    if (!backFaces_->beginRenderTexture(false, linear, screen)) {
        log("could not render its back faces");
        return false;
    }
    glClearDepth(1.0);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_CULL_FACE);
    // Culling the front faces leaves the back ones. The ray shader reads this target's rgb as the
    // exit point and texture coordinate 0 as the start, so drawGeometry has to send the volume
    // coordinate of a vertex both as its colour and as its texture coordinate.
    glCullFace(GL_FRONT);
    drawGeometry();
    // The target has to be finished before the next pass samples it; reading a texture that is
    // being rendered into is undefined.
    backFaces_->endRenderTexture();
    // The rays, from the front faces.
    if (!volumeTexture_->beginRenderTexture(false, linear, screen)) {
        log("could not render its rays");
        return false;
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Unit 0 gets the volume and unit 1 the back faces, matching the sampler uniforms below. Unit
    // 0 is made active again because later binds act on the active unit.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, texture->name());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, backFaces_->name());
    glActiveTexture(GL_TEXTURE0);
    const Parameters p = parameters(w, h, d);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "VolumeTexture"), 0);
    glUniform1i(glGetUniformLocation(program, "BackFaces"), 1);
    glUniform1f(glGetUniformLocation(program, "StepSize"), p.stepSize);
    glUniform1i(glGetUniformLocation(program, "StepCount"), p.stepCount);
    glUniform3f(glGetUniformLocation(program, "Ratios"), p.ratios[0], p.ratios[1], p.ratios[2]);
    glUniform3f(glGetUniformLocation(program, "EyePosition"), 0, 0, 0);
    glUniform3f(glGetUniformLocation(program, "LightPosition"), 1, 1, 0);
    glUniform1f(glGetUniformLocation(program, "SampleScale"), 1);
    glUniform1f(glGetUniformLocation(program, "IsoLevel"), 1);
    glCullFace(GL_BACK);
    drawGeometry();
    // The saved program returns now, ahead of the destructor, so that the quad below is not drawn
    // through the ray shader.
    glUseProgram(GLuint(saved.program));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, 0);
    volumeTexture_->endRenderTexture();

    // Composited over the context with premultiplied blending.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    // Pixels no ray reached still have the cleared alpha of 0 and are dropped here, so the context
    // keeps its contents there.
    glAlphaFunc(GL_GREATER, 0.01f);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The quad is given in the context's bounds, so it needs the context's own modelview, not one
    // the mesh was drawn with.
    if (context->resetMatrices())
        glLoadIdentity();
    else
        glLoadMatrixd(context->matrices().modelView);
    const DyRect b = context->bounds();
    // The 2-D texture switch and the environment mode are not part of SavedState, so they are
    // saved here and put back after the quad.
    GLboolean textured = glIsEnabled(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, volumeTexture_->name());
    GLint envMode = GL_MODULATE;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    // GL_REPLACE takes colour and alpha from the texture, so the current colour does not tint the
    // result.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0), glVertex2d(b.origin.x, b.origin.y);
    glTexCoord2d(1, 0), glVertex2d(b.origin.x + b.size.width, b.origin.y);
    glTexCoord2d(1, 1), glVertex2d(b.origin.x + b.size.width, b.origin.y + b.size.height);
    glTexCoord2d(0, 1), glVertex2d(b.origin.x, b.origin.y + b.size.height);
    glEnd();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!textured) glDisable(GL_TEXTURE_2D);
    glPopMatrix();
    return true;
}
