// The picker controller over a repository of fixture compositions in a temporary library: the
// list with identity entries, paging, selection and its notifications, keyboard moves, preview
// sizes, default input values and playback.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsEvent.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "tests/support/TestSupport.h"
#include "views/VXCompositionPickerController.h"

namespace {

// Turns each delegate call into one string in `events`, so a test can compare the kind, order and
// number of notifications in a single expectation. Tests that care only about later calls clear
// `events` first.
struct Recorder : VXCompositionPickerDelegate {
    std::vector<std::string> events;
    // What `fireKeyDown` returns. Setting it to true lets a test see whether the result of the
    // controller's `keyDown` comes from the delegate.
    bool keyAnswer = false;
    // The null test comes first because an emptied selection is announced with a null composition,
    // giving "will null". Identity is tested before the name, and a composition without attributes
    // or without a "name" string gives "?".
    static std::string nameOf(VXComposition* c) {
        if (!c) return "null";
        if (VXComposition::isCompositionIdentity(c)) return "identity";
        const std::string* name = c->attributes() ? c->attributes()->findString("name") : nullptr;
        return name ? *name : "?";
    }
    void fireWillSelectComposition(VXComposition* c) override { events.push_back("will " + nameOf(c)); }
    void fireDidSelectComposition() override { events.push_back("did"); }
    void fireDidLoadComposition(VXComposition* c) override { events.push_back("load " + nameOf(c)); }
    void fireDidStartAnimating() override { events.push_back("start"); }
    void fireWillStopAnimating() override { events.push_back("stop"); }
    bool fireKeyDown(KsEvent*) override {
        events.push_back("key");
        return keyAnswer;
    }
};

// A library of `count` animations named c0, c1, ... (sorted by name) and one screen saver.
class PickerController : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"/user", "/local", "/system"})
            std::filesystem::create_directories(dir.str() + d + "/Compositions");
        // Both variables are set before the controller and the repository are made, so the lookup
        // stays inside the temporary directory. The three domains are joined by colons; only the
        // user one receives files, through `write`.
        setenv("VEXILO_LIBRARY_DOMAINS", (dir.str() + "/user:" + dir.str() + "/local:" + dir.str() + "/system").c_str(),
               1);
        setenv("XDG_CACHE_HOME", (dir.str() + "/caches").c_str(), 1);
        controller = VXCompositionPickerController::make(VXCompositionPickerInfos::make().get());
        controller->setDelegate(&recorder);
    }
    void TearDown() override {
        // Detached before the members are destroyed, so nothing sent during destruction of the
        // controller reaches the recorder.
        controller->setDelegate(nullptr);
        // The environment belongs to the whole process. Left set, these paths would carry over
        // into tests that run later.
        unsetenv("VEXILO_LIBRARY_DOMAINS");
        unsetenv("XDG_CACHE_HOME");
    }
    // Writes a minimal composition file, a root patch with a name and one protocol, which is what
    // listing and filtering need here. `ASSERT_TRUE` returns only from this helper, so after a
    // failed write `load` still goes on, with the test marked as failed.
    void write(const std::string& name, const char* protocol) {
        KsDictionary c{
            {"rootPatch", KsDictionary{{"class", "VXPatch"}}}, {"name", name}, {"protocols", KsArray{protocol}}};
        ASSERT_TRUE(VXCompositionToFile(&c, dir.str() + "/user/Compositions/" + name + ".vxc"));
    }
    // Fills the library, then points the controller at it and asks for the animations. The files
    // are written before the repository is made, since it is created with automatic updates turned
    // off. The call also selects the first entry and sends notifications, so tests that count
    // events clear them afterwards.
    void load(int count) {
        // The number is padded to two digits so that sorting by name equals sorting by number:
        // "c02" comes before "c10", while "c2" would come after it. This holds for counts up to
        // 100.
        for (int i = 0; i < count; ++i)
            write("c" + std::string(i < 10 ? "0" : "") + std::to_string(i), VXCompositionProtocolGraphicAnimation);
        // A composition of another protocol. It must not turn up in any list, so `load(3)` shows
        // three names although four files exist.
        write("saver", VXCompositionProtocolScreenSaver);
        repository = VXCompositionRepository::makeForTesting(KsDictionary{{"noAutoUpdate", true}});
        controller->setCompositionRepository(repository.get());
        VXCompositionRepository::SortDescriptors sort = VXCompositionRepository::defaultSortDescriptors();
        controller->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation),
                                                              std::nullopt, &sort);
    }
    // Borrowed from the controller and read again on each use. Tests change settings through it
    // when they want to bypass the controller's own setters.
    VXCompositionPickerInfos* infos() { return controller->pickerInfos(); }
    // The shown list as names; identity entries as "-".
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const Ref<VXComposition>& c : *infos()->compositions()) {
            std::string name = Recorder::nameOf(c.get());
            out.push_back(name == "identity" ? "-" : name);
        }
        return out;
    }

    // Members are destroyed in reverse order: controller, repository, recorder, then the
    // directory. The recorder and the files therefore outlive the objects that use them.
    vxtest::TempDir dir;
    Recorder recorder;
    Ref<VXCompositionRepository> repository;
    Ref<VXCompositionPickerController> controller;
};

// Returns positions in the whole shown list, not within a page. In a 3 x 3 grid, index 10 is the
// second entry of the second page. Like `shown`, it needs a list that is not null.
std::vector<int> identityIndices(const VXCompositionPickerInfos* infos) {
    std::vector<int> out;
    const auto& list = *infos->compositions();
    for (size_t i = 0; i < list.size(); ++i)
        if (VXComposition::isCompositionIdentity(list[i].get())) out.push_back(static_cast<int>(i));
    return out;
}

}  // namespace

TEST_F(PickerController, ListsTheProtocolsCompositionsAndSelectsTheFirst) {
    load(3);
    EXPECT_EQ(shown(), (std::vector<std::string>{"c00", "c01", "c02"}));
    EXPECT_EQ(infos()->selectedCompositionIndex(), 0);
    // Empty selection is off at this point, so a new list selects index 0 by itself. The
    // notification naming the coming composition precedes the one that reports the change.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will c00", "did"}));
    EXPECT_EQ(Recorder::nameOf(controller->selectedComposition()), "c00");

    recorder.events.clear();
    // With empty selection allowed, setting the very same list again ends with no selection, index
    // -1, instead of falling back to the first entry.
    infos()->setAllowsEmptySelection(true);
    VXCompositionRepository::SortDescriptors sort = VXCompositionRepository::defaultSortDescriptors();
    controller->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation),
                                                          std::nullopt, &sort);
    EXPECT_EQ(infos()->selectedCompositionIndex(), -1);
    EXPECT_EQ(controller->selectedComposition(), nullptr);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will null", "did"}));

    try {
        controller->setCompositionsFromRepositoryWithProtocol(std::nullopt, std::nullopt, nullptr);
        // Reached only if no exception was thrown. It records a failure without throwing, so the
        // catch block below does not swallow it.
        ADD_FAILURE() << "a null protocol was taken";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsGenericException);
        EXPECT_EQ(e.reason(), "Argument \"protocol\" cannot be null");
    }
}

// One identity entry takes a cell on each page, so a page of 9 holds 8 compositions. In these
// cases a full page has it at capacity / 2, and a short last page at half its compositions: for 10
// in a 3 x 3 grid, index 4, then 9 + 2 / 2 = 10.
TEST_F(PickerController, MixesOneIdentityEntryIntoEachPage) {
    struct Case {
        uint64_t rows, columns;
        int count;
        bool fills;
        size_t size;
        std::vector<int> identities;
        int64_t pages;
    };
    // Filling pads the last page with further identity entries: 12 entries become 18, two full
    // pages of 9. Nine compositions need a second page because the identity entry pushes the last
    // one over. A 1 x 1 grid gets no identity entry, as it would leave no cell for a composition,
    // and an empty list stays empty even when filling is on.
    const Case cases[] = {
        {3, 3, 10, false, 12, {4, 10}, 2}, {3, 3, 10, true, 18, {4, 10, 12, 13, 14, 15, 16, 17}, 2},
        {3, 3, 9, false, 11, {4, 9}, 2},   {3, 3, 8, false, 9, {4}, 1},
        {2, 2, 3, false, 4, {2}, 1},       {1, 2, 3, false, 6, {1, 3, 5}, 3},
        {1, 1, 5, true, 5, {}, 5},         {3, 3, 0, true, 0, {}, 0},
    };
    // Ten is the largest `count` in the table. The slices below start at the beginning of the
    // repository's list and would run past its end with fewer files.
    load(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " of " + std::to_string(c.count));
        // Both options are turned off first, so that changing rows and columns does not work with
        // the settings left by the previous case.
        controller->setFillsPicker(false);
        controller->setAllowsIdentitySelection(false);
        controller->setNumberOfRows(c.rows);
        controller->setNumberOfColumns(c.columns);
        VXCompositionPickerController::Compositions list(controller->repositoryCompositions().begin(),
                                                         controller->repositoryCompositions().begin() + c.count);
        controller->setFillsPicker(c.fills);
        controller->setAllowsIdentitySelection(true);
        // The mixed list is built by hand and stored straight in the settings, so each case can
        // use its own number of compositions rather than all ten from the repository.
        infos()->setCompositions(controller->compositionsWithIdentity(list));
        EXPECT_EQ(infos()->compositions()->size(), c.size);
        EXPECT_EQ(identityIndices(infos()), c.identities);
        EXPECT_EQ(controller->pagesCount(), c.pages);
    }
}

TEST_F(PickerController, PagesTheShownListWithIdentityEntries) {
    load(10);
    EXPECT_EQ(controller->pagesCount(), 2);
    controller->setAllowsIdentitySelection(true);
    // The second page starts at index 9, so c08 opens it although it is the ninth composition: the
    // identity entry at index 4 has taken one cell of the first page.
    EXPECT_EQ(shown(), (std::vector<std::string>{"c00", "c01", "c02", "c03", "-", "c04", "c05", "c06", "c07", "c08",
                                                 "-", "c09"}));
    EXPECT_EQ(controller->pagesCount(), 2);
    EXPECT_EQ(controller->compositionIndexForPage(1), 9);
    std::vector<std::string> second;
    for (const Ref<VXComposition>& c : controller->compositionsAtPage(1)) second.push_back(Recorder::nameOf(c.get()));
    EXPECT_EQ(second, (std::vector<std::string>{"c08", "identity", "c09"}));
    EXPECT_EQ(controller->compositionsAtPage(0).size(), 9u);
    // A page past the end gives an empty list, not an exception.
    EXPECT_TRUE(controller->compositionsAtPage(2).empty());

    controller->setFillsPicker(true);
    EXPECT_EQ(infos()->compositions()->size(), 18u);
    EXPECT_EQ(controller->pagesCount(), 2);
    EXPECT_EQ(controller->gridSize(), (DySize{3, 3}));
}

// The selection follows the composition, not the index. c05 is at 5 in the plain list; the
// identity entry inserted at 4 moves it to 6, and removing that entry moves it back.
TEST_F(PickerController, KeepsTheSelectedCompositionWhenTheListIsRebuilt) {
    load(10);
    controller->setSelectedCompositionIndex(5);
    controller->setAllowsIdentitySelection(true);
    EXPECT_EQ(infos()->selectedCompositionIndex(), 6);
    EXPECT_EQ(Recorder::nameOf(controller->selectedComposition()), "c05");
    controller->setAllowsIdentitySelection(false);
    EXPECT_EQ(infos()->selectedCompositionIndex(), 5);
}

TEST_F(PickerController, ClampsRowsAndColumnsToOne) {
    load(10);
    // Starts on the second page to show that the current page goes back to 0 when the grid
    // changes, even though page 1 would still exist among the ten new pages.
    controller->setCurrentPage(1);
    controller->setNumberOfRows(0);
    controller->setNumberOfColumns(0);
    EXPECT_EQ(infos()->numberOfRows(), 1u);
    EXPECT_EQ(infos()->numberOfColumns(), 1u);
    EXPECT_EQ(controller->gridCapacity(), 1u);
    EXPECT_EQ(controller->pagesCount(), 10);
    EXPECT_EQ(controller->currentPage(), 0);
    controller->setAllowsIdentitySelection(true);
    // With one cell per page, allowing identity selection adds no entries.
    EXPECT_TRUE(identityIndices(infos()).empty());
}

TEST_F(PickerController, SelectsCompositionsAndRefusesUnknownOnes) {
    load(10);
    controller->setAllowsIdentitySelection(true);
    recorder.events.clear();
    // Not on screen: another page's index is only stored, with both notifications.
    controller->setSelectedCompositionIndex(11);
    EXPECT_EQ(infos()->selectedCompositionIndex(), 11);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will c09", "did"}));

    controller->setCurrentPage(1);
    // The identity composition stands in the list once per page, so the composition alone does not
    // tell which index is meant. The current page decides: 10 on the second page, 4 on the first.
    controller->setSelectedComposition(VXComposition::identityComposition());
    EXPECT_EQ(infos()->selectedCompositionIndex(), 10);
    controller->setCurrentPage(0);
    controller->setSelectedComposition(VXComposition::identityComposition());
    EXPECT_EQ(infos()->selectedCompositionIndex(), 4);
    // The repository's list has no identity entries. Position 2 matches the shown index only
    // because it lies before the first identity entry at 4.
    controller->setSelectedComposition(controller->repositoryCompositions()[2].get());
    EXPECT_EQ(infos()->selectedCompositionIndex(), 2);

    // Runs the call and returns the reason of the exception, or an empty string if nothing was
    // thrown, which then fails the comparison with the expected text.
    auto reasonOf = [](auto f) -> std::string {
        try {
            f();
        } catch (const KsException& e) {
            EXPECT_EQ(e.name(), KsInvalidArgumentException);
            return e.reason();
        }
        return "";
    };
    Ref<VXComposition> stranger = VXComposition::init();
    EXPECT_EQ(reasonOf([&] { controller->setSelectedComposition(stranger.get()); }), "Composition unknown");
    EXPECT_EQ(reasonOf([&] { controller->setSelectedComposition(nullptr); }),
              "Empty selection should not be empty.Use setAllowsEmptySelection: before setting empty selection.");
    // Both refused calls leave the earlier selection in place.
    EXPECT_EQ(infos()->selectedCompositionIndex(), 2);
    controller->setAllowsEmptySelection(true);
    controller->setSelectedComposition(nullptr);
    EXPECT_EQ(infos()->selectedCompositionIndex(), -1);
}

TEST_F(PickerController, MovesTheSelectionWithTheArrowKeys) {
    load(10);
    struct Case {
        int64_t from;
        char16_t key;
        int64_t to;
    };
    // Left and right wrap around the whole list of ten, from 9 to 0 and back. Up and down move by
    // one row of three and stop at the edge: 1 has no row above, and from 7 the target 7 + 3 = 10
    // is past the last index.
    const Case cases[] = {
        {9, KsRightArrowFunctionKey, 0}, {0, KsLeftArrowFunctionKey, 9}, {4, KsRightArrowFunctionKey, 5},
        {1, KsUpArrowFunctionKey, 1},    {4, KsUpArrowFunctionKey, 1},   {1, KsDownArrowFunctionKey, 4},
        {7, KsDownArrowFunctionKey, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key));
        // Each case sets its starting index directly in the settings, so it does not depend on
        // where the previous one ended.
        infos()->setSelectedCompositionIndex(c.from);
        Ref<KsEvent> event = KsEvent::makeKey(KsKeyDown, std::u16string(1, c.key));
        // The key counts as handled even where the selection cannot move, as with up from index 1.
        EXPECT_TRUE(controller->keyDown(event.get()));
        EXPECT_EQ(infos()->selectedCompositionIndex(), c.to);
    }

    recorder.events.clear();
    Ref<KsEvent> other = KsEvent::makeKey(KsKeyDown, u"a");
    // A key that is not an arrow goes to the delegate, and the delegate's answer becomes the
    // result: false first, then true. No selection events appear between the two.
    EXPECT_FALSE(controller->keyDown(other.get()));
    recorder.keyAnswer = true;
    EXPECT_TRUE(controller->keyDown(other.get()));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"key", "key"}));

    // Nothing selected, or zoom mode: the picker leaves keys alone.
    controller->setZoomsOnSelection(true);
    EXPECT_EQ(infos()->selectedCompositionIndex(), -1);
    Ref<KsEvent> right = KsEvent::makeKey(KsKeyDown, std::u16string(1, KsRightArrowFunctionKey));
    // `keyAnswer` is still true here, so the false result shows that the delegate's answer is not
    // used for an arrow key the picker declines.
    EXPECT_FALSE(controller->keyDown(right.get()));
    // Turning zoom on cleared the selection, so the previous check had two grounds for declining.
    // Setting an index leaves zoom mode as the only one.
    infos()->setSelectedCompositionIndex(3);
    EXPECT_FALSE(controller->keyDown(right.get()));
    EXPECT_EQ(infos()->selectedCompositionIndex(), 3);
}

TEST_F(PickerController, SizesPreviewsToTheGridCells) {
    struct Case {
        int64_t mode;
        DyRect stored;
        DySize ratio;
        bool names;
        DySize size;
    };
    // Three columns in a width of 300 leave 24 for spacing, so a cell is (300 - 24) / 3 = 92 wide.
    // The ratio is fitted inside: 2:1 gives 92 x 46 and 1:2 gives 46 x 92. With names shown, the
    // label height of 15 leaves 92 - 15 = 77, and the zero ratio keeps the preview square at 77 x
    // 77.
    const Case cases[] = {
        // Focus-ring mode keeps 3 units below and 1 above the stored frame for the ring.
        {0, DyRectMake(0, -3, 300, 304), {0, 0}, false, {92, 92}},
        {1, DyRectMake(0, 0, 300, 300), {0, 0}, false, {92, 92}},
        {1, DyRectMake(0, 0, 300, 300), {2, 1}, false, {92, 46}},
        {1, DyRectMake(0, 0, 300, 300), {1, 2}, false, {46, 92}},
        {1, DyRectMake(0, 0, 300, 300), {0, 0}, true, {77, 77}},
    };
    controller->setLabelFontHeight(15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio.width);
        infos()->setSelectionMode(c.mode);
        controller->setExpandedGridFrame(c.stored);
        controller->setCompositionAspectRatio(c.ratio);
        infos()->setShowsCompositionNames(c.names);
        DySize size = controller->cellSize();
        EXPECT_NEAR(size.width, c.size.width, 1e-4);
        EXPECT_NEAR(size.height, c.size.height, 1e-4);
    }
    infos()->setSelectionMode(0);
    // The frame was last stored in mode 1 as 0, 0, 300, 300. Read in mode 0 it becomes y = 0 + 3
    // and height = 300 - 3 - 1 = 296, so the room for the ring is taken off when reading, and
    // depends on the mode at that moment.
    EXPECT_EQ(controller->expandedGridFrame(), DyRectMake(0, 3, 300, 296));
}

TEST_F(PickerController, RefusesAspectRatiosThatAreNotPositive) {
    struct Case {
        DySize ratio;
        bool accepted;
    };
    // The zero size is accepted although 0 / 0 is not a number and so not greater than 0; it has
    // to be let through apart from the ratio test. A zero width with a height of 1 gives 0 and is
    // refused.
    const Case cases[] = {{{0, 0}, true}, {{4, 3}, true}, {{-4, 3}, false}, {{0, 1}, false}, {{4, -3}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ratio.width) + "/" + std::to_string(c.ratio.height));
        // A known value before each case, so that a refused ratio can be seen to leave the setting
        // untouched.
        infos()->setCompositionAspectRatio(DySize{7, 7});
        if (c.accepted) {
            controller->setCompositionAspectRatio(c.ratio);
            EXPECT_EQ(infos()->compositionAspectRatio(), c.ratio);
        } else {
            try {
                controller->setCompositionAspectRatio(c.ratio);
                ADD_FAILURE() << "taken";
            } catch (const KsException& e) {
                EXPECT_EQ(e.reason(), "Argument \"ratio\" does not verify \"(ratio.width / ratio.height) > 0.0\"");
            }
            EXPECT_EQ(infos()->compositionAspectRatio(), (DySize{7, 7}));
        }
    }
}

namespace {

// Returns null if the buffer cannot be made or opened for updating, so callers must check the
// result. No pixels are written; the tests look only at size and identity.
Ref<VXImage> imageOfSize(uint64_t width, uint64_t height) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), width, height, nullptr);
    if (!buffer || !buffer->beginUpdatePixels(false, nullptr)) return nullptr;
    buffer->endUpdatePixels();
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

}  // namespace

TEST_F(PickerController, StoresDefaultValuesAndScalesLargeImagesOnce) {
    // Previews of 100 x 75 in a 3 x 3 grid.
    infos()->setSelectionMode(1);
    // The width gives (324 - 24) / 3 = 100, and the 4:3 ratio makes the height 75, which fits the
    // 92 available per row.
    controller->setExpandedGridFrame(DyRectMake(0, 0, 324, 300));
    controller->setCompositionAspectRatio(DySize{4, 3});
    ASSERT_NEAR(controller->cellSize().width, 100, 1e-4);
    ASSERT_NEAR(controller->cellSize().height, 75, 1e-4);

    Ref<VXImage> large = imageOfSize(400, 300);
    Ref<VXImage> small = imageOfSize(110, 80);
    ASSERT_TRUE(large && small);
    controller->setDefaultValue(KsValue(large), VXCompositionInputImageKey);
    EXPECT_EQ(controller->lastUpdatedDefaultKey(), VXCompositionInputImageKey);
    auto* scaled = controller->defaultValueForInputKey(VXCompositionInputImageKey).getIfObject<VXImage>();
    ASSERT_TRUE(scaled);
    // A different object shows that a scaled copy is handed out, while the image passed in is left
    // alone.
    EXPECT_NE(scaled, large.get());
    EXPECT_NEAR(scaled->bounds().size.width, 100, 1e-6);
    EXPECT_NEAR(scaled->bounds().size.height, 75, 1e-6);
    // The settings keep the value as given.
    EXPECT_EQ(infos()->defaultValues().find(VXCompositionInputImageKey)->getIfObject(), large.get());

    controller->setDefaultValue(KsValue(small), VXCompositionInputSourceImageKey);
    // At 110 x 80 this image is slightly larger than the 100 x 75 preview, yet it comes back as
    // the same object: a small excess is not worth a scaled copy.
    EXPECT_EQ(controller->defaultValueForInputKey(VXCompositionInputSourceImageKey).getIfObject(), small.get());
    // Only the image inputs are scaled.
    controller->setDefaultValue(KsValue(large), "inputOther");
    EXPECT_EQ(controller->defaultValueForInputKey("inputOther").getIfObject(), large.get());
    EXPECT_FALSE(controller->hasOptimizedDefaultValue("inputOther"));

    // One column: previews of 122.67 x 92, and the image is scaled again from the original.
    controller->setNumberOfColumns(1);
    // Fetched again because the earlier pointer does not own its image. The height of 92 is (300 -
    // 24) / 3, now the limiting side.
    scaled = controller->defaultValueForInputKey(VXCompositionInputImageKey).getIfObject<VXImage>();
    ASSERT_TRUE(scaled);
    EXPECT_NEAR(scaled->bounds().size.height, 92, 1e-3);

    // A null value is kept as the null marker: the previews get their own values back.
    controller->setDefaultValue(KsValue::null(), VXCompositionInputImageKey);
    EXPECT_FALSE(controller->hasOptimizedDefaultValue(VXCompositionInputImageKey));
    const KsValue* stored = infos()->defaultValues().find(VXCompositionInputImageKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isNull());

    // With optimizing off, even an image input hands back the original object at full size.
    controller->setOptimizesParameters(false);
    controller->setDefaultValue(KsValue(large), VXCompositionInputDestinationImageKey);
    EXPECT_EQ(controller->defaultValueForInputKey(VXCompositionInputDestinationImageKey).getIfObject(), large.get());

    controller->resetDefaultInputValues();
    // Resetting keeps the four keys set above and replaces their values with the null marker,
    // rather than removing the entries.
    EXPECT_EQ(infos()->defaultValues().size(), 4u);
    for (const std::string& key : infos()->defaultValues().keys()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(infos()->defaultValues().find(key)->isNull());
        EXPECT_TRUE(controller->defaultValueForInputKey(key).isNull());
    }
}

TEST_F(PickerController, StartsAndStopsPlaybackOnce) {
    struct Observer : KsKeyValueObserver {
        std::vector<bool> values;
        void observeValueForKeyPath(const std::string&, KsObject*, const KsKeyValueChange& change, void*) override {
            // A change that carries no new value is recorded as false.
            values.push_back(change.newValue && change.newValue->boolValue());
        }
    } observer;
    infos()->addObserver(&observer, "animateCompositions", KsKeyValueObservingOptionNew, nullptr);
    controller->startAnimation();
    EXPECT_TRUE(controller->isAnimating());
    // Repeated on purpose, like the second stop below: a call that changes nothing must neither
    // notify the delegate nor touch the observed setting.
    controller->startAnimation();
    controller->stopAnimation();
    EXPECT_FALSE(controller->isAnimating());
    controller->stopAnimation();
    // The observer lives on the stack while the settings live on in the controller, so it must be
    // removed before the test returns.
    infos()->removeObserver(&observer, "animateCompositions");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(observer.values, (std::vector<bool>{true, false}));
}

TEST_F(PickerController, ZoomModeAlwaysAllowsTheEmptySelection) {
    controller->setZoomsOnSelection(true);
    EXPECT_EQ(infos()->selectionMode(), 1);
    EXPECT_TRUE(infos()->allowsEmptySelection());
    // Ignored without an exception while zoom is on. The same call takes effect once zoom has been
    // turned off.
    controller->setAllowsEmptySelection(false);
    EXPECT_TRUE(infos()->allowsEmptySelection());
    controller->setZoomsOnSelection(false);
    EXPECT_EQ(infos()->selectionMode(), 0);
    controller->setAllowsEmptySelection(false);
    EXPECT_FALSE(infos()->allowsEmptySelection());
}

TEST(PickerInfos, AnswersTheDarkStyleOptionAndItsDefaults) {
    EXPECT_FALSE(VXCompositionPickerInfos::make()->useHUDStyle());
    EXPECT_TRUE(VXCompositionPickerInfos::make(KsDictionary{{"useHUDStyle", true}})->useHUDStyle());
    Ref<VXCompositionPickerInfos> infos = VXCompositionPickerInfos::make();
    EXPECT_EQ(infos->compositions(), nullptr);
    EXPECT_TRUE(infos->valueForKey("compositions").isNull());
    // The default of three rows is what the paging tests rely on when they expect a 3 x 3 grid
    // without setting one.
    EXPECT_EQ(infos->valueForKey("numberOfRows").integerValue(), 3);
    EXPECT_EQ(infos->valueForKey("maxAnimationFrameRate").doubleValue(), 30.0);
    double rgba[4];
    infos->backgroundColor()->getRGBA(rgba);
    // Only alpha is checked: the background is fully transparent whatever its colour, while cells
    // are opaque black.
    EXPECT_EQ(rgba[3], 0.0);
    infos->cellBackgroundColor()->getRGBA(rgba);
    EXPECT_EQ((std::vector<double>(rgba, rgba + 4)), (std::vector<double>{0, 0, 0, 1}));
}
