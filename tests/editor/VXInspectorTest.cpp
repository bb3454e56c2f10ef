// The settings panel base, how a patch's panel is found, the actor's three inspector panes and the
// published-ports tables with their undoable renames and moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "editor/VXInspector.h"
#include "editor/VXPatchActor.h"
#include "editor/VXPatchActorKinds.h"
#include "editor/VXPublishedPorts.h"
#include "editor/model/GFNames.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTableView.h"
#include "tests/editor/VXPatchEditorTestSupport.h"
#include "views/VXPatchParametersView.h"

namespace vx_inspector_test {
using namespace vx_patch_editor_test;
using ::testing::EndsWith;

// A panel class of its own interface.
class TestPanel : public VXInspector {
    KS_DECLARE_CLASS(TestPanel)
public:
    // The nib name is the key under which registerInterfaces files this panel's builder. A patch
    // that names only the class "TestPanel" gets its view through this string, so the two have to
    // stay the same.
    std::string viewNibName() const override { return "TestPanelInterface"; }
    // Copies the size of the view into a field while loading, so a test can tell that this hook
    // ran and that the view was already set by then: it reads 240 x 120, the frame the interface
    // builder gives.
    void didLoadNib() override { loadedSize = view()->frame().size; }
    DySize loadedSize{};
};
// Registration under the class name is what lets a patch refer to the panel by the plain string
// "TestPanel" in its class description.
KS_DEFINE_CLASS(TestPanel, VXInspector, ksFactory<TestPanel>())
KS_REGISTER_CLASS(TestPanel)

// Not a panel.
class NotAPanel : public KsObject {
    KS_DECLARE_CLASS(NotAPanel)
};
// Registered like a real panel, so the name does lead to a class and the refusal tested below
// comes from its superclass, unlike "NoSuchPanelClass", which nothing here registers.
KS_DEFINE_CLASS(NotAPanel, KsObject, ksFactory<NotAPanel>())
KS_REGISTER_CLASS(NotAPanel)

void registerInterfaces() {
    // SetUp calls this before each test, but the registry is reached through static calls and
    // outlives a single fixture; the flag keeps the registrations to one round per process.
    static std::once_flag once;
    std::call_once(once, [] {
        // The owner type here is the base class, so a patch that names just this interface gets a
        // plain VXInspector as its panel.
        KsInterfaceRegistry::registerInterfaceFor<VXInspector>(
            "TestPlainInterface", [](VXInspector& owner, KsInterfaceContents& contents) {
                // The 220 x 90 frame doubles as the panel's minimum size in
                // AttachDetachKeepsSizePerPatch; changing it means changing the sizes expected
                // there.
                Ref<KsView> v = KsView::make(DyRect{{0, 0}, {220, 90}});
                owner.setView(v.get());
                contents.add(v);
            });
        KsInterfaceRegistry::registerInterfaceFor<TestPanel>(
            "TestPanelInterface", [](TestPanel& owner, KsInterfaceContents& contents) {
                Ref<KsView> v = KsView::make(DyRect{{0, 0}, {240, 120}});
                owner.setView(v.get());
                contents.add(v);
            });
        // Returns true without setting a view: the interface itself counts as loaded, so the
        // lookup gets as far as complaining about the "view" outlet and not about the nib file.
        KsInterfaceRegistry::registerInterface("TestViewlessInterface",
                                               [](KsObject*, KsInterfaceContents&) { return true; });
    });
}

// Patches naming their panel in each way the class hooks allow.
#define TEST_PANEL_PATCH(Name, ...)                         \
    class Name : public TestPortsPatch {                    \
        VX_PATCH_CLASS(Name, VXPatch)                       \
    public:                                                 \
        static void describeClass(VXPatchClassBuilder& c) { \
            c.safe();                                       \
            c.executionMode(kVXExecutionModeProcessor);     \
            __VA_ARGS__;                                    \
        }                                                   \
    };                                                      \
    VX_REGISTER_PATCH_CLASS(Name)
// The macro pastes its trailing arguments into describeClass as statements, which is how
// BothPanelPatch can pass two of them, parted by a semicolon, and set both the interface and the
// class.
TEST_PANEL_PATCH(PlainPanelPatch, c.inspectorNibName("TestPlainInterface"))
TEST_PANEL_PATCH(ClassPanelPatch, c.inspectorClass("TestPanel"))
TEST_PANEL_PATCH(BothPanelPatch, c.inspectorNibName("TestPlainInterface"); c.inspectorClass("TestPanel"))
TEST_PANEL_PATCH(WrongClassPatch, c.inspectorClass("NotAPanel"))
TEST_PANEL_PATCH(UnknownClassPatch, c.inspectorClass("NoSuchPanelClass"))
TEST_PANEL_PATCH(MissingNibPatch, c.inspectorNibName("NoSuchInterface"))
TEST_PANEL_PATCH(ViewlessNibPatch, c.inspectorNibName("TestViewlessInterface"))

std::string reasonOf(const std::function<void()>& f) {
    // Only KsException is turned into text. Another kind of exception leaves the function and
    // fails the test that called it.
    try {
        f();
    } catch (const KsException& e) {
        return e.reason();
    }
    // Ordinary text in place of an empty result: it matches none of the expected endings, so a
    // call that raises nothing fails its EXPECT_THAT with a message that says why.
    return "(nothing raised)";
}

class InspectorTest : public PatchEditorTest {
protected:
    // The base SetUp comes first because the root patch used below is taken from it. The undo
    // manager is hung on the root, and the later tests expect changes to ports of a macro inside
    // that root to be undone through it.
    void SetUp() override {
        PatchEditorTest::SetUp();
        registerInterfaces();
        undo = makeRef<KsUndoManager>();
        root->setUndoManager(undo.get());
    }
    Ref<KsUndoManager> undo;
};

// Records the prior and later notices of "patch".
struct PatchObserver : KsKeyValueObserver {
    std::vector<std::string> seen;
    void observeValueForKeyPath(const std::string& path, KsObject* object, const KsKeyValueChange& change,
                                void*) override {
        // The cast is unchecked, so this observer may only be added to a VXInspector.
        auto* inspector = static_cast<VXInspector*>(object);
        // The patch is read at the time of the notice, not from the change record. An attach
        // therefore gives "patch before none" and then "patch after set"; a detach gives "patch
        // before set" and then "patch after none".
        seen.push_back(path + (change.isPrior ? " before " : " after ") + (inspector->patch() ? "set" : "none"));
    }
};

TEST_F(InspectorTest, PanelLookupByInterfaceOrClass) {
    Ref<VXInspector> plain = VXInspector::inspectorForPatch(add<PlainPanelPatch>({0, 0}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->className(), "VXInspector");
    EXPECT_EQ(plain->view()->frame().size.width, 220);

    Ref<VXInspector> typed = VXInspector::inspectorForPatch(add<ClassPanelPatch>({0, 0}));
    ASSERT_TRUE(ksCast<TestPanel>(typed.get()));
    // 240 is the width stored by didLoadNib, so this checks that the typed panel had its view and
    // its hook called before the lookup returned it.
    EXPECT_EQ(ksCast<TestPanel>(typed.get())->loadedSize.width, 240);

    // The interface name wins over the class.
    Ref<VXInspector> both = VXInspector::inspectorForPatch(add<BothPanelPatch>({0, 0}));
    EXPECT_EQ(both->className(), "VXInspector");

    // A patch that names neither an interface nor a class is no error: the lookup returns null
    // without raising.
    EXPECT_FALSE(VXInspector::inspectorForPatch(add<TestProcessor>({0, 0})));

    struct Case {
        VXPatch* patch;
        std::string reason;
    };
    // Each case names a panel that cannot be made. A class that is unknown and one that is no
    // panel give the same kind of reason. Only the ending is compared, so text in front of it is
    // free to vary.
    for (const Case& c : {Case{add<WrongClassPatch>({0, 0}), "NotAPanel is not a subclass of VXInspector"},
                          Case{add<UnknownClassPatch>({0, 0}), "NoSuchPanelClass is not a subclass of VXInspector"},
                          Case{add<MissingNibPatch>({0, 0}), "Cannot load nib file"},
                          Case{add<ViewlessNibPatch>({0, 0}), "\"view\" outlet is not connected"}})
        EXPECT_THAT(reasonOf([&] { VXInspector::inspectorForPatch(c.patch); }), EndsWith(c.reason));
    // The base class has no interface name of its own and raises when asked; TestPanel answers
    // because it overrides the method.
    EXPECT_THAT(reasonOf([] { makeRef<VXInspector>()->viewNibName(); }), EndsWith("Function not implemented"));
}

TEST_F(InspectorTest, AttachDetachKeepsSizePerPatch) {
    auto* a = add<PlainPanelPatch>({0, 0});
    auto* b = add<PlainPanelPatch>({0, 0});
    Ref<VXInspector> panel = VXInspector::inspectorForPatch(a);
    PatchObserver observer;
    // With the prior option each change is reported twice, once before the value is replaced and
    // once after.
    panel->addObserver(&observer, "patch", KsKeyValueObservingOptionPrior, nullptr);

    // The panel is either free or bound to one patch. Null is refused as a target, a reset needs a
    // target, and a second patch is refused until the first is reset.
    EXPECT_THAT(reasonOf([&] { panel->setupViewForPatch(nullptr); }), EndsWith("Argument \"patch\" cannot be null"));
    EXPECT_THAT(reasonOf([&] { panel->resetView(); }), EndsWith("The inspector does not have a target patch"));
    panel->setupViewForPatch(a);
    EXPECT_EQ(panel->valueForKey("patch").getIfObject(), a);
    EXPECT_THAT(reasonOf([&] { panel->setupViewForPatch(b); }), EndsWith("The inspector already has a target patch"));
    // Resizing while attached to the first patch is what gets remembered for it: the reset brings
    // the view back to 220 x 90, and the 400 x 300 returns only when that patch is attached again.
    panel->view()->setFrameSize({400, 300});
    panel->resetView();
    EXPECT_EQ(panel->view()->frame().size, (DySize{220, 90}));
    EXPECT_EQ(panel->patch(), nullptr);

    // Another patch without a saved size keeps the minimum; the first gets its size back.
    panel->setupViewForPatch(b);
    EXPECT_EQ(panel->view()->frame().size, (DySize{220, 90}));
    panel->resetView();
    panel->setupViewForPatch(a);
    EXPECT_EQ(panel->view()->frame().size, (DySize{400, 300}));
    panel->resetView();
    // The observer is a local object, so it is taken off the panel before it goes out of scope.
    panel->removeObserver(&observer, "patch");
    // Three rounds of attach and detach, for a, b and a again, with four notices each make twelve
    // entries. The refused calls above add none, which shows that they fail before the patch
    // property is touched.
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"patch before none", "patch after set", "patch before set",
                                                       "patch after none", "patch before none", "patch after set",
                                                       "patch before set", "patch after none", "patch before none",
                                                       "patch after set", "patch before set", "patch after none"}));
}

TEST_F(InspectorTest, PanesOfMacrosProcessorsAndPanels) {
    // The actor is shared and keeps its panes between calls, so each setup here is paired with a
    // reset. A setup over a panel that is still active raises, as checked further down.
    auto* actor = GFNodeActor::sharedActor<VXPatchActor>();
    // A reference, not a copy: the checks below see the columns and placeholders as the latest
    // setup left them.
    VXPatchActor::InspectorViews& v = actor->inspectorViews();
    auto titles = [](const GFInspectorPanes& panes) {
        std::vector<std::string> t;
        for (const auto& [title, view] : panes) t.push_back(title);
        return t;
    };
    // The order matters as well as the words: the checks below take index 0 for the inputs, 1 for
    // the settings and 2 for the publishing pane.
    const std::vector<std::string> expected{VXLocalizedStringUI("Inspector_InputsTitle"),
                                            VXLocalizedStringUI("Inspector_SettingsTitle"),
                                            VXLocalizedStringUI("Inspector_PublishingTitle")};

    // The root macro: no panel, the ports pane with the "key" column.
    GFInspectorPanes panes = actor->setupInspectorViewsForNode(root.get());
    EXPECT_EQ(titles(panes), expected);
    EXPECT_EQ(panes[1].second, v.noSettingsView);
    EXPECT_EQ(panes[2].second, v.publishingView);
    EXPECT_GE(v.inputsTableView->columnWithIdentifier("key"), 0);
    EXPECT_GE(v.outputsTableView->columnWithIdentifier("key"), 0);
    actor->resetInspectorViews();

    // A nested macro: no "key" column; the root puts it back.
    auto* macro = add<VXPatch>({0, 0});
    actor->setupInspectorViewsForNode(macro);
    // A negative index means that the table has no such column. The same tables serve both macros,
    // so the column has to be taken out here and put back for the root.
    EXPECT_LT(v.inputsTableView->columnWithIdentifier("key"), 0);
    EXPECT_LT(v.outputsTableView->columnWithIdentifier("key"), 0);
    actor->resetInspectorViews();
    actor->setupInspectorViewsForNode(root.get());
    EXPECT_GE(v.inputsTableView->columnWithIdentifier("key"), 0);
    actor->resetInspectorViews();

    // A patch with a panel and no subpatches; the placeholder of the inputs shows without inputs.
    auto* patch = add<ClassPanelPatch>({0, 0});
    panes = actor->setupInspectorViewsForNode(patch);
    ASSERT_EQ(panes.size(), 3u);
    // Held, to see it let go of the patch once the panes reset.
    Ref<VXInspector> panel(actor->_currentInspector());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->patch(), patch);
    EXPECT_EQ(panes[1].second.get(), panel->view());
    EXPECT_EQ(panes[2].second, v.noPublishingView);
    auto* scroll = dynamic_cast<KsScrollView*>(panes[0].second.get());
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(dynamic_cast<VXPatchParametersView*>(scroll->documentView()));
    EXPECT_FALSE(v.noParametersView->isHidden());
    // Refused even for the patch that is already shown. The panel stays attached through the
    // failed call, and the reset that follows is what releases it.
    EXPECT_THAT(reasonOf([&] { actor->setupInspectorViewsForNode(patch); }),
                EndsWith("There is already an active inspector"));
    actor->resetInspectorViews();
    EXPECT_EQ(panel->patch(), nullptr);
    EXPECT_EQ(actor->_currentInspector(), nullptr);

    // With an input the placeholder hides, also when the input comes while the panes show.
    auto* withInput = add<TestProcessor>({0, 0});
    withInput->in(VXNumberPort::staticClass(), "inputValue", "Value");
    actor->setupInspectorViewsForNode(withInput);
    EXPECT_TRUE(v.noParametersView->isHidden());
    actor->resetInspectorViews();
    auto* later = add<TestProcessor>({0, 0});
    panes = actor->setupInspectorViewsForNode(later);
    EXPECT_FALSE(v.noParametersView->isHidden());
    // The input arrives after the panes were built, so the placeholder is still showing at this
    // point; it is the rebuild below that hides it.
    later->in(VXNumberPort::staticClass(), "inputLater", "Later");
    auto* parameters =
        dynamic_cast<VXPatchParametersView*>(dynamic_cast<KsScrollView*>(panes[0].second.get())->documentView());
    ASSERT_TRUE(parameters);
    parameters->setPatch(later);  // rebuilds its rows and tells its observers
    EXPECT_EQ(parameters->visibleInputs(), 1u);
    EXPECT_TRUE(v.noParametersView->isHidden());
    actor->resetInspectorViews();
}

TEST_F(InspectorTest, SharedActorReusesDetachedPanels) {
    auto* actor = GFNodeActor::sharedActor<VXSharedPatchActor>();
    auto* a = add<ClassPanelPatch>({0, 0});
    auto* b = add<ClassPanelPatch>({0, 0});
    Ref<VXInspector> first = actor->inspectorForPatch(a);
    // Asking for a panel does not reserve it. The first one is not attached yet, so the second
    // patch is given the same object.
    EXPECT_EQ(actor->inspectorForPatch(b), first);
    // Attaching is what makes the panel busy: the next request of its class has to produce a
    // different one.
    first->setupViewForPatch(a);
    Ref<VXInspector> fresh = actor->inspectorForPatch(b);
    EXPECT_TRUE(fresh);
    EXPECT_NE(fresh, first);
    first->resetView();
    // Once detached, the first panel is handed out again, although the fresh one is not attached
    // either.
    EXPECT_EQ(actor->inspectorForPatch(b), first);
    EXPECT_FALSE(actor->inspectorForPatch(add<TestProcessor>({0, 0})));
}

// A macro in the root publishing one input of each of three processors, and one output.
class PublishedPortsTest : public InspectorTest {
protected:
    void SetUp() override {
        InspectorTest::SetUp();
        macro = add<VXPatch>({0, 0});
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            auto* p = add<TestProcessor>({0, 0}, nullptr, macro);
            // Key and name differ on purpose: "inputAlpha" is the key and "Alpha" the name, so the
            // tests can tell which of the two a rename changed.
            GFPort* in = p->in(VXNumberPort::staticClass(), std::string("input") + name, name);
            ASSERT_TRUE(macro->publishPort(in));
        }
        auto* producer = add<TestProcessor>({0, 0}, nullptr, macro);
        ASSERT_TRUE(macro->publishPort(producer->out(VXNumberPort::staticClass(), "outputResult", "Result")));
        actor = GFNodeActor::sharedActor<VXPatchActor>();
        // The panes are set up for the macro once its ports are published; the tables fetched next
        // then list three inputs and one output.
        actor->setupInspectorViewsForNode(macro);
        tables = actor->publishedPortsTables();
        inputs = tables->inputsTable();
        outputs = tables->outputsTable();
    }
    void TearDown() override {
        // The actor outlives the fixture, so it lets go of this test's macro first, before the
        // base class tears down.
        actor->resetInspectorViews();
        InspectorTest::TearDown();
    }
    // Asks the data source for the names row by row rather than the table view, so the result is
    // the order of the published ports as the tables report it now.
    std::vector<std::string> names(KsTableView* table) {
        std::vector<std::string> n;
        for (int64_t r = 0; r < tables->numberOfRowsInTableView(table); ++r)
            n.push_back(tables->objectValueForTableColumn(table, "name", r).stringValue());
        return n;
    }
    // One gesture: one undo step.
    template <class F>
    void gesture(F&& f) {
        // A rename changes both the key and the custom name. The group binds them, so a single
        // undo takes back both.
        undo->beginUndoGrouping();
        f();
        undo->endUndoGrouping();
    }
    // Looked up by name on each call: what dragRows writes through one call is what dropAtRow
    // reads through the next. The name is private to these tests, which keeps drags off other
    // pasteboards.
    KsPasteboard* board() { return KsPasteboard::pasteboardWithName("VXInspectorTestDrag"); }

    VXPatch* macro = nullptr;
    VXPatchActor* actor = nullptr;
    VXPublishedPortsTables* tables = nullptr;
    KsTableView* inputs = nullptr;
    KsTableView* outputs = nullptr;
};

TEST_F(PublishedPortsTest, RenameMakesAFreeKeyAndKeepsTheTypedName) {
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(names(outputs), (std::vector<std::string>{"Result"}));
    const std::string betaKey = tables->portForRow(inputs, 1)->key().value();
    GFPort* alpha = tables->portForRow(inputs, 0);
    const std::string alphaKey = alpha->key().value();

    // Renamed to a name whose key is taken: that key with "_1", the name as typed.
    gesture([&] { tables->setObjectValueForTableColumn(inputs, KsValue(betaKey), "name", 0); });
    EXPECT_EQ(alpha->key().value(), betaKey + "_1");
    EXPECT_EQ(GFNameForPort(alpha), betaKey);
    EXPECT_EQ(macro->portForKey(betaKey + "_1"), alpha);
    // The macro is nested, so its table shows no "key" column, but the data source still answers
    // for that identifier.
    EXPECT_EQ(tables->objectValueForTableColumn(inputs, "key", 0).stringValue(), betaKey + "_1");

    // Back to the default name: the custom name goes.
    gesture([&] { tables->setObjectValueForTableColumn(inputs, KsValue("Alpha"), "name", 0); });
    EXPECT_EQ(GFNameForPort(alpha), "Alpha");
    EXPECT_FALSE(alpha->_userInfo() && alpha->_userInfo()->contains("name"));

    // Two gestures, two steps: the first undo returns to the suffixed key and typed name, the
    // second to the original key and "Alpha". One redo then repeats just the first rename.
    undo->undo();
    EXPECT_EQ(GFNameForPort(alpha), betaKey);
    EXPECT_EQ(alpha->key().value(), betaKey + "_1");
    undo->undo();
    EXPECT_EQ(alpha->key().value(), alphaKey);
    EXPECT_EQ(macro->portForKey(alphaKey), alpha);
    EXPECT_EQ(GFNameForPort(alpha), "Alpha");
    undo->redo();
    EXPECT_EQ(alpha->key().value(), betaKey + "_1");

    // The same name changes nothing; a protected original refuses editing.
    EXPECT_TRUE(tables->shouldEditTableColumn(inputs, "name", 1));
    // The flag is set on the node that owns the original port inside the macro, not on the macro
    // that publishes it.
    tables->portForRow(inputs, 1)->originalPort()->node()->userInfo().set(".protectedFromPortRename", KsValue(true));
    EXPECT_FALSE(tables->shouldEditTableColumn(inputs, "name", 1));
}

TEST_F(PublishedPortsTest, DragsReorderWithUndo) {
    // The third onto the gap above the first.
    ASSERT_TRUE(inputs->dragRows({2}, board()));
    // A drag carries the port's key, not its row number.
    EXPECT_EQ(board()->stringForType(VXPortKeyPasteboardType), tables->portForRow(inputs, 2)->key());
    // With "above", the row is a gap: 0 lies before the first row and 3, in a table of three,
    // after the last.
    EXPECT_TRUE(inputs->dropAtRow(board(), 0, KsTableViewDropAbove));
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));
    EXPECT_EQ(inputs->selectedRow(), 0);
    undo->undo();
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // The first onto the gap below the third takes the third's place.
    ASSERT_TRUE(inputs->dragRows({0}, board()));
    // The gap is counted with the dragged row still in place. Taking row 0 out moves the others up
    // by one, so gap 3 becomes row 2, which is also the row left selected.
    EXPECT_TRUE(inputs->dropAtRow(board(), 3, KsTableViewDropAbove));
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Beta", "Gamma", "Alpha"}));
    EXPECT_EQ(inputs->selectedRow(), 2);

    // Refused: onto its own place, onto a row, into the other table, without the type.
    ASSERT_TRUE(inputs->dragRows({1}, board()));
    // Gap 1 is the one directly above row 1, so the drop would move nothing and is turned down.
    EXPECT_FALSE(inputs->dropAtRow(board(), 1, KsTableViewDropAbove));
    EXPECT_FALSE(inputs->dropAtRow(board(), 0, KsTableViewDropOn));
    EXPECT_FALSE(outputs->dropAtRow(board(), 0, KsTableViewDropAbove));
    // Declaring another type replaces what the drag had put on the board, so the port key is gone
    // and the drop has nothing to go by.
    board()->declareTypes({"SomethingElse"}, nullptr);
    EXPECT_FALSE(inputs->dropAtRow(board(), 0, KsTableViewDropAbove));
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Beta", "Gamma", "Alpha"}));
}

TEST_F(PublishedPortsTest, ATableTakesDropsInTheGapsBetweenRows) {
    const double h = inputs->rowHeight();
    // The y is given in the table's coordinates and converted to the window's, which is what the
    // dragging info carries.
    auto info = [&](double y) {
        return makeRef<KsDraggingInfo>(board(), KsDragOperationMove,
                                       inputs->convertPointToView(DyPoint{5, y}, nullptr));
    };
    ASSERT_TRUE(inputs->dragRows({2}, board()));
    // Halfway down a row is too far from either edge to count as a gap, so no move is offered
    // there; a tenth of a row from the top is near enough to mean gap 0.
    EXPECT_EQ(inputs->draggingEntered(info(1.5 * h).get()), KsDragOperationNone);  // on the second row
    EXPECT_EQ(inputs->draggingEntered(info(0.1 * h).get()), KsDragOperationMove);  // above the first
    EXPECT_TRUE(inputs->performDragOperation(info(0.1 * h).get()));
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));
    // Below the last row.
    ASSERT_TRUE(inputs->dragRows({0}, board()));
    // Ten row heights lie far below the three rows. The point counts as the gap after the last, so
    // Gamma moves from the top to the end.
    EXPECT_TRUE(inputs->performDragOperation(info(10 * h).get()));
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
}

TEST_F(PublishedPortsTest, PortOperationsRefuseUnknownKeys) {
    EXPECT_THAT(reasonOf([&] { VXSetKeyForPort(macro, "x", "noSuchPort"); }), EndsWith("Inconsistent state"));
    EXPECT_THAT(reasonOf([&] { VXSetIndexForPort(macro, 0, "noSuchPort"); }), EndsWith("Inconsistent state"));
    // A rename and a move tell observers of the ports.
    int told = 0;
    // Listens to this macro only. The block holds a reference to the local counter, which is why
    // the token is removed before the test ends.
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(GFPortsLayoutDidChangeNotification), macro, [&](const KsNotification&) { ++told; });
    const std::string key = tables->portForRow(inputs, 0)->key().value();
    // Setting the key a port already has is accepted silently: nothing is raised and no observer
    // is told.
    VXSetKeyForPort(macro, key, key);
    EXPECT_EQ(told, 0);
    VXSetKeyForPort(macro, "renamed", key);
    EXPECT_EQ(told, 1);
    // The port is found by its new key, so the rename has to come before the move; 2 is the last
    // of the three places.
    VXSetIndexForPort(macro, 2, "renamed");
    EXPECT_EQ(told, 2);
    EXPECT_EQ(tables->portForRow(inputs, 2)->key(), "renamed");
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
}
}  // namespace vx_inspector_test
