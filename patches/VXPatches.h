#pragma once
// The patch classes of the library that hosts and plug-ins may name directly.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "expression/VXExpression.h"
#include "image/VXImagePipeline.h"
#include "patches/values/VXColorComponents.h"
#include "patches/values/VXColorMixer.h"
#include "patches/values/VXConditional.h"
#include "patches/values/VXDemultiplexer.h"
#include "patches/values/VXInterpolation.h"
#include "patches/values/VXInterpolationPort.h"
#include "patches/values/VXLogic.h"
#include "patches/values/VXMath.h"
#include "patches/values/VXMultiplexer.h"
#include "patches/values/VXPortTypes.h"
#include "patches/values/VXRangeValue.h"
#include "patches/values/VXRoundValue.h"
#include "patches/values/VXSplitter.h"
