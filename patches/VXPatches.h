#pragma once
// The patch classes of the library that hosts and plug-ins may name directly.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "expression/VXExpression.h"
#include "image/VXImagePipeline.h"
#include "patches/values/VXClock.h"
#include "patches/values/VXCounter.h"
#include "patches/values/VXDifferentialValue.h"
#include "patches/values/VXLFO.h"
#include "patches/values/VXLatticeNoise.h"
#include "patches/values/VXLog.h"
#include "patches/values/VXNoise.h"
#include "patches/values/VXPhysics.h"
#include "patches/values/VXPhysicsEffect.h"
#include "patches/values/VXPulse.h"
#include "patches/values/VXRandom.h"
#include "patches/values/VXRandomDraw.h"
#include "patches/values/VXSampleHold.h"
#include "patches/values/VXSignal.h"
#include "patches/values/VXSplitter.h"
#include "patches/values/VXWatcher.h"
