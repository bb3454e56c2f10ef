/*
 * Links two ports of one graph. The initializer sets the owner as a plain pointer and both ends as
 * references, and the deletion hook clears all three together. The key is not kept here: it is
 * looked up in the owner, so a connection without an owner has none. User info stays absent until
 * someone asks to change it, and restoring a state replaces it as a whole and then notifies
 * through the owner.
 */
#include "graph/GFConnection.h"

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "graph/GFPort.h"

KS_DEFINE_CLASS(GFConnection, KsObject, ksFactory<GFConnection>())
KS_REGISTER_CLASS(GFConnection)

GFConnection::GFConnection() = default;
GFConnection::~GFConnection() = default;

bool GFConnection::initWithGraph(GFGraph* graph, GFPort* sourcePort, GFPort* destinationPort,
                                 const KsDictionary* arguments) {
    static const char* const kSel = "initWithGraph:sourcePort:destinationPort:arguments:";
    if (!sourcePort) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "sourcePort");
    if (!destinationPort)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "destPort");
    if (sourcePort == destinationPort)
        GFThrowException(this, kSel, KsGenericException, "Source and destination must differ");
    owner_ = graph;
    sourcePort_ = sourcePort;
    destPort_ = destinationPort;
    // Attributes stay absent, which differs from empty, when no arguments or no "attributes"
    // dictionary is given; connections that the graph creates pass null here.
    if (arguments)
        if (const KsDictionary* attributes = arguments->findDict("attributes")) attributes_ = *attributes;
    return true;
}

std::optional<std::string> GFConnection::key() const { return owner_ ? owner_->keyForConnection(this) : std::nullopt; }

GFPort* GFConnection::sourcePort() const { return sourcePort_ && sourcePort_->node() ? sourcePort_.get() : nullptr; }

GFPort* GFConnection::destinationPort() const { return destPort_ && destPort_->node() ? destPort_.get() : nullptr; }

KsDictionary& GFConnection::userInfo() {
    if (!userInfo_) userInfo_.emplace();
    return *userInfo_;
}

// Reads through the const accessor, which may give null, because userInfo() would create an empty
// dictionary just by being asked.
std::optional<KsDictionary> GFConnection::state() const { return detail::stateWithUserInfo(_userInfo(), this); }

// The old user info goes first, so when the owner's flag blocks restoring, the connection ends up
// with none instead of keeping stale entries.
bool GFConnection::setState(const KsDictionary& state) {
    userInfo_.reset();
    if (!(owner_ && (owner_->_flags() & GFNode::kUserInfoNotRestoredBelow)))
        userInfo_ = detail::userInfoFromState(state, this);
    stateUpdated();
    return true;
}

void GFConnection::stateUpdated() {
    if (owner_) owner_->_postNotification(GFStateDidChangeNotification, this);
}

// Afterwards key(), sourcePort() and destinationPort() all report nothing, so the graph must read
// what it needs from them before this call. A second call raises, since the owner is already
// cleared.
void GFConnection::connectionWillDeleteFromGraph() {
    if (!owner_)
        GFThrowException(this, "connectionWillDeleteFromGraph", KsGenericException,
                         "Connection does not belong to a graph");
    owner_ = nullptr;
    sourcePort_.reset();
    destPort_.reset();
}

std::string GFConnection::description() const {
    std::optional<std::string> k = key();
    return KsFormat("<%@ = %p \"%@\" | owner = %@ | from %@ to %@>", className(), static_cast<const void*>(this),
                    k ? KsValue(*k) : KsValue(), static_cast<const KsObject*>(owner_),
                    static_cast<const KsObject*>(sourcePort_.get()), static_cast<const KsObject*>(destPort_.get()));
}
