#pragma once
// The graph model: nodes, ports, connections and graphs, their lists and managers, plug-in
// registration, exceptions, logging, digests and math helpers.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "graph/GFConnection.h"
#include "graph/GFDictionaryUtilities.h"
#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "graph/GFList.h"
#include "graph/GFListView.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPlugInRegistration.h"
#include "graph/GFPort.h"
#include "graph/VXCLError.h"
#include "graph/VXColor.h"
#include "graph/VXDebugSwitches.h"
#include "graph/VXHostTime.h"
#include "graph/VXLocalization.h"
#include "graph/VXMD5.h"
#include "graph/VXMath.h"
#include "graph/VXPowerOfTwo.h"
#include "platform/VXPlatform.h"
