#pragma once
// What hosts and plug-ins use of the platform layer: objects and values (classes as values too),
// strings, errors and exceptions, geometry, key-value coding, the text escaping of host output,
// bundles (plug-ins are bundles) and the library folders they are found in, user defaults (the
// library's switches), the main run loop a host pumps and the notifications the library posts, URLs,
// colours, colour spaces, images and writing them, movies made of rendered frames, the OpenGL
// context interface and the version. The headers no face reaches are internal.

#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Ks/core/KsBase.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsTextEscaping.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Mv/MvMovie.h"
#include "platform/VXVersion.h"
#include "platform/ZGL/ZGL.h"
