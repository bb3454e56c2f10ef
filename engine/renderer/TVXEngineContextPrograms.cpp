/*
 * Gives a draw the generated program for a common-profile material out of a tree held by the
 * engine context. A caller passes a hash code record it already has, or lets one be computed for
 * the call; both ways end in the same tree lookup. The first lookup on a context creates the tree,
 * and later ones share it.
 */
#include "engine/renderer/TVXEngineContextPrograms.h"

TVXCommonProfileProgramTree* TVXEngineContextGetProgramTree(TVXEngineContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    if (!c->programTree) {
        c->programTree = TVXCommonProfileProgramTreeCreate();
        // Observation starts before the first lookup, so the purge ahead of each lookup can know
        // of every profile death since then.
        TVXCommonProfileProgramTreeStartObservingProfileDeaths(c->programTree.get());
    }
    return c->programTree.get();
}

TVXFXGLSLProgram* TVXEngineContextEvaluateProgramWithHashCode(TVXEngineContext* c,
                                                              TVXRendererElementProgramHashCode* record,
                                                              const void* resource) {
    TVXCommonProfileProgramTree* tree = TVXEngineContextGetProgramTree(c);
    if (!tree) return nullptr;
    // A dead profile's address can come back for a new one: forget the dead first.
    TVXCommonProfileProgramTreeReleaseDeadProfiles(tree);
    return TVXCommonProfileProgramTreeGetProgramWithHashCode(tree, record, resource);
}

TVXFXGLSLProgram* TVXEngineContextEvaluateProgram(TVXEngineContext* c, TVXNode* node, TVXMesh* mesh,
                                                  TVXEffectCommonProfile* profile,
                                                  TVXEffectCommonProfileBindInfo* bindInfo, RfArrayRef lightNodes,
                                                  TVXProgramTreeModifier* modifier, float globalAlpha) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(profile)) return nullptr;
    Ref<TVXRendererElementProgramHashCode> record = TVXRendererElementProgramHashCodeCreate();
    // Without an updated record there is no key, so the tree is not consulted and the caller gets
    // null.
    if (!record || !TVXRendererElementProgramHashCodeUpdateHashCode(record.get(), c, node, mesh, profile, bindInfo,
                                                                    lightNodes, modifier, globalAlpha))
        return nullptr;
    return TVXEngineContextEvaluateProgramWithHashCode(c, record.get(), profile);
}

void TVXEngineContextReleaseProgramsForProfile(TVXEngineContext* c, const void* profile) {
    // Tests the field instead of calling the getter, which would create a tree just to forget
    // something in it.
    if (TVX_CHECK_ARGUMENT(c) && c->programTree)
        TVXCommonProfileProgramReleaseProgramForResource(c->programTree.get(), profile);
}
