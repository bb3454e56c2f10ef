#pragma once
// The runtime as hosts and editors use it: patches and the patch registry, ports (the value ports,
// object ports and published ports), links and structures; compositions, their files, their tracks
// in movies and the repository; the port type names and attribute keys; the context that runs a
// root patch and the keys of its frame arguments; a host's resource policy, the video-effects host
// hook and the visualizer channel.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "graph/VXGraph.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionMovie.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXContext.h"
#include "runtime/VXLink.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXOvalis.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXResourceURLValidator.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "runtime/VXVisualizerIPC.h"
