/*
 * Binds and unbinds textures on texture units, turns samplers into GL texture parameters, and
 * renders image proxies into the textures of a common profile's slots. Callers use the public
 * functions at the end, which look up the function table of the context's renderer and call one of
 * the static functions through it. Binding calls the public sampler function, so it goes through
 * the table a second time. The sampler record kept on each texture is read and written by binding
 * alone. Everything here acts on the current GL context, and binding leaves its unit active.
 */
#include "engine/renderer/TVXRendererContextTextureBinding.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <iterator>

#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextFuncs.h"
#include "engine/renderer/TVXResourceManager.h"

namespace {

// The table is looked up again on every call, so a change of the context's renderer takes effect
// at once. The result is dereferenced directly: the renderer must have a table.
const TVXRendererContextFuncs& backEnd(TVXRendererContext* c) {
    return *TVXRendererContextGetFuncs(c, TVXRendererContextGetRenderer(c));
}

// The sum is taken in signed 64 bits before the cast to the enum. With an offset of 1, unit 2
// becomes GL_TEXTURE3.
GLenum unitEnum(TVXRendererContext* c, uint32_t unit) {
    return GLenum(GL_TEXTURE0 + int64_t(unit) + c->textureUnitOffset);
}

// Wrap codes count from 1. Code 2 is GL_REPEAT on a 2D texture but GL_CLAMP_TO_EDGE on a
// rectangle, since OpenGL does not let rectangle textures repeat. A code of 0 or above 4 falls
// back to GL_REPEAT on 2D.
GLenum wrapFor(GLenum target, uint32_t code) {
    static const GLenum k2D[] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};
    switch (target) {
        case GL_TEXTURE_CUBE_MAP: return GL_CLAMP_TO_EDGE;
        case GL_TEXTURE_RECTANGLE: return code == 3 ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE;
        case GL_TEXTURE_2D: return code >= 1 && code <= 4 ? k2D[code - 1] : GL_REPEAT;
        default: return GL_REPEAT;
    }
}

// In the GL names the first word is the filter within a level, the last the filter between levels.
// minFilter 2 with mipFilter 1 gives GL_LINEAR_MIPMAP_NEAREST, and minFilter 0 with mipFilter 2
// gives GL_NEAREST_MIPMAP_LINEAR.
GLenum minFilterFor(uint32_t minFilter, uint32_t mipFilter) {
    static const GLenum kNearestMip[] = {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                         GL_LINEAR_MIPMAP_NEAREST};
    static const GLenum kLinearMip[] = {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR,
                                        GL_LINEAR_MIPMAP_LINEAR};
    if (mipFilter == 0) return minFilter < 2 ? GL_NEAREST : GL_LINEAR;
    if (mipFilter == 1 || mipFilter == 2) {
        // Keeps the index within the four entries of the tables below.
        if (minFilter > 3) return GL_LINEAR;
        return mipFilter == 1 ? kNearestMip[minFilter] : kLinearMip[minFilter];
    }
    return GL_LINEAR;
}

// The order must stay the same as in the settings stored on the texture, which are compared entry
// by entry. The border colour is not among them, which is why binding sends it separately.
void settingsOf(TVXTextureSampler* s, uint32_t out[6]) {
    out[0] = s->wrapS;
    out[1] = s->wrapT;
    out[2] = s->wrapP;
    out[3] = s->minFilter;
    out[4] = s->magFilter;
    out[5] = s->mipFilter;
}

void rememberApplied(TVXTexture* texture, TVXTextureSampler* sampler) {
    texture->appliedSamplerHash = TVXTextureSamplerHash(sampler);
    settingsOf(sampler, texture->appliedSamplerSettings);
}

// The hash rejects most changed samplers cheaply; the settings themselves decide when the hashes
// agree.
bool alreadyApplied(TVXTexture* texture, TVXTextureSampler* sampler) {
    if (texture->appliedSamplerHash != TVXTextureSamplerHash(sampler)) return false;
    uint32_t settings[6];
    settingsOf(sampler, settings);
    return std::equal(std::begin(settings), std::end(settings), texture->appliedSamplerSettings);
}

void applySamplerCommonGL(TVXRendererContext*, TVXTexture* texture, TVXTextureSampler* sampler) {
    if (!sampler) sampler = TVXTextureSamplerDefault();
    GLenum target = texture ? GLenum(texture->targetMode) : 0;
    if (target == 0) {
        TVX_LOG_ERROR("Error while retrieving target mode");
        target = GL_TEXTURE_RECTANGLE;
    }
    glTexParameterf(target, GL_TEXTURE_WRAP_S, GLfloat(wrapFor(target, sampler->wrapS)));
    glTexParameterf(target, GL_TEXTURE_WRAP_T, GLfloat(wrapFor(target, sampler->wrapT)));
    glTexParameterf(target, GL_TEXTURE_WRAP_R, GLfloat(wrapFor(target, sampler->wrapP)));
    // A minification filter that reads mipmap levels makes a texture without them incomplete, so
    // the sampler's mip filter counts only for a mipmapped texture.
    const uint32_t mip = texture && texture->mipmapped ? sampler->mipFilter : 0;
    // Magnification has no mipmap variants in OpenGL: 0 and 1 mean nearest, anything higher
    // linear.
    glTexParameterf(target, GL_TEXTURE_MAG_FILTER, GLfloat(sampler->magFilter < 2 ? GL_NEAREST : GL_LINEAR));
    const GLenum minFilter = minFilterFor(sampler->minFilter, mip);
    glTexParameterf(target, GL_TEXTURE_MIN_FILTER, GLfloat(minFilter));
    // GL reads four floats from this address, so the colour's components must lie next to each
    // other, starting with r.
    glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, &sampler->borderColor.r);
    // Anisotropic filtering only serves mipmapped minification; some renderers apply it to nearest
    // sampling as well and blend neighbouring texels, so every other sampler gets none (1), which
    // also undoes the anisotropy an earlier mipmapped sampler left on the texture.
    // The limit is asked only where the extension exists: elsewhere the query is a GL error.
    GLint anisotropy = 0;
    if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
        glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    // The value stays 0 without the extension, and the parameter is then not touched. With a limit
    // of 16, GL_LINEAR_MIPMAP_LINEAR gets 16 and plain GL_LINEAR gets 1.
    if (anisotropy > 0)
        glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        minFilter != GL_NEAREST && minFilter != GL_LINEAR ? anisotropy : 1);
}

void bindTextureCommonGL(TVXRendererContext* c, TVXTexture* texture, TVXTextureSampler* sampler,
                         const TVXMatrix4x4* matrix, uint32_t unit) {
    if (!TVX_CHECK_ARGUMENT(texture)) return;
    const GLenum target = GLenum(texture->targetMode);
    // Comes first because enabling, binding and the texture matrix below all apply to the active
    // unit.
    glActiveTexture(unitEnum(c, unit));
    glEnable(target);
    glBindTexture(target, GLuint(texture->vram.glName));
    // Without a sampler the texture keeps the parameters it has, and its record stays as it was.
    if (sampler) {
        if (!alreadyApplied(texture, sampler)) {
            TVXRendererContextApplyTextureSampler(c, texture, sampler);
            rememberApplied(texture, sampler);
        }
        // Samplers that sample alike can still differ in border colour.
        if (sampler->wrapS == 3 || sampler->wrapT == 3)
            glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, &sampler->borderColor.r);
    }
    // GL applies the last multiplied step first: a coordinate is moved by the offset, then
    // transformed by the matrix, then scaled. With no offset or matrix, (0.5, 0.5) on a 200 by 100
    // rectangle becomes texel (100, 50).
    if (matrix || target == GL_TEXTURE_RECTANGLE) {
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        // Rectangle textures are addressed in texels: 0 to 1 should cover the whole rectangle.
        if (target == GL_TEXTURE_RECTANGLE) glScalef(GLfloat(texture->width), GLfloat(texture->height), 1);
        if (matrix) glMultMatrixd(matrix->m);
        glTranslatef(GLfloat(texture->offsetX), GLfloat(texture->offsetY), 0);
        glMatrixMode(GL_MODELVIEW);
    }
}

// The limit is compared with the caller's unit number, before the context's offset is added.
bool unbindAllowed(TVXRendererContext* c, TVXTexture* texture, uint32_t unit) {
    return texture && unit < c->textureUnitLimit;
}

void resetTextureMatrix() {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Resets the texture matrix for every target, as binding may have loaded one for a 2D texture too.
void unbindTextureFixed(TVXRendererContext* c, TVXTexture* texture, uint32_t unit) {
    if (!unbindAllowed(c, texture, unit)) return;
    const GLenum target = GLenum(texture->targetMode);
    glActiveTexture(unitEnum(c, unit));
    resetTextureMatrix();
    glBindTexture(target, 0);
    glDisable(target);
}

void unbindTextureProg(TVXRendererContext* c, TVXTexture* texture, uint32_t unit) {
    if (!unbindAllowed(c, texture, unit)) return;
    const GLenum target = GLenum(texture->targetMode);
    glActiveTexture(unitEnum(c, unit));
    if (target == GL_TEXTURE_RECTANGLE) resetTextureMatrix();
    glDisable(target);
    glBindTexture(target, 0);
}

bool executeTextureProxyCommonGL(TVXRendererContext* c, TVXEngineContext* engineContext,
                                 TVXEffectCommonProfile* profile, TVXEffectCommonProfileBindInfo*,
                                 TVXTextureUnitRecords*, bool, float) {
    if (!TVX_CHECK_ARGUMENT(profile)) return false;
    bool any = false;
    for (uint32_t slot = 0; slot < kTVXEffectPropertyShininess; ++slot) {
        // The cast gives null for an empty slot, which is skipped and keeps the texture it has.
        auto* proxy = TVXObjectCast<TVXImageProxy>(TVXEffectCommonProfileGetImageProxy(profile, slot));
        if (!proxy) continue;
        // Set before rendering, so the answer is true even when no texture could be made.
        any = true;
        auto* sampler = TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, slot));
        if (!sampler) sampler = TVXTextureSamplerDefault();
        TVXResourceManager* manager =
            TVXResourceManagerRegistryGetResourceManagerForContext(TVXRendererContextGetGLContext(c), true);
        // The proxy's source renders into a framebuffer of its own and must start from a clean state.
        TVXRendererContextPushAllStates(c);
        TVXRendererContextResetAllStates(c);
        // Qualified: looking the name up by argument would need the engine context type complete.
        TVXTexture* texture =
            manager ? ::TVXResourceManagerMakeImageProxyResident(manager, proxy, sampler, c, engineContext) : nullptr;
        // A null result is stored as well, so a failed proxy does not leave the slot's earlier
        // texture in use.
        TVXEffectCommonProfileSetTexture(profile, slot, texture);
        // Pairs with the push above once per slot; leaving the loop between the two would
        // unbalance the state stack.
        TVXRendererContextPopAllStates(c);
    }
    return any;
}

}  // namespace

// Calls the GL implementation directly, without consulting the function table.
void TVXRendererContextApplyTextureSamplerCommonGL(TVXRendererContext* c, TVXTexture* texture,
                                                   TVXTextureSampler* sampler) {
    applySamplerCommonGL(c, texture, sampler);
}

void TVXRendererContextApplyTextureSampler(TVXRendererContext* c, TVXTexture* texture, TVXTextureSampler* sampler) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).applyTextureSampler(c, texture, sampler);
}

void TVXRendererContextBindTexture(TVXRendererContext* c, TVXTexture* texture, TVXTextureSampler* sampler,
                                   const TVXMatrix4x4* textureMatrix, uint32_t unit) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).bindTexture(c, texture, sampler, textureMatrix, unit);
}

void TVXRendererContextUnbindTexture(TVXRendererContext* c, TVXTexture* texture, uint32_t unit) {
    if (TVX_CHECK_ARGUMENT(c)) backEnd(c).unbindTexture(c, texture, unit);
}

bool TVXRendererContextExecuteTextureProxy(TVXRendererContext* c, TVXEngineContext* engineContext,
                                           TVXEffectCommonProfile* profile, TVXEffectCommonProfileBindInfo* bindInfo,
                                           TVXTextureUnitRecords* records, bool doubleSided, float alpha) {
    if (!TVX_CHECK_ARGUMENT(c)) return false;
    return backEnd(c).executeTextureProxy(c, engineContext, profile, bindInfo, records, doubleSided, alpha);
}

// Both tables share these entries; only unbinding differs, in when the texture matrix is reset.
void TVXRendererContextFillTextureBindingFuncs(TVXRendererContextFuncs* f, TVXRendererContextFuncs* p) {
    for (TVXRendererContextFuncs* t : {f, p}) {
        t->applyTextureSampler = applySamplerCommonGL;
        t->bindTexture = bindTextureCommonGL;
        t->executeTextureProxy = executeTextureProxyCommonGL;
    }
    f->unbindTexture = unbindTextureFixed;
    p->unbindTexture = unbindTextureProg;
}
