// The GLSL sources of the post-processing programs. Every sampler is a rectangle sampler read in
// texels; positions and texture coordinates go through the fixed-function matrices, which the
// compatibility profile keeps.
#include "engine/fx/TVXFXBuiltInShaders.h"

#include <utility>

namespace {

// --- vertex stages ---

constexpr const char* kScreenQuadVertex = R"(#version 150 compatibility
in vec3 a_position;
in vec2 a_texCoord0;
uniform mat4 u_mvpMatrix;
out vec2 TexCoord;
void main() {
    gl_Position = u_mvpMatrix * vec4(a_position, 1.0);
    TexCoord = (gl_TextureMatrix[0] * vec4(a_texCoord0, 1.0, 1.0)).xy;
}
)";

// Reads the built-in vertex and texture-coordinate attributes and the fixed-function matrix stack
// instead of named attributes and a matrix uniform. A program paired with this stage therefore
// needs its quad submitted through the fixed-function inputs, with the matrices loaded.
constexpr const char* kFixedQuadVertex = R"(#version 150 compatibility
out vec2 TexCoord;
void main() {
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    TexCoord = (gl_TextureMatrix[0] * gl_MultiTexCoord0).xy;
}
)";

// Each coordinate set has its own texture matrix, so that one quad can address textures of
// different texel sizes. kSSAOBlurFragment relies on this: it reads the colour with TexCoord, and
// the occlusion and normals with TexCoord1.
constexpr const char* kTwoCoordinateQuadVertex = R"(#version 150 compatibility
in vec3 a_position;
in vec2 a_texCoord0;
in vec2 a_texCoord1;
uniform mat4 u_mvpMatrix;
out vec2 TexCoord;
out vec2 TexCoord1;
void main() {
    gl_Position = u_mvpMatrix * vec4(a_position, 1.0);
    TexCoord = (gl_TextureMatrix[0] * vec4(a_texCoord0, 1.0, 1.0)).xy;
    TexCoord1 = (gl_TextureMatrix[1] * vec4(a_texCoord1, 1.0, 1.0)).xy;
}
)";

// zLinear is the eye-space z before projection, so it varies linearly with distance and, by the
// OpenGL convention, is negative in front of the camera. The fragment stage scales it.
constexpr const char* kNormalAndDepthVertex = R"(#version 150 compatibility
out vec3 normal;
out float zLinear;
void main() {
    normal = gl_NormalMatrix * gl_Normal;
    zLinear = (gl_ModelViewMatrix * gl_Vertex).z;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// Maps each normal component from -1..1 to 0..1 so that an unsigned colour target can hold it: (0,
// 0, 1) becomes (0.5, 0.5, 1). kEdgeDetectionFragment undoes exactly this mapping, so the two must
// change together.
constexpr const char* kNormalColourVertex = R"(#version 150 compatibility
out vec3 normal;
void main() {
    normal = 0.5 * (gl_NormalMatrix * gl_Normal) + 0.5;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// --- fragment stages ---

constexpr const char* kCopyFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
in vec2 TexCoord;
void main() {
    gl_FragColor = texture(textureSampler0, TexCoord);
}
)";

// One coordinate serves both samplers, and rectangle textures are addressed in texels, so the two
// images have to match in size. Sums above 1 survive only in a floating-point target.
constexpr const char* kAddFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
in vec2 TexCoord;
void main() {
    gl_FragColor = texture(textureSampler0, TexCoord) + texture(textureSampler1, TexCoord);
}
)";

// Multiplies alpha along with the colour, so the result is transparent wherever either image is.
// As in the sum, both images are read at the same texel.
constexpr const char* kMultFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
in vec2 TexCoord;
void main() {
    gl_FragColor = texture(textureSampler0, TexCoord) * texture(textureSampler1, TexCoord);
}
)";

// The factor scales alpha as well as colour, so a factor of 0.5 halves the opacity stored with the
// pixel too.
constexpr const char* kMultFactorFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform float factor;
in vec2 TexCoord;
void main() {
    gl_FragColor = texture(textureSampler0, TexCoord) * factor;
}
)";

// Folds one more image into a running mean, where factor is the number of images including the new
// one. With factor 4 the old mean counts three quarters and the new image one quarter; with factor
// 1 the old mean is multiplied by zero, so the first image needs no cleared average. Factor must
// not be 0, as both terms divide by it.
constexpr const char* kIncrementalAverageFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
uniform float factor;
in vec2 TexCoord;
void main() {
    vec4 newImage = texture(textureSampler0, TexCoord);
    vec4 oldAverage = texture(textureSampler1, TexCoord);
    gl_FragColor = (factor - 1.0) * (oldAverage / factor) + newImage / factor;
}
)";

// The weights add up to 1, so a still picture keeps its brightness: 0.5 * 0.7 + 0.5 * 0.3 = 0.5.
// If the second sampler holds the previous result, an image's share shrinks by 0.7 with each
// further pass: 0.3, 0.21, 0.147.
constexpr const char* kScreenMotionBlurFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
in vec2 TexCoord;
void main() {
    gl_FragColor = texture(textureSampler1, TexCoord) * 0.7 + texture(textureSampler0, TexCoord) * 0.3;
}
)";

// Writes the circle of confusion into xy and the eye distance into zw, each spread over two
// channels by pack. The distance comes from 1 / (c0 * depth + c1), so c0 and c1 must fit the
// projection: with c0 = -0.99 and c1 = 1, depth 0 gives 1 and depth 1 gives 100. The circle is
// relative to distance: focus 10 and z 20 give 10 / 20 = 0.5. It reaches 1, where pack saturates,
// for anything nearer than half the focus distance.
constexpr const char* kDof2Fragment = R"(#version 150 compatibility
uniform sampler2DRect colorSampler;
uniform sampler2DRect depthSampler;
uniform float zFocus;
uniform float zMapFactor;
uniform float c0;
uniform float c1;
in vec2 TexCoord;
vec2 pack(float v) {
    return v >= 1.0 ? vec2(1.0) : vec2(fract(256.0 * v), fract(v));
}
void main() {
    // The depth target may be larger than the colour one (a supersampled scene): zMapFactor takes
    // colour texels to depth texels.
    float z = texture(depthSampler, TexCoord * zMapFactor).x;
    z = 1.0 / (c0 * z + c1);
    float dz = abs(zFocus - z);
    float circle = dz / z;
    gl_FragColor = vec4(pack(circle), pack(z));
}
)";

// Expects in the second sampler the layout kDof2Fragment writes, and reads only its xy, the
// circle. Each neighbour weighs as much as its own circle, so a sharp one (circle 0) does not
// bleed into a blurred area, while the centre weighs one minus its circle: at 0.75 it counts 0.25.
// When the centre has weight 0 and all twelve neighbours are sharp the total is 0, and the pixel
// is passed through instead of being divided by zero.
constexpr const char* kDofBlurFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
uniform vec2 kernel[12];
in vec2 TexCoord;
float unpack(vec4 v) {
    return v.x / 256.0 + v.y;
}
void main() {
    float w0 = 1.0 - unpack(texture(textureSampler1, TexCoord));
    vec4 colour = w0 * texture(textureSampler0, TexCoord);
    float total = w0;
    for (int i = 0; i < 12; ++i) {
        vec2 p = TexCoord + kernel[i];
        float w = unpack(texture(textureSampler1, p));
        total += w;
        colour += w * texture(textureSampler0, p);
    }
    gl_FragColor = total != 0.0 ? colour / total : texture(textureSampler0, TexCoord);
}
)";

// All three channels must exceed 0.8, so this keeps near-white light only: (1, 1, 0.9) passes and
// a saturated (1, 0.2, 0.2) turns black. The comparison is strict, and alpha is kept either way.
constexpr const char* kFilterColorFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
in vec2 TexCoord;
void main() {
    vec4 pixel = texture(textureSampler0, TexCoord);
    bool bright = pixel.r > 0.8 && pixel.g > 0.8 && pixel.b > 0.8;
    gl_FragColor = bright ? pixel : vec4(0.0, 0.0, 0.0, pixel.a);
}
)";

// A box filter over one row: the centre, 9 texels to the left and 10 to the right, 20 samples of
// equal weight. The divisor is that count, so it has to change with the loop bounds or the image
// brightens or darkens.
constexpr const char* kBlurHorzFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
in vec2 TexCoord;
void main() {
    vec4 sum = texture(textureSampler0, TexCoord);
    for (int i = 1; i <= 9; ++i) sum += texture(textureSampler0, TexCoord - vec2(float(i), 0.0));
    for (int i = 1; i <= 10; ++i) sum += texture(textureSampler0, TexCoord + vec2(float(i), 0.0));
    gl_FragColor = sum / 20.0;
}
)";

// The column counterpart of kBlurHorzFragment, but with weights that fall off with distance. The
// divisor is the sum of all weights: 1 for the centre plus about 3.0356 for each side gives
// 7.0712. Changing a table entry means recomputing it, here and in kShadowBlurPass2Fragment, which
// uses the same tables.
constexpr const char* kBlurVertFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
in vec2 TexCoord;
const float below[8] = float[8](0.9394, 0.7788, 0.5697, 0.3678, 0.2096, 0.1053, 0.0467, 0.0183);
const float above[8] = float[8](0.9394, 0.7788, 0.5697, 0.3678, 0.20965, 0.1053, 0.0467, 0.0183);
void main() {
    vec4 sum = texture(textureSampler0, TexCoord);
    for (int i = 0; i < 8; ++i) {
        sum += below[i] * texture(textureSampler0, TexCoord - vec2(0.0, float(i + 1)));
        sum += above[i] * texture(textureSampler0, TexCoord + vec2(0.0, float(i + 1)));
    }
    gl_FragColor = sum / 7.0712;
}
)";

// Rebuilds the world position of each pixel from its depth, projects it into the light and
// compares depths there. A texel is first taken to -1..1: with a viewport 800 wide, x 400 becomes
// 0. Points outside the light's square, or at light depth 1 and beyond, stay unshadowed. The depth
// difference is scaled by 100 / exp(d) and clamped, giving a soft ramp instead of a yes or no: at
// d = 0.5 a difference of about 0.0165 is already full shadow. The light's depth map is addressed
// with the same viewport, so it needs that size.
constexpr const char* kSpotShadowFragment = R"(#version 150 compatibility
uniform vec2 kernel[32];
uniform int largeKernelSize;
uniform int smallKernelSize;
uniform sampler2DRect colorSampler;
uniform sampler2DRect depthSampler;
uniform sampler2DRect lightDepthSampler;
uniform float zMapFactor;
uniform vec3 lightPosition;
uniform mat4 light_MVP;
uniform mat4 light_MVP_i;
uniform vec2 viewport;
uniform mat4 camera_MVP_i;
uniform float softenFactor;
uniform vec4 shadowColor;
in vec2 TexCoord;
void main() {
    vec2 c = TexCoord;
    vec4 colour = texture(colorSampler, c);
    float depth = texture(depthSampler, c * zMapFactor).x;
    vec4 q = vec4(2.0 * c.x / viewport.x - 1.0, 2.0 * c.y / viewport.y - 1.0, 2.0 * depth - 1.0, 1.0);
    vec4 p = camera_MVP_i * q;
    p /= p.w;
    vec4 l = light_MVP * vec4(p.xyz, 1.0);
    l.xy /= l.w;
    float shadow = 0.0;
    if (l.x * l.x <= 1.0 && l.y * l.y <= 1.0) {
        float d = (l.z / l.w + 1.0) * 0.5;
        if (d < 1.0) {
            float threshold = 100.0 / exp(d);
            vec2 m = (l.xy + 1.0) * viewport * 0.5;
            int small = min(smallKernelSize, 32);
            int large = min(largeKernelSize, 32);
            float sum = 0.0;
            for (int i = 0; i < small; ++i)
                sum += clamp(threshold * (d - texture(lightDepthSampler, m + kernel[i] * softenFactor).x), 0.0, 1.0);
            shadow = small > 0 ? sum / float(small) : 0.0;
            if (abs(shadow - 0.5) < 0.4375 && large > 0) {
                for (int i = small; i < large; ++i)
                    sum += clamp(threshold * (d - texture(lightDepthSampler, m + kernel[i] * softenFactor).x), 0.0,
                                 1.0);
                shadow = sum / float(large);
            }
        }
    }
    gl_FragColor = mix(colour, vec4(shadowColor.rgb, 1.0), shadowColor.a * shadow);
}
)";

// Puts the unit normal in rgb and the scaled depth in alpha, the layout kSSAOFragment reads from
// its first sampler. The normal is normalised again because interpolation shortens it. Components
// keep their sign, so the target must be able to store negative values.
constexpr const char* kNormalAndDepthFragment = R"(#version 150 compatibility
uniform float u_invZRange;
in vec3 normal;
in float zLinear;
void main() {
    gl_FragColor = vec4(normalize(normal), zLinear * u_invZRange);
}
)";

// Estimates how much nearby geometry hides each pixel, from normals in rgb and depth in alpha.
// Sample directions are reflected about a vector from the second sampler, whose 256 texels are
// stretched over the whole image, so neighbouring pixels use different patterns. Dividing by -a
// shrinks the offsets with distance. A sample counts fully at dz = -0.1, half at 0 and not at all
// from 0.1 on or below -0.1; one whose normal equals the pixel's adds nothing, so a flat surface
// does not darken itself. Depths above 0.999 skip the loop and stay unoccluded.
constexpr const char* kSSAOFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
uniform vec2 u_textureSampler0Size;
uniform float u_globalStrength;
uniform float u_intensityPerSample;
uniform float u_radius;
uniform vec3 u_sphereSamples[64];
uniform int u_sampleCount;
in vec2 TexCoord;
void main() {
    vec2 c = TexCoord;
    vec4 texel = texture(textureSampler0, c);
    float a = texel.a;
    float occlusion = 1.0;
    int count = clamp(u_sampleCount, 1, 64);
    if (-a >= -0.999) {
        vec3 r = normalize(2.0 * texture(textureSampler1, vec2(256.0) * c / u_textureSampler0Size).xyz - 1.0);
        vec3 n = texel.xyz;
        float sum = 0.0;
        for (int i = 0; i < count; ++i) {
            vec3 w = u_radius * reflect(u_sphereSamples[i], r);
            vec2 o = sign(dot(w, n)) * w.xy / (-a);
            vec4 s = texture(textureSampler0, c + o * u_textureSampler0Size);
            float dz = a - s.a;
            sum += step(-0.1, dz) * (1.0 - smoothstep(-0.1, 0.1, dz)) * (1.0 - max(0.0, dot(n, s.xyz)));
        }
        occlusion = 1.0 - min(1.0, max(0.0, u_globalStrength * sum / float(count)));
    }
    gl_FragColor = vec4(occlusion, occlusion, occlusion, 1.0);
}
)";

// Smooths the occlusion over 3 by 3 samples two texels apart and multiplies the colour by it. The
// base weights are 4 in the middle, 2 at the sides and 1 at the corners; differing normals or
// depth reduce them, so that occlusion does not leak across edges. If the weights total 1 or less,
// as where the stored normals are zero, the unsmoothed occlusion is used, which also avoids a
// division by zero.
constexpr const char* kSSAOBlurFragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
uniform sampler2DRect textureSampler2;
in vec2 TexCoord;
in vec2 TexCoord1;
void main() {
    vec4 centre = texture(textureSampler2, TexCoord1);
    float sum = 0.0;
    float total = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            vec2 k = vec2(float(x), float(y));
            float gauss = (2.0 - abs(float(x))) * (2.0 - abs(float(y)));
            vec4 s = texture(textureSampler2, TexCoord1 + 2.0 * k);
            float weight = max(0.0, (1.0 - (centre.a - s.a)) * max(0.0, dot(s.xyz, centre.xyz)) * gauss);
            sum += texture(textureSampler1, TexCoord1 + 2.0 * k + 0.5).x * weight;
            total += weight;
        }
    float occlusion = total > 1.0 ? sum / total : texture(textureSampler1, TexCoord1).x;
    gl_FragColor = vec4(occlusion, occlusion, occlusion, 1.0) * texture(textureSampler0, TexCoord);
}
)";

// Writes the colour the vertex stage already encoded; normalising here would spoil it, since the
// value is no longer a direction but one shifted into 0..1.
constexpr const char* kRenderNormalsFragment = R"(#version 150 compatibility
in vec3 normal;
void main() {
    gl_FragColor = vec4(normal, 1.0);
}
)";

// Blends between the pixel and the mean of its 3 by 3 neighbourhood by the red channel of the
// weight map: 0.25 gives one quarter blurred and three quarters sharp. Weight 0 returns early,
// which changes nothing in the result but saves the nine reads.
constexpr const char* kWeightedBlurFragment = R"(#version 150 compatibility
uniform sampler2DRect colorMap;
uniform sampler2DRect weightMap;
in vec2 TexCoord;
void main() {
    float f = texture(weightMap, TexCoord).x;
    vec4 pixel = texture(colorMap, TexCoord);
    if (f == 0.0) {
        gl_FragColor = pixel;
        return;
    }
    vec4 sum = vec4(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) sum += texture(colorMap, TexCoord + vec2(float(x), float(y)));
    gl_FragColor = f * (sum / 9.0) + (1.0 - f) * pixel;
}
)";

// The neighbours run around the pixel in a circle, so entries four apart are opposite: d[1] pairs
// with d[5]. A depth edge needs one side's step to be at least 25 times the other's. Steps of
// 0.002 on both sides are a plain slope and give none; 0.001 against 0.03 does, as 0.03 exceeds
// 0.025. The floor of 0.00001 keeps tiny noise on flat areas from counting. Each of the four
// directions flagged by depth or normals adds a quarter to the strength. Reordering the table
// would break the pairing.
constexpr const char* kEdgeDetectionFragment = R"(#version 150 compatibility
uniform sampler2DRect depthTexture;
uniform sampler2DRect normalTexture;
in vec2 TexCoord;
const vec2 around[8] = vec2[8](vec2(-1.0, -1.0), vec2(0.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                               vec2(0.0, 1.0), vec2(-1.0, 1.0), vec2(-1.0, 0.0));
void main() {
    float d[9];
    vec3 n[9];
    d[0] = texture(depthTexture, TexCoord).r;
    n[0] = 2.0 * texture(normalTexture, TexCoord).xyz - 1.0;
    for (int i = 0; i < 8; ++i) {
        d[i + 1] = texture(depthTexture, TexCoord + around[i]).r;
        n[i + 1] = 2.0 * texture(normalTexture, TexCoord + around[i]).xyz - 1.0;
    }
    vec4 a = abs(vec4(d[1], d[2], d[3], d[4]) - d[0]);
    vec4 b = abs(d[0] - vec4(d[5], d[6], d[7], d[8]));
    vec4 depthFlags = step(max(min(a, b), 0.00001) * 25.0, max(a, b));
    vec4 first = vec4(dot(n[1], n[0]), dot(n[2], n[0]), dot(n[3], n[0]), dot(n[4], n[0]));
    vec4 second = vec4(dot(n[5], n[0]), dot(n[6], n[0]), dot(n[7], n[0]), dot(n[8], n[0]));
    vec4 normalFlags = step(0.06, abs(first - second));
    vec4 flags = max(normalFlags, depthFlags);
    float strength = (flags.x + flags.y + flags.z + flags.w) * 0.25;
    gl_FragColor = vec4(strength, strength, strength, 1.0);
}
)";

// Turns the picture around the fixed texel (300, 200). The turn fades with the square of the
// distance to the rim: radius 200, distance 100 and an angle of 2 give 2 * 0.25 = 0.5 radians, and
// at the rim it is 0, so there is no seam. atan covers only the right half, so s mirrors points on
// the left: offset (-1, 1) gives -45 degrees, and the factor -1 leads back to it. A radius of 0
// never enters the branch that divides by it.
constexpr const char* kTwirlFragment = R"(#version 150 compatibility
uniform float angle_radians;
uniform float radius;
uniform sampler2DRect textureSampler;
in vec2 TexCoord;
void main() {
    vec2 centre = vec2(300.0, 200.0);
    vec2 delta = TexCoord - centre;
    float d = length(delta);
    vec2 p = TexCoord;
    if (d < radius) {
        // A vertical offset has no slope: its angle is a quarter turn either way.
        float base = abs(delta.x) > 1e-6 ? atan(delta.y / delta.x) : sign(delta.y) * 1.5707963;
        float t = (radius - d) / radius;
        float a = base + angle_radians * t * t;
        float s = delta.x < 0.0 ? -1.0 : 1.0;
        p = centre + d * s * vec2(cos(a), sin(a));
    }
    gl_FragColor = texture(textureSampler, p);
}
)";

// Averages 19 texels of a row in the red channel, but counts no neighbour below three quarters of
// the centre. This keeps thin shadows from fading away: a lone texel of 1 among zeros stays at (1
// + 18 * 0.75) / 19, about 0.76, instead of 1 / 19.
constexpr const char* kShadowBlurPass1Fragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
in vec2 TexCoord;
void main() {
    float a0 = texture(textureSampler0, TexCoord).r;
    float sum = a0;
    for (int i = 1; i <= 9; ++i) {
        sum += max(texture(textureSampler0, TexCoord - vec2(float(i), 0.0)).r, 0.75 * a0);
        sum += max(texture(textureSampler0, TexCoord + vec2(float(i), 0.0)).r, 0.75 * a0);
    }
    gl_FragColor = vec4(sum / 19.0, 0.0, 0.0, 1.0);
}
)";

// Blurs the column with the same floor of three quarters and then lays the shadow over the colour
// image from the second sampler. The first sampler's red channel is the shadow, which is where
// kShadowBlurPass1Fragment writes it, so that pass has to run first. shadowColor.a limits the
// darkening, and the colour image's own alpha is kept.
constexpr const char* kShadowBlurPass2Fragment = R"(#version 150 compatibility
uniform sampler2DRect textureSampler0;
uniform sampler2DRect textureSampler1;
uniform vec4 shadowColor;
in vec2 TexCoord;
const float below[8] = float[8](0.9394, 0.7788, 0.5697, 0.3678, 0.2096, 0.1053, 0.0467, 0.0183);
const float above[8] = float[8](0.9394, 0.7788, 0.5697, 0.3678, 0.20965, 0.1053, 0.0467, 0.0183);
void main() {
    float a0 = max(texture(textureSampler0, TexCoord).r, 0.0);
    float sum = a0;
    for (int i = 0; i < 8; ++i) {
        sum += below[i] * max(texture(textureSampler0, TexCoord - vec2(0.0, float(i + 1))).r, 0.75 * a0);
        sum += above[i] * max(texture(textureSampler0, TexCoord + vec2(0.0, float(i + 1))).r, 0.75 * a0);
    }
    float s = sum / 7.0712 * shadowColor.a;
    vec4 colour = texture(textureSampler1, TexCoord);
    gl_FragColor = vec4(mix(colour.rgb, shadowColor.rgb, s), colour.a);
}
)";

// Gathers twelve samples whose spread grows with the distance from the focus: focus 10, z 20 and
// aperture 4 give a circle of 4 * 10 / 20 = 2, doubling the kernel offsets. Exactly in focus the
// circle and all weights are 0, so the total is 0 and the pixel is returned as it is.
constexpr const char* kDofFragment = R"(#version 150 compatibility
uniform float zFocus;
uniform float aperture;
uniform float zMapFactor;
uniform float c0;
uniform float c1;
uniform vec2 kernel[12];
uniform sampler2DRect colorSampler;
uniform sampler2DRect depthSampler;
in vec2 TexCoord;
float eyeDepth(vec2 p) {
    return 1.0 / (c0 * texture(depthSampler, p).x * zMapFactor + c1);
}
void main() {
    float z = eyeDepth(TexCoord);
    float dz = abs(zFocus - z);
    float circle = aperture * dz / z;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = 0; i < 12; ++i) {
        vec2 p = TexCoord + kernel[i] * circle;
        float zp = eyeDepth(p);
        float weight = zp > z ? dz : abs(zFocus - zp) / zp;
        sum += weight * texture(colorSampler, p);
        total += weight;
    }
    gl_FragColor = total > 0.0 ? sum / total : texture(colorSampler, TexCoord);
}
)";

// One row ties a program's name to both its stages. The outputs of the vertex source must match
// the inputs of the fragment source by name and type, or the pair does not link.
struct Program {
    const char* name;
    const char* vertex;
    const char* fragment;
};

// In the order of the program names.
const Program kPrograms[] = {
    {"IncrementalAverage", kScreenQuadVertex, kIncrementalAverageFragment},
    {"weightedBlur", kFixedQuadVertex, kWeightedBlurFragment},
    {"dofBlur", kScreenQuadVertex, kDofBlurFragment},
    {"renderSSAONormDepth", kNormalAndDepthVertex, kNormalAndDepthFragment},
    {"BlurHorz", kScreenQuadVertex, kBlurHorzFragment},
    {"screenMotionBlur", kScreenQuadVertex, kScreenMotionBlurFragment},
    {"spotShadow", kScreenQuadVertex, kSpotShadowFragment},
    {"renderNormals", kNormalColourVertex, kRenderNormalsFragment},
    {"SSAOBlur", kTwoCoordinateQuadVertex, kSSAOBlurFragment},
    {"MultTexture2DRect_float", kScreenQuadVertex, kMultFactorFragment},
    {"Add2Texture2D", kScreenQuadVertex, kAddFragment},
    {"dof2", kFixedQuadVertex, kDof2Fragment},
    {"Twirl", kFixedQuadVertex, kTwirlFragment},
    {"shadowBlurPass2", kScreenQuadVertex, kShadowBlurPass2Fragment},
    {"shadowBlurPass1", kScreenQuadVertex, kShadowBlurPass1Fragment},
    {"BlurVert", kScreenQuadVertex, kBlurVertFragment},
    {"CopyTexture2D", kScreenQuadVertex, kCopyFragment},
    {"dof", kFixedQuadVertex, kDofFragment},
    {"SSAO", kScreenQuadVertex, kSSAOFragment},
    {"edgeDetection", kFixedQuadVertex, kEdgeDetectionFragment},
    {"Mult2Texture2D", kScreenQuadVertex, kMultFragment},
    {"FilterColor", kScreenQuadVertex, kFilterColorFragment},
};
// Catches a program added or removed without adjusting the constant. It checks the count only, not
// the order or the names.
static_assert(std::size(kPrograms) == kTVXFXBuiltInProgramCount);

// The member pointer selects the stage, so both dictionaries come from the same rows and have the
// same keys; a name found in one is found in the other.
Ref<RfDictionary> dictionary(const char* Program::*stage) {
    Ref<RfDictionary> d = RfDictionaryCreateMutable(kRfAllocatorDefault, RfIndex(std::size(kPrograms)),
                                                    &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    // The strings made here are temporaries that die with each statement; the entries live on only
    // through what the dictionary itself holds.
    for (const Program& p : kPrograms)
        RfDictionarySetValue(d.get(), RfStringCreateWithText(p.name).get(), RfStringCreateWithText(p.*stage).get());
    return d;
}

}  // namespace

// Builds a new dictionary on every call and passes its ownership to the caller, so one who needs
// it often should keep it.
Ref<RfDictionary> TVXFXGLSLBuiltInShadersCreateVertexShadersDictionary() { return dictionary(&Program::vertex); }

Ref<RfDictionary> TVXFXGLSLBuiltInShadersCreateFragmentShadersDictionary() { return dictionary(&Program::fragment); }

// Follows the row order of kPrograms, so moving a row changes what an index means. The last valid
// index is one below the program count; from there on the answer is null.
const char* TVXFXGLSLBuiltInProgramName(size_t index) {
    return index < std::size(kPrograms) ? kPrograms[index].name : nullptr;
}
