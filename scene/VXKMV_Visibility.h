#pragma once
// The visibility tests of the camera controller: whether a whole subtree lies in front of a plane,
// and whether a camera node faces a node. Only each node's own local matrix is applied, from the
// node tested down through its children; its ancestors are not.

#include "engine/core/TVXNode.h"
#include "engine/math/TVXMathTypes.h"

class VXKMV_Node;

// Every vertex of the subtree's geometries lies strictly on the side of the plane (through
// `point`, with the normal `direction`) that the normal points to.
bool VXKMV_NodeIsInFrontOfPlane(TVXNode* node, const TVXVector3& direction, const TVXVector3& point);
// The plane through the camera node's world position, facing its camera's front direction.
bool VXKMV_NodeCameraIsViewingTheObject(VXKMV_Node* cameraNode, VXKMV_Node* node);
