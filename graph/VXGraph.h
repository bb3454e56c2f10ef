#pragma once
// The graph model as hosts, editors and node plug-ins use it: nodes, ports, connections, graphs
// and their lists, node managers and plug-in registration; logging and exceptions; digests, the
// vector, matrix and quaternion functions and the clock of frame times.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "graph/GFConnection.h"
#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPlugInRegistration.h"
#include "graph/GFPort.h"
#include "graph/VXHostTime.h"
#include "graph/VXMD5.h"
#include "graph/VXMath.h"
#include "platform/VXPlatform.h"
