#pragma once
// The hierarchy of a graph as the columns of a column browser: column 0 holds the root, each
// further column the contents of the item selected before. Selecting an item makes it the current
// node, which a linked graph editor opens; the browser follows the editor in turn. Without editor
// every node is listed, with one only the graphs it can open. The current node can be copied, cut
// and deleted. Nesting has no depth limit.

#include <vector>

#include "editor/GFGraphEditorView.h"
#include "platform/KsApp/KsBrowser.h"

class GFGraphBrowserView : public KsView, public KsBrowserDelegate {
    KS_DECLARE_CLASS(GFGraphBrowserView)
public:
    static constexpr uint16_t kDeleteKeyCode = 51;

    // Raises KsGenericException "Cannot find nib file" when its interface is missing.
    explicit GFGraphBrowserView(DyRect frame = DyRect{});
    static Ref<GFGraphBrowserView> make(DyRect frame) { return makeRef<GFGraphBrowserView>(frame); }
    static void registerInterfaces();

    GFGraph* rootGraph() const { return root_.get(); }
    // Raises KsGenericException "\"graph\" must be a graph" for a graph the browser does not open.
    void setRootGraph(GFGraph* graph);
    GFNode* currentNode() const { return current_.get(); }
    // Raises for null; a node outside the root changes nothing.
    void setCurrentNode(GFNode* node);
    GFGraphEditorView* graphEditor() const { return editor_.get(); }
    void setGraphEditor(GFGraphEditorView* editor);
    KsBrowser* browser() const { return browser_.get(); }

    virtual bool _isGraph(const GFNode* node) const;
    size_t _nodesCountInGraph(const GFGraph* graph) const;
    GFNode* _nodeFromGraph(const GFGraph* graph, size_t index) const;
    // The row of `node` in `graph`, or -1.
    int64_t _indexForNode(const GFNode* node, const GFGraph* graph) const;
    GFNode* _selectedNodeAtColumn(int64_t column) const;
    // The nodes from the root (exclusive) down to `target`; false when it is not below `graph`.
    bool _getPathFromGraph(GFGraph* graph, GFNode* target, std::vector<GFNode*>& path) const;
    GFNode* _setPathWithBuffer(const std::vector<GFNode*>& path);
    void _setCurrentNode(GFNode* node);
    void _graphUpdated(GFGraph* graph);
    bool _displayNodes() const { return displayNodes_; }
    void _setDisplayNodes(bool on);
    void _selectItem();
    void __graphDidChange();

    // Editing the current node.
    void copy();
    void cut();
    void deleteCurrent();
    bool validateMenuItem(const KsMenuItem* item) const;
    void keyDown(KsEvent* event) override;
    bool performAction(const std::string& selector, KsObject* sender) override;
    bool isOpaque() const override { return true; }

    int64_t browserNumberOfRowsInColumn(KsBrowser* browser, int64_t column) override;
    void browserWillDisplayCell(KsBrowser* browser, KsBrowserCell& cell, int64_t row, int64_t column) override;

    // Outlets the interface connects.
    Ref<KsView> inside_;
    Ref<KsBrowser> browser_;

protected:
    ~GFGraphBrowserView() override;

private:
    Ref<GFGraph> root_;
    Ref<GFGraphEditorView> editor_;
    Ref<GFNode> current_;
    bool displayNodes_ = true;
};
