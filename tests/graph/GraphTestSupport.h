#pragma once
// Node classes, a notification recorder and a log capture shared by the graph tests.
#include <string>
#include <vector>

#include "graph/GFGraph.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/KsException.h"
#include "platform/Ks/KsNotificationCenter.h"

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
    static void describeClass(GFNodeClassBuilder& c) {
        c.port("inputExtra", &TSub::inputExtra);
    }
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

// Captures the messages of the log sink (or of the debug sink) while it lives.
class LogCapture {
public:
    enum Sink { Log, Debug };
    explicit LogCapture(Sink sink = Log) : sink_(sink) {
        (sink_ == Log ? GFGetLogMessageCallback : GFGetDebugMessageCallback)(&previous_, &previousReference_);
        (sink_ == Log ? GFSetLogMessageCallback : GFSetDebugMessageCallback)(
            [](const KsObject*, const std::string& message, void* self) {
                static_cast<LogCapture*>(self)->lines.push_back(message);
            },
            this);
    }
    ~LogCapture() { (sink_ == Log ? GFSetLogMessageCallback : GFSetDebugMessageCallback)(previous_, previousReference_); }
    bool contains(const std::string& line) const {
        for (auto& l : lines)
            if (l == line) return true;
        return false;
    }
    size_t countContaining(const std::string& text) const {
        size_t n = 0;
        for (auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;

private:
    Sink sink_;
    GFLogMessageCallback previous_ = nullptr;
    void* previousReference_ = nullptr;
};

template <class F>
std::string reasonOf(F&& f) {
    try {
        f();
    } catch (const KsException& e) {
        return e.reason();
    }
    return "";
}
