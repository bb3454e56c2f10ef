/*
 * Arguments past the end read as undefined, and a call keeps its first raised message.
 */
#include "platform/Es/EsClass.h"

const EsValue& EsCall::argument(size_t i) const {
    static const EsValue undefined;
    return i < arguments.size() ? arguments[i] : undefined;
}

void EsCall::raise(std::string message) {
    if (!raised_) {
        raised_ = std::move(message);
    }
}
