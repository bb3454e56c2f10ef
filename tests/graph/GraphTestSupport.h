#pragma once
// Node classes, a notification recorder and a log capture shared by the graph tests.
#include <string>
#include <vector>
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

#include "graph/GFGraph.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"

class TNode : public GFNode {
    GF_NODE_CLASS(TNode, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        c.port("inputValue", &TNode::inputValue);
        c.port("input", &TNode::input);
        c.port("outputResult", &TNode::outputResult);
    }
    GFPort* inputValue = nullptr;
    GFPort* outputResult = nullptr;
    GFPort* input = nullptr;  // too short a name: not a port
};

class TSub : public TNode {
    GF_NODE_CLASS(TSub, TNode)
public:
    static void describeClass(GFNodeClassBuilder& c) { c.port("inputExtra", &TSub::inputExtra); }
    GFPort* inputExtra = nullptr;
};

// No member ports of its own and no inherited ones.
class TPlain : public GFNode {
    GF_NODE_CLASS(TPlain, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        c.stateVersion([](const GFIdentifier& identifier) -> uint64_t { return identifier ? 3 : 0; });
    }
};

// Answers the class name of a shape class of another layer, for the legacy-name tables.
class TQuadric : public GFNode {
    GF_NODE_CLASS(TQuadric, GFNode)
public:
    std::string className() const override { return "VXQuadric"; }
};

// The registry the state tests restore through (namespace "test.graph").
GFNodeManager* testManager();

struct Recorded {
    std::string name;
    KsObject* object;
};

class NotificationRecorder {
public:
    NotificationRecorder() {
        KsNotificationCenter::defaultCenter().addObserver(this, std::nullopt, nullptr, [this](const KsNotification& n) {
            if (n.name().rfind("GF", 0) == 0) seen.push_back({n.name(), n.object()});
        });
    }
    ~NotificationRecorder() { KsNotificationCenter::defaultCenter().removeObserver(this); }
    size_t count(const std::string& name, const KsObject* object = nullptr) const {
        size_t n = 0;
        for (auto& r : seen)
            if (r.name == name && (!object || r.object == object)) ++n;
        return n;
    }
    std::vector<Recorded> seen;
};
