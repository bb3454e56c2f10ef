#pragma once
// Where a patch that reads documents named by its composition may read from. Outside safe mode,
// and when the host's resource validator decides, any URL the patch's resolution gives; in safe
// mode without a validator only http and https, and files inside the composition's own folder —
// other URLs are refused with "Access denied to URL" in the patch's log.

#include <string>

#include "platform/Ks/core/KsObject.h"

class KsURL;
class VXPatch;

Ref<KsURL> VXServiceDocumentURL(VXPatch* patch, const std::string& text);
