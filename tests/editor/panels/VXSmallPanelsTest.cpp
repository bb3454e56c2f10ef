/*
 * Drives the inspector panels of several patches through their controls and checks that each edit
 * reaches the patch and that the panel then shows the value the patch kept. An Inspected pairs a
 * patch, made by its registered name, with its panel; type, choose and click act on one control,
 * and the patch's getters are read straight after. Where a test changes the patch itself, again()
 * has the panel read it once more. The last two tests also cover when a panel exists at all and
 * how a folder becomes a directory scanner.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/VXPatchView.h"
#include "editor/panels/VXSmallPanels.h"
#include "image/VXPixelFormat.h"
#include "patches/services/VXFileListPatches.h"
#include "patches/services/VXScreenInfo.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXImageAccumulator.h"
#include "patches/visual/VXImageDownloader.h"
#include "patches/visual/VXPlasmaImage.h"
#include "patches/visual/VXRenderInImage.h"
#include "patches/visual/VXSolids.h"
#include "platform/Fm/FmFormat.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "tests/editor/panels/VXPanelTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vx_panel_test;

TEST(VXSmallPanels, QuadricFieldsShowTheCountsThePatchKept) {
    Inspected<VXQuadricUI, VXQuadric> q("VXQuadric:sphere");
    ASSERT_TRUE(q.panel);
    EXPECT_EQ(q.panel->slicesField->integerValue(), int64_t(q.patch->numSlices()));
    // 1000 is over the patch's limit, so the patch and the field must both end at 256; a field
    // that kept the typed number would no longer agree with the patch.
    type(q.panel->slicesField.get(), "1000");
    EXPECT_EQ(q.patch->numSlices(), 256u);
    EXPECT_EQ(q.panel->slicesField->integerValue(), 256);
    // A negative count is no huge unsigned one: the patch's minimum.
    type(q.panel->stacksField.get(), "-5");
    EXPECT_EQ(q.patch->numStacks(), 2u);
    EXPECT_EQ(q.panel->stacksField->integerValue(), 2);
}

TEST(VXSmallPanels, ImageDownloaderCacheIsInMegabytesAndClamped) {
    Inspected<VXImageDownloaderUI, VXImageDownloader> d("VXImageDownloader");
    ASSERT_TRUE(d.panel);
    // The patch counts bytes and the field megabytes, so a shift by 20 converts between them:
    // typing 3 gives 3 * 1048576 = 3145728 bytes.
    EXPECT_EQ(d.panel->cacheSize->integerValue(), int64_t(d.patch->maximumCacheSize() >> 20));
    type(d.panel->cacheSize.get(), "3");
    EXPECT_EQ(d.patch->maximumCacheSize(), 3u << 20);
    // So many megabytes that the byte count would wrap: the largest size that fits.
    type(d.panel->cacheSize.get(), "9223372036854775807");
    // Shifting right and back left clears the low 20 bits, which leaves the largest whole number
    // of megabytes that 64 bits of bytes can hold, 2^44 - 1 of them.
    EXPECT_EQ(d.patch->maximumCacheSize(), (UINT64_MAX >> 20) << 20);
    EXPECT_EQ(d.panel->cacheSize->integerValue(), int64_t(UINT64_MAX >> 20));
    click(d.panel->syncButton.get(), 1);
    EXPECT_TRUE(d.patch->synchronousMode());
}

TEST(VXSmallPanels, FormatMenusMapPositionsToFormats) {
    Inspected<VXImageAccumulatorUI, VXImageAccumulator> a("VXImageAccumulator");
    ASSERT_TRUE(a.panel);
    struct Case {
        int64_t item;
        uint32_t format;
    };
    // Item 0 stores 0 and comes last, so that it has to replace a format chosen before it.
    for (const Case& c : {Case{2, kFmFormatARGB8}, Case{3, kFmFormatRGBA16}, Case{4, kFmFormatRGBAf}, Case{0, 0}}) {
        choose(a.panel->formatMenu.get(), c.item);
        EXPECT_EQ(a.patch->accumulatorFormat(), c.format) << c.item;
    }
    // A format the menu does not list shows item 0.
    a.patch->setAccumulatorFormat(kFmFormatRGBA8);
    // The format was set on the patch and not through the menu, so the panel has to read the patch
    // again before its selection is checked.
    a.again();
    EXPECT_EQ(a.panel->formatMenu->indexOfSelectedItem(), 0);

    Inspected<VXRenderInImageUI, VXRenderInImage> r("VXRenderInImage");
    ASSERT_TRUE(r.panel);
    choose(r.panel->formatMenu.get(), 3);
    EXPECT_EQ(r.patch->pixelFormat(), VXPixelFormat::pixelFormatRGBA16());
    choose(r.panel->formatMenu.get(), 0);
    // This patch holds a pixel format object instead of a number, so item 0 is a null pointer here
    // where the accumulator has 0.
    EXPECT_EQ(r.patch->pixelFormat(), nullptr);
    // The feedback button is on when feedback is allowed.
    EXPECT_EQ(r.panel->feedbackButton->state(), r.patch->noFeedback() ? 0 : 1);
    click(r.panel->feedbackButton.get(), 1);
    EXPECT_FALSE(r.patch->noFeedback());
    click(r.panel->feedbackButton.get(), 0);
    EXPECT_TRUE(r.patch->noFeedback());
}

TEST(VXSmallPanels, ButtonsAndSizesWriteThePatch) {
    Inspected<VXClearUI, VXClear> c("VXClear");
    ASSERT_TRUE(c.panel);
    // Switching one button off must leave the other buffer's flag alone, so the depth flag is
    // checked although nothing touched it.
    click(c.panel->colorButton.get(), 0);
    EXPECT_FALSE(c.patch->clearsColorBuffer());
    EXPECT_TRUE(c.patch->clearsDepthBuffer());

    Inspected<VXPlasmaImageUI, VXPlasmaImage> p("VXPlasmaImage");
    ASSERT_TRUE(p.panel);
    // The width is put in its field without type(), and only the height is typed; both must have
    // reached the patch afterwards. A height of 0 is raised to 1, in the patch and in the field.
    p.panel->widthField->setStringValue("64");
    type(p.panel->heightField.get(), "0");
    EXPECT_EQ(p.patch->width(), 64u);
    EXPECT_EQ(p.patch->height(), 1u);
    EXPECT_EQ(p.panel->heightField->integerValue(), 1);
}

TEST(VXSmallPanels, ScreenInformationHasAPanelOnlyWithPrivateSettings) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    // The setting lives in the shared standard defaults, so it is removed first: a value already
    // there would give the patch a panel and fail the check below.
    defaults.removeValue("VXShowPrivatePatchSettings");
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("VXScreenInfo");
    ASSERT_TRUE(patch);
    EXPECT_FALSE(panelFor(patch.get()));
    defaults.setValue("VXShowPrivatePatchSettings", KsValue(true));
    {
        // The setting is in place before this panel is made, and the block ends the panel's life
        // before the setting is removed again.
        Inspected<VXScreenInfoUI, VXScreenInfo> s("VXScreenInfo");
        ASSERT_TRUE(s.panel);
        // The button shows full aperture, the opposite of the clean aperture.
        EXPECT_EQ(s.panel->fullButton->state(), s.patch->useCleanAperture() ? 0 : 1);
        click(s.panel->fullButton.get(), 1);
        EXPECT_FALSE(s.patch->useCleanAperture());
        click(s.panel->fullButton.get(), 0);
        EXPECT_TRUE(s.patch->useCleanAperture());
    }
    defaults.removeValue("VXShowPrivatePatchSettings");
}

TEST(VXSmallPanels, ADroppedFolderMakesADirectoryScanner) {
    vxtest::TempDir dir;
    // The folder's name carries an extension so that the scanner's name can be seen to drop it:
    // "Holiday.photos" becomes "Holiday".
    const std::string folder = dir.str() + "/Holiday.photos";
    std::filesystem::create_directory(folder);
    vxtest::writeFile(dir.str() + "/file.png", "x");
    EXPECT_TRUE(VXDirectoryScanner::canInstantiateWithFile(folder));
    EXPECT_FALSE(VXDirectoryScanner::canInstantiateWithFile(dir.str() + "/file.png"));
    EXPECT_FALSE(VXDirectoryScanner::canInstantiateWithFile(dir.str() + "/missing"));
    EXPECT_FALSE(VXDirectoryScanner::instantiateWithFile(dir.str() + "/file.png"));
    // The trailing slash must go before the path is stored and the name is taken, since the text
    // after the last slash would otherwise be empty.
    Ref<VXDirectoryScanner> scanner = VXDirectoryScanner::instantiateWithFile(folder + "/");
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner->inputPath->stringValue(), folder);
    EXPECT_EQ(*scanner->userInfo().findString("name"), "Holiday");
    // The patch view's drops take folders through it.
    EXPECT_EQ(VXPatchView::classForPath(folder), VXDirectoryScanner::staticClass());

    // The panel: the recursive box and the type menu.
    Inspected<VXDirectoryScannerUI, VXDirectoryScanner> d("VXDirectoryScanner");
    ASSERT_TRUE(d.panel);
    click(d.panel->recursiveButton.get(), 1);
    EXPECT_TRUE(d.patch->recursive());
    choose(d.panel->typeMenu.get(), 2);
    EXPECT_EQ(d.patch->fileMode(), 2);
}
