#pragma once
// A connection from a source port to a destination port inside one graph.

#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class GFGraph;
class GFPort;

class VX_EXPORT GFConnection : public KsObject {
    KS_DECLARE_CLASS(GFConnection)
public:
    GFConnection();

    // Designated initializer; null ports and equal ports raise.
    virtual bool initWithGraph(GFGraph* graph, GFPort* sourcePort, GFPort* destinationPort,
                               const KsDictionary* arguments);

    GFGraph* graph() const { return owner_; }
    std::optional<std::string> key() const;
    // Null once the port at that end no longer belongs to a node.
    GFPort* sourcePort() const;
    GFPort* destinationPort() const;
    const std::optional<KsDictionary>& attributes() const { return attributes_; }
    KsDictionary& userInfo();
    const KsDictionary* _userInfo() const { return userInfo_ ? &*userInfo_ : nullptr; }

    virtual std::optional<KsDictionary> state() const;
    virtual bool setState(const KsDictionary& state);
    void stateUpdated();
    virtual void connectionWillDeleteFromGraph();
    std::string description() const override;

protected:
    ~GFConnection() override;

private:
    GFGraph* owner_ = nullptr;
    Ref<GFPort> sourcePort_;
    Ref<GFPort> destPort_;
    std::optional<KsDictionary> attributes_;
    std::optional<KsDictionary> userInfo_;
};
