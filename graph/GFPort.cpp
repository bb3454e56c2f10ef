/*
 * Implements a node's port: its owner, attributes, user info and tooltip, and the saving and
 * restoring of its state. Only user info enters that state, filtered, archived to bytes and stored
 * under "userInfo"; setState reverses the archiving and then notifies through the owning node. A
 * published port is built on another port, to which it defers for attributes. initWithNode sets
 * the owner that key and the notifications rely on, and portWillDeleteFromNode clears it, after
 * which they yield nothing.
 */
#include "graph/GFPort.h"

#include <atomic>

#include "graph/GFDictionaryUtilities.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsArchiver.h"

KS_DEFINE_CLASS(GFPort, KsObject, ksFactory<GFPort>())
KS_REGISTER_CLASS(GFPort)

namespace detail {

// Drops keys that start with a dot: of ".a", "b" and an empty key, the last two are kept.
KsDictionary stripDotEntries(const KsDictionary& dictionary) {
    KsDictionary result;
    for (const auto& [key, value] : dictionary)
        if (key.empty() || key[0] != '.') result.set(key, value);
    return result;
}

std::optional<KsBytes> archiveUserInfo(const KsDictionary& userInfo, const KsObject* sender) {
    Ref<KsError> error;
    std::optional<KsBytes> data;
    try {
        data = KsArchiver::archivedDataWithRootObject(KsValue(userInfo), &error);
    } catch (const KsException& e) {
        // Turning the exception into an error gives both ways of failing the same log line and
        // empty result.
        error = KsError::make(KsErrorDomain, KsPropertyListWriteInvalidError, e.reason());
    }
    if (!data) GFLogSink(sender, KsFormat("Could not archive user info: %@", error.get()));
    return data;
}

std::optional<KsDictionary> unarchiveUserInfo(const KsBytes& data, const KsObject* sender) {
    Ref<KsError> error;
    std::optional<KsValue> value = KsUnarchiver::unarchiveObjectWithData(data, {}, &error);
    if (value && value->isDictionary()) return *value->getIfDictionary();
    // Without a value the error explains why; a decoded value that is not a dictionary gets the
    // fixed text instead.
    GFLogSink(sender, KsFormat("Could not unarchive user info: %@",
                               value ? std::string("the archive does not hold a dictionary") : error->description()));
    return std::nullopt;
}

// False means only that archiving failed. Null or empty user info succeeds and adds no "userInfo"
// key, which userInfoFromState reads back as none.
bool storeUserInfo(KsDictionary& state, const KsDictionary* userInfo, const KsObject* sender) {
    if (!userInfo) return true;
    KsDictionary stripped = GFUserInfoToStore(*userInfo);
    if (stripped.empty()) return true;
    std::optional<KsBytes> data = archiveUserInfo(stripped, sender);
    if (!data) return false;
    state.set("userInfo", KsValue::data(std::move(*data)));
    return true;
}

std::optional<KsDictionary> stateWithUserInfo(const KsDictionary* userInfo, const KsObject* sender) {
    KsDictionary state;
    if (!storeUserInfo(state, userInfo, sender)) return std::nullopt;
    return state;
}

std::optional<KsDictionary> userInfoFromState(const KsDictionary& state, const KsObject* sender) {
    const KsBytes* data = state.findData("userInfo");
    if (!data) return std::nullopt;
    return unarchiveUserInfo(*data, sender);
}

}  // namespace detail

GFPort::GFPort() = default;
GFPort::~GFPort() = default;

namespace {
std::atomic<GFPort::TooltipStringFunction> gTooltipString{nullptr};
}  // namespace

void GFPort::setTooltipStringFunction(TooltipStringFunction function) { gTooltipString.store(function); }

std::string GFPort::tooltipString() const {
    // One load serves both test and call, so another thread storing null in between cannot make
    // this call through null.
    TooltipStringFunction f = gTooltipString.load();
    return f ? f(this) : std::string();
}

bool GFPort::initWithNode(GFNode* node, const KsDictionary& arguments) {
    owner_ = node;
    if (const KsDictionary* attributes = arguments.findDict("attributes")) attributes_ = *attributes;
    if (const KsValue* original = arguments.find(".originalPort")) {
        if (GFPort* port = original->getIfObject<GFPort>()) {
            originalPort_ = port;
            flags_ = kPublishedPort;
            // Takes the original's root, not the original itself, so publishing an already
            // published port still leads to the same root.
            rootPort_ = port->rootPort_;
        }
    }
    return true;
}

std::optional<std::string> GFPort::key() const { return owner_ ? owner_->keyForPort(this) : std::nullopt; }

std::optional<KsDictionary> GFPort::attributes() const {
    // Follows a chain of published ports to its end, whatever attributes initWithNode stored here.
    if (originalPort_) return originalPort_->attributes();
    return attributes_;
}

KsDictionary& GFPort::userInfo() {
    if (!userInfo_) userInfo_.emplace();
    return *userInfo_;
}

std::optional<KsDictionary> GFPort::state() const { return detail::stateWithUserInfo(_userInfo(), this); }

bool GFPort::setState(const KsDictionary& state) {
    // Cleared first, so a state without user info, or a node flagged kUserInfoNotRestored, leaves
    // no old entries behind.
    userInfo_.reset();
    if (!(owner_ && (owner_->_flags() & GFNode::kUserInfoNotRestored)))
        userInfo_ = detail::userInfoFromState(state, this);
    stateUpdated();
    return true;
}

void GFPort::stateUpdated() {
    if (owner_) owner_->_postNotification(GFStateDidChangeNotification, this);
}

void GFPort::portWillDeleteFromNode() {
    // A second call raises, since the first has cleared the owner.
    if (!owner_) GFThrowException(this, "portWillDeleteFromNode", KsGenericException, "Port does not belong to a node");
    originalPort_.reset();
    owner_ = nullptr;
}

std::string GFPort::description() const {
    std::optional<std::string> k = key();
    KsValue keyValue = k ? KsValue(*k) : KsValue();
    if (flags_ & kPublishedPort)
        return KsFormat("<%@ = %p \"%@\" | owner = %@ | original = %@>", className(), static_cast<const void*>(this),
                        keyValue, static_cast<const KsObject*>(owner_),
                        static_cast<const KsObject*>(originalPort_.get()));
    return KsFormat("<%@ = %p \"%@\" | owner = %@>", className(), static_cast<const void*>(this), keyValue,
                    static_cast<const KsObject*>(owner_));
}
