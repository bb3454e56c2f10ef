/*
 * Drives the inspector panels of the splitter, multiplexer and demultiplexer patches through their
 * own controls, then reads the patch to see what arrived and the controls to see what they show
 * afterwards. Each test builds an Inspected pair of panel and patch and acts on it with choose,
 * clickCell and type. The numbers given to choose are positions of the port type menu, the same
 * ones VXPortTypeMenuClass takes: 3 is the index port, 4 the number port and 6 the string port. A
 * splitter needs its port type chosen first, because the index and range controls tested here
 * belong to particular types.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editor/panels/VXFlowPanels.h"
#include "patches/values/flow/VXDemultiplexer.h"
#include "patches/values/flow/VXMultiplexer.h"
#include "patches/values/flow/VXSplitter.h"
#include "platform/Ks/core/KsClassObject.h"
#include "runtime/VXScalarPorts.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "views/VXParameterControls.h"

using namespace vx_panel_test;

namespace {
using Splitter = Inspected<VXSplitterUI, VXSplitter>;

// An index splitter with labels in use.
void makeIndexSplitter(Splitter& s) {
    // The ASSERT macros leave a function without a value, so this helper has to stay void. A
    // failed one ends the helper, not the test that called it.
    choose(s.panel->classMenu.get(), 3);
    ASSERT_EQ(VXPortClassOfPatch(s.patch.get()), VXIndexPort::staticClass());
    clickCell(s.panel->indexRadioMatrix.get(), VXSplitterUI::kLabelsRow);
    ASSERT_TRUE(s.patch->usesIndexLabels());
}
}  // namespace

TEST(VXFlowPanels, TypeMenuPositionsNameThePortClasses) {
    for (int64_t p = 0; p <= 12; ++p) {
        KsClass* cls = VXPortTypeMenuClass(p);
        // These positions hold no class, as position 7 shows below where it is chosen as a
        // separator. There is nothing to look up in reverse, so the loop goes on.
        if (p == 1 || p == 7 || p == 11) {
            EXPECT_EQ(cls, nullptr) << p;
            continue;
        }
        ASSERT_TRUE(cls) << p;
        // The two lookups have to be inverse: position 4 gives VXNumberPort, and VXNumberPort must
        // give 4 again. A class listed at two positions would fail here for one of them.
        EXPECT_EQ(VXPortTypeMenuPosition(cls), p);
    }
    // 13 is the first position past the end of the menu and gives null. In the other direction, a
    // class that is not listed gives -1, which a menu takes as no selection.
    EXPECT_EQ(VXPortTypeMenuClass(13), nullptr);
    EXPECT_EQ(VXPortTypeMenuPosition(KsObject::staticClass()), -1);

    Inspected<VXMultiplexerUI, VXMultiplexer> m("VXMultiplexer");
    ASSERT_TRUE(m.panel);
    choose(m.panel->classMenu.get(), 6);
    EXPECT_EQ(VXPortClassOfPatch(m.patch.get())->name(), "VXStringPort");
    // A separator changes nothing and the menu shows the kept class again.
    choose(m.panel->classMenu.get(), 7);
    EXPECT_EQ(VXPortClassOfPatch(m.patch.get())->name(), "VXStringPort");
    // The click left the menu on 7. The panel has to move it back to 6, the position of the string
    // port that the patch kept.
    EXPECT_EQ(m.panel->classMenu->indexOfSelectedItem(), 6);

    Inspected<VXDemultiplexerUI, VXDemultiplexer> d("VXDemultiplexer");
    ASSERT_TRUE(d.panel);
    choose(d.panel->classMenu.get(), 4);
    EXPECT_EQ(VXPortClassOfPatch(d.patch.get())->name(), "VXNumberPort");
}

TEST(VXFlowPanels, UnknownTypeSelectsNothingAndThePanelStaysUsable) {
    Splitter s("VXSplitter");
    ASSERT_TRUE(s.panel);
    // A class from a file that the menu does not list: shown as no item.
    s.panel->classMenu->selectItemAtIndex(VXPortTypeMenuPosition(KsObject::staticClass()));
    EXPECT_EQ(s.panel->classMenu->indexOfSelectedItem(), -1);
    EXPECT_NO_THROW(s.again());
    choose(s.panel->classMenu.get(), 4);
    EXPECT_EQ(VXPortClassOfPatch(s.patch.get()), VXNumberPort::staticClass());
}

TEST(VXFlowPanels, LabelTableSkipsSeparatorsInTheIndexColumn) {
    Splitter s("VXSplitter");
    ASSERT_TRUE(s.panel);
    makeIndexSplitter(s);
    while (s.patch->indexLabelsCount() < 4) s.panel->addButton->performClick();
    const char* labels[] = {"a", "-", "b", "c"};
    for (int i = 0; i < 4; ++i)
        s.panel->setObjectValueForTableColumn(s.panel->tableView.get(), KsValue(labels[i]), "IndexPort_LabelColumn", i);
    // The label "-" takes up a row but no index, so the numbering runs on past it: "b" is in row 2
    // and has index 1, "c" is in row 3 and has index 2. Row 1 shows an empty value, not a zero.
    KsValue expected[] = {KsValue(int64_t(0)), KsValue(), KsValue(int64_t(1)), KsValue(int64_t(2))};
    for (int i = 0; i < 4; ++i) {
        KsValue shown = s.panel->objectValueForTableColumn(s.panel->tableView.get(), "IndexPort_IndexColumn", i);
        EXPECT_EQ(shown.isNull(), expected[i].isNull()) << i;
        if (!expected[i].isNull()) {
            EXPECT_EQ(shown.integerValue(), expected[i].integerValue()) << i;
        }
        EXPECT_EQ(
            s.panel->objectValueForTableColumn(s.panel->tableView.get(), "IndexPort_LabelColumn", i).description(),
            labels[i]);
    }
    // Remove without a selected row removes nothing, and the button is off.
    s.panel->tableView->selectRow(-1);
    EXPECT_FALSE(s.panel->removeButton->isEnabled());
    // The action is sent directly although the button is off, and the count still has to stay at
    // 4.
    s.panel->removeButton->sendAction();
    EXPECT_EQ(s.patch->indexLabelsCount(), 4u);
    s.panel->tableView->selectRow(1);
    EXPECT_TRUE(s.panel->removeButton->isEnabled());
    s.panel->removeButton->sendAction();
    EXPECT_EQ(s.patch->indexLabelsCount(), 3u);
    // Row 1 was the separator. With it gone the labels are a, b, c, so "b" has moved up from row 2
    // to row 1.
    EXPECT_EQ(s.patch->indexLabelAtIndex(1), "b");
}

TEST(VXFlowPanels, RadioRowsSetTheIndexBounds) {
    Splitter s("VXSplitter");
    ASSERT_TRUE(s.panel);
    makeIndexSplitter(s);
    s.panel->addButton->performClick();
    // A known maximum is set on the patch itself, so that the next click can be seen to leave it
    // alone.
    s.patch->setPortMaxValue(7);
    // The range row while labels are in use only stops using them.
    clickCell(s.panel->indexRadioMatrix.get(), VXSplitterUI::kRangeRow);
    EXPECT_FALSE(s.patch->usesIndexLabels());
    EXPECT_EQ(s.patch->portMaxValue(), 7);
    EXPECT_EQ(s.panel->indexPropertiesView->indexOfSelectedTabViewItem(), 1);
    type(s.panel->maxIndices.get(), "12");
    EXPECT_EQ(s.patch->portMaxValue(), 12);
    clickCell(s.panel->indexRadioMatrix.get(), VXSplitterUI::kNoLimitRow);
    // NaN means that there is no maximum. It compares unequal even to itself, so the check needs
    // isnan and not EXPECT_EQ.
    EXPECT_TRUE(std::isnan(s.patch->portMaxValue()));
    EXPECT_TRUE(s.panel->indexPropertiesView->isHidden());
    EXPECT_EQ(s.panel->selectedIndexRow(), VXSplitterUI::kNoLimitRow);
    clickCell(s.panel->indexRadioMatrix.get(), VXSplitterUI::kRangeRow);
    // Coming from no limit there is no earlier number to return to. The 12 typed before is not
    // restored; the maximum becomes 4294967295, the largest unsigned 32-bit value.
    EXPECT_EQ(s.patch->portMaxValue(), 4294967295.0);
    // Index fields count only while the range row is selected.
    clickCell(s.panel->indexRadioMatrix.get(), VXSplitterUI::kNoLimitRow);
    type(s.panel->maxIndices.get(), "3");
    EXPECT_TRUE(std::isnan(s.patch->portMaxValue()));
}

TEST(VXFlowPanels, NumberRangeAndTypeChanges) {
    Splitter s("VXSplitter");
    ASSERT_TRUE(s.panel);
    choose(s.panel->classMenu.get(), 4);
    EXPECT_FALSE(s.panel->propertiesView->isHidden());
    EXPECT_EQ(s.panel->propertiesView->indexOfSelectedTabViewItem(), 1);
    // These two entries set up the range -2 to 5, which the 9 typed below would turn upside down.
    type(s.panel->minField.get(), "-2");
    type(s.panel->maxField.get(), "5");
    EXPECT_EQ(s.patch->portMinValue(), -2);
    EXPECT_EQ(s.patch->portMaxValue(), 5);
    // A minimum above the maximum is ignored by the patch; the field shows the kept value.
    type(s.panel->minField.get(), "9");
    EXPECT_EQ(s.patch->portMinValue(), -2);
    EXPECT_EQ(s.panel->minField->doubleValue(), -2);
    // The text "NaN" is accepted as a value and takes the maximum away.
    type(s.panel->maxField.get(), "NaN");
    EXPECT_TRUE(std::isnan(s.patch->portMaxValue()));

    choose(s.panel->classMenu.get(), 3);
    choose(s.panel->classMenu.get(), 5);
    // For the type at position 5 the range controls go out of use: the view is hidden and both
    // fields are off, even though a range was typed earlier for the number type.
    EXPECT_TRUE(s.panel->propertiesView->isHidden());
    EXPECT_FALSE(s.panel->minField->isEnabled());
    EXPECT_FALSE(s.panel->maxField->isEnabled());
}
