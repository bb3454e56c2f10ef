#pragma once
// A host's own resource policy: an object given as the "resourceURLDelegate" loader option that
// answers which URLs a composition's patches may load (the URL itself, another one, or null).

#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURL.h"

class VX_EXPORT VXResourceURLValidator {
public:
    virtual ~VXResourceURLValidator();
    virtual Ref<KsURL> validateResourceURL(const KsURL* url, const KsDictionary& options) = 0;
};
