/*
 * Draws the node library and the graph editor's inspector in a headless application and compares
 * each window's image with a stored picture. The fixture sets up the application and the text
 * measurer around each test. The tests fill the views with fixed names and descriptions, display
 * the window, and only then take its backing image for the comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "editor/GFGraphEditorInspector.h"
#include "editor/GFGraphEditorView.h"
#include "editor/GFNodeManagerView.h"
#include "graph/GFNodeManager.h"
#include "platform/Dy/DyImage.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "tests/support/GoldenImage.h"

namespace gf_containers_golden_test {

class GoldenNode : public GFNode {
    GF_NODE_CLASS(GoldenNode, GFNode)
public:
    // These texts are part of what the pictures can show, so changing them may call for a new
    // stored image.
    static std::optional<KsDictionary> attributes(KsClass*, const GFIdentifier&) {
        return KsDictionary{{"name", KsValue("Golden Blur")},
                            {"description", KsValue("Softens the image with a gaussian kernel whose radius is "
                                                    "the input radius, in pixels of the output.")}};
    }
    static void describeClass(GFNodeClassBuilder& c) { c.attributes(&GoldenNode::attributes); }
};
GF_REGISTER_NODE_CLASS(GoldenNode)

void registerLibrary() {
    // The initializer runs once per process, so a second call registers nothing twice. The static
    // reference also keeps the manager alive, since the test reaches it only through its namespace
    // name.
    static Ref<GFNodeManager> manager = [] {
        Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("GFContainersGoldenTest");
        // Each row is identifier, name, description. The names are deliberately out of
        // alphabetical order, so an unsorted list would not match the sorted picture.
        const char* entries[][3] = {
            {"blur", "Gaussian Blur", "Softens the image with a gaussian kernel of the given radius."},
            {"crop", "Crop", "Keeps a rectangle of the image."},
            {"mix", "Mix", "Blends two images."},
            {"levels", "Levels", "Maps the input range of each channel."},
        };
        for (auto& e : entries) {
            KsDictionary a{{"name", KsValue(e[1])}, {"description", KsValue(e[2])}};
            m->registerNodeWithName(
                e[0], GoldenNode::staticClass(), [](const KsValue&) { return Ref<GFNode>(GFNode::make<GoldenNode>()); },
                [a](const KsValue&) { return std::optional<KsDictionary>(a); }, KsValue());
        }
        return m;
    }();
}

class Golden : public ::testing::Test {
protected:
    void SetUp() override {
        // The call hands back the measurer it replaces; TearDown reinstalls that one so later
        // tests in the process are not affected.
        previous = TxSetTextMeasurer(nullptr);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
    }
    void TearDown() override {
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    const TxTextMeasurer* previous = nullptr;
};

TEST_F(Golden, TheLibraryDrawsItsSortedListAndTheSelectedDescription) {
    registerLibrary();
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {300, 400}}, KsTitledWindowMask);
    Ref<GFNodeManagerView> library = GFNodeManagerView::make(DyRect{{0, 0}, {300, 400}});
    window->contentView()->addSubview(library.get());
    library->setNodeNamespace("GFContainersGoldenTest");
    // Sorting has to come before the selection, because rows are indexes into the list as shown.
    // Sorted by name it reads Crop 0, Gaussian Blur 1, Levels 2, Mix 3; in registration order row
    // 1 would be Crop.
    library->_sortByIdentifiers({"name"});
    library->_selectRow(1);  // Gaussian Blur
    // The window has to be drawn before its backing image is read.
    window->display();
    Ref<DyImage> image = window->backingImage();
    ASSERT_TRUE(image);
    vxtest::expectMatchesGolden(image.get(), "node-library-sorted");
    window->close();
}

TEST_F(Golden, TheInspectorDrawsTheGenericPaneOfTheSelectedNode) {
    Ref<KsWindow> window = KsWindow::make(DyRect{{0, 0}, {400, 300}}, KsTitledWindowMask);
    Ref<GFGraphEditorView> editor = GFGraphEditorView::make(DyRect{{0, 0}, {400, 300}});
    window->contentView()->addSubview(editor.get());
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<GoldenNode> node = GFNode::make<GoldenNode>();
    node->userInfo().set("name", KsValue("My blur"));
    node->userInfo().set("note", KsValue("softer edges"));
    // The key's presence is what marks a node as selected, so a null value is enough. It is set
    // before the editor receives the graph.
    node->userInfo().set(".selected", KsValue::null());
    graph->addNode(node.get());
    editor->setGraph(graph.get());
    // The inspector is shared by the whole process and outlives this test, hence the hiding and
    // detaching at the end.
    GFGraphEditorInspector* inspector = GFGraphEditorInspector::sharedInspector();
    inspector->setGraphEditor(editor.get());
    inspector->show();
    inspector->_window()->display();
    Ref<DyImage> image = inspector->_window()->backingImage();
    // A fatal check, so a missing image ends the test here and is not passed on to the comparison.
    ASSERT_TRUE(image);
    vxtest::expectMatchesGolden(image.get(), "graph-editor-inspector");
    inspector->hide();
    inspector->setGraphEditor(nullptr);
    editor->setGraph(nullptr);
    window->close();
}

}  // namespace gf_containers_golden_test
