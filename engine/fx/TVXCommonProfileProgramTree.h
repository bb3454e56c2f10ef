#pragma once
// The per-engine-context cache of generated common-profile programs, keyed by the hash-code
// text, so that every element and profile with the same key share one program. It remembers
// which profiles fetched which keys and drops a program when the last of them is released. A key
// whose generation failed is remembered as failed the same way, so that it is not generated
// again for every element of every frame: its text would fail the same way.

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/fx/TVXProgramHashCodeRecord.h"

struct TVXCommonProfileProgramCacheBody {
    Ref<TVXFXGLSLProgram> program;                     // null when the generation failed
    std::unordered_set<const void*> trackedResources;  // by identity, not retained
};
using TVXCommonProfileProgramCache = RfInstanceOf<TVXCommonProfileProgramCacheBody>;

struct TVXCommonProfileProgramTreeBody {
    std::unordered_map<std::string, Ref<TVXCommonProfileProgramCache>> programs;  // key text → cache
    std::unordered_map<const void*, std::vector<std::string>> trackedKeys;        // resource → its keys
    // Common profiles that died (on any thread) since the last release, by address.
    std::mutex deathsLock;
    std::vector<const void*> deaths;
    bool observing;
};
using TVXCommonProfileProgramTree = RfInstanceOf<TVXCommonProfileProgramTreeBody>;

RfTypeID TVXCommonProfileProgramTreeGetTypeID();
Ref<TVXCommonProfileProgramTree> TVXCommonProfileProgramTreeCreate();
RfTypeID TVXCommonProfileProgramCacheGetTypeID();
Ref<TVXCommonProfileProgramCache> TVXCommonProfileProgramCacheCreate();

// The program of the record's key, generated on the first request ("failed to create a GLSL
// program for hashcode" and null when that fails, then null for that key without generating
// again). The resource (a common profile, by identity) is recorded as a user of the key.
TVXFXGLSLProgram* TVXCommonProfileProgramTreeGetProgramWithHashCode(TVXCommonProfileProgramTree* tree,
                                                                    TVXRendererElementProgramHashCode* record,
                                                                    const void* resource);
// Forgets a resource: each key it used loses it, and a key left without users is dropped (a
// failed one too, so that it is generated anew when asked again).
void TVXCommonProfileProgramReleaseProgramForResource(TVXCommonProfileProgramTree* tree, const void* resource);
// Hears of every common profile's death from now on (from any thread) until the tree dies.
void TVXCommonProfileProgramTreeStartObservingProfileDeaths(TVXCommonProfileProgramTree* tree);
// Forgets the profiles that died since the last call (on the rendering thread).
void TVXCommonProfileProgramTreeReleaseDeadProfiles(TVXCommonProfileProgramTree* tree);
// Keys held (programs and failures).
size_t TVXCommonProfileProgramTreeGetCount(TVXCommonProfileProgramTree* tree);
