#pragma once
// The path bar above a graph editor: one segment per graph from a root graph down to the graph
// being edited. A click on a segment opens that graph in the linked editor; the bar follows the
// editor when it opens another graph, and rebuilds itself when graphs are renamed or restructured.

#include <functional>
#include <vector>

#include "editor/GFGraphEditorView.h"
#include "platform/KsApp/KsPathControl.h"

// Posted by the path bar and the graph browser when they made a node current; no user info.
extern const char* const GFGraphBrowserViewNodeDidSelectNotification;

class GFGraphPathView : public KsView {
    KS_DECLARE_CLASS(GFGraphPathView)
public:
    explicit GFGraphPathView(DyRect frame = DyRect{});
    static Ref<GFGraphPathView> make(DyRect frame) { return makeRef<GFGraphPathView>(frame); }

    GFGraph* rootGraph() const { return root_.get(); }
    // Raises KsGenericException "\"graph\" must be a graph" for a graph the bar does not open.
    void setRootGraph(GFGraph* graph);
    GFNode* currentNode() const { return current_.get(); }
    // Raises for null; a node outside the root changes nothing.
    void setCurrentNode(GFNode* node);
    GFGraphEditorView* graphEditor() const { return editor_.get(); }
    void setGraphEditor(GFGraphEditorView* editor);
    // The current node, its parent graph, and so on to the top.
    std::vector<GFNode*> nodes() const;
    void setPath(const std::string& path);
    KsPathControl* pathControl() const { return control_.get(); }

    // Graphs the bar opens: graphs that stand for no saved node class.
    virtual bool _isGraph(const GFNode* node) const;
    bool _getPathFromGraph(GFGraph* graph, GFNode* target, std::vector<GFNode*>& path) const;
    GFNode* _setPathWithArray(const std::vector<GFNode*>& path);
    void _setCurrentNode(GFNode* node);
    void _graphUpdated(const KsNotification& notification);
    // Follows the editor's graph; a graph-less editor leaves the path as it is.
    void __graphDidChange();
    void __hierarchyControlAction();
    std::string rootDisplayName() const;
    // "/" inside a name is written "%2F" so that it does not split a segment (and "%" "%25").
    static std::string segmentName(const GFNode* node);

    bool isOpaque() const override { return true; }
    bool performAction(const std::string& selector, KsObject* sender) override;
    void drawRect(DyRect dirty) override;

protected:
    ~GFGraphPathView() override;

private:
    Ref<GFGraph> root_;
    Ref<GFGraphEditorView> editor_;
    // Held, so that a node removed from its graph stays valid until the bar moves on.
    Ref<GFNode> current_;
    Ref<KsPathControl> control_;
};

// Whether `graph`'s chain of parent graphs (or the graph itself) meets `root`.
bool GFGraphIsInside(const GFGraph* graph, const GFGraph* root);
// Searches `graph`'s nodes depth-first, in list order, descending into nodes `isGraph` accepts:
// on success `path` gains the graphs descended through, outermost first, then `target`; otherwise
// it is as it was.
bool GFFindPathToNode(GFGraph* graph, GFNode* target, std::vector<GFNode*>& path,
                      const std::function<bool(const GFNode*)>& isGraph);
// Graphs that editors open: graphs without ".className" in their own user info.
bool GFIsBrowsableGraph(const GFNode* node);
