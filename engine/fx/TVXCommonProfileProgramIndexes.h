#pragma once
// The fixed attribute and uniform indexes of the programs generated for the common profile (and
// of custom programs attached to materials), by which the programmable back end binds values.
// Both tables are process-wide, built once on first use from any thread, and never change.

#include <cstdint>

#include "engine/fx/TVXFXGLSLProgram.h"

enum : int64_t {
    kTVXCommonProfileAttributePosition = 0,
    kTVXCommonProfileAttributeNormal = 1,
    kTVXCommonProfileAttributeVertexColor = 2,
    kTVXCommonProfileAttributeTexTangent = 3,
    kTVXCommonProfileAttributeEmissionTexcoord = 7,
    kTVXCommonProfileAttributeLightmapTexcoord = 12,
    kTVXCommonProfileAttributeSkinningWeights = 13,
    kTVXCommonProfileAttributeSkinningJoints = 14,
    kTVXCommonProfileAttributeEdgeAntialiasing = 15,
    kTVXCommonProfileAttributeCount = 16,
};

enum : int64_t {
    kTVXCommonProfileUniformMVPMatrix = 0,
    kTVXCommonProfileUniformMVMatrix = 1,
    kTVXCommonProfileUniformMMatrix = 2,
    kTVXCommonProfileUniformNormalMatrix = 3,
    kTVXCommonProfileUniformCameraPosition = 4,
    kTVXCommonProfileUniformNodeOpacity = 5,
    kTVXCommonProfileUniformEdgeAntialiasingFactor = 6,
    // Light i's eight fields start at 7 + 8i (type, properties, color, position, lightInvMatrix,
    // fresnelExponent, fresnelBias, fresnelDirection); 71 is not used.
    kTVXCommonProfileUniformFirstLight = 7,
    kTVXCommonProfileUniformLightStride = 8,
    kTVXCommonProfileUniformMaterialShininess = 72,
    kTVXCommonProfileUniformLightmapTexture = 96,
    kTVXCommonProfileUniformAmbientLightColor = 99,
    kTVXCommonProfileUniformSkinningJointMatrices = 100,
    kTVXCommonProfileUniformZRange = 101,
    kTVXCommonProfileUniformOrientationPreserved = 102,
    kTVXCommonProfileUniformCameraMatrix = 103,
    kTVXCommonProfileUniformCount = 104,
};

// Name → index (plain integers), shared; the caller must not change them.
RfDictionary* TVXCommonProfileGetAttributeIndexes();
RfDictionary* TVXCommonProfileGetUniformIndexes();

// Gives the program the two shared tables.
void TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(TVXFXGLSLProgram* program);
