/*
 * Connects a channel table and a cache chooser to two profile views and saves the channel, cache
 * and screen choices as they change. A click in the table goes through this view's data-source
 * methods, which change the profile view, reload the table and save. colors_ holds a colour per
 * channel even while the channel is off, whereas on or off is read from the profile view itself.
 * Connecting a view or naming the autosave entry runs _restore, which pushes the stored choices
 * into the views that are present.
 */
#include "editor/VXProfileConfigurationView.h"

#include <cmath>

#include "editor/VXImageManagerProfileView.h"
#include "graph/GFException.h"
#include "graph/VXDebugSwitches.h"
#include "image/VXImageManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsScrollView.h"

KS_DEFINE_CLASS(VXColorCell, KsControl, ksFactory<VXColorCell>())
KS_DEFINE_CLASS(VXProfileConfigurationView, KsView, ksFactory<VXProfileConfigurationView>())

VXColorCell::~VXColorCell() = default;

void VXColorCell::drawRect(DyRect) {
    DyContext* c = currentContext();
    std::optional<KsRGBA> color = KsColorFromValue(objectValue());
    if (!c || !color) return;
    DyRect b = bounds();
    // Inset by 1 so that the 1-wide stroke, centred on the rectangle's edge, stays inside the
    // bounds. A cell narrower than 2 would give a negative side, which max turns into 0.
    DyRect inner{{b.origin.x + 1, b.origin.y + 1}, {std::max(0.0, b.size.width - 2), std::max(0.0, b.size.height - 2)}};
    DyContextSetRGBFillColor(c, color->r, color->g, color->b, color->a);
    DyContextFillRect(c, inner);
    DyContextSetRGBStrokeColor(c, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1);
    DyContextSetLineWidth(c, 1);
    DyContextStrokeRect(c, inner);
}

namespace {

// A click in the "active" column turns the channel on or off; one in the "color" column opens the
// colour panel for the row.
class ChannelTable : public KsTableView {
public:
    explicit ChannelTable(DyRect frame, VXProfileConfigurationView* owner) : KsTableView(frame), owner_(owner) {}
    void mouseDown(KsEvent* event) override {
        DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
        int64_t row = rowAtPoint(p), column = columnAtPoint(p);
        if (row >= 0 && column >= 0 && owner_) {
            const std::string& id = tableColumns()[static_cast<size_t>(column)].identifier;
            if (id == "active") {
                // Toggling goes through the owner's data-source methods, so a click also reloads
                // the table and saves. Returning here keeps the base class from handling the same
                // click as well.
                bool on = owner_->objectValueForTableColumn(this, id, row).boolValue();
                owner_->setObjectValueForTableColumn(this, KsValue(!on), id, row);
                return;
            }
            if (id == "color") {
                owner_->tableViewShouldEditTableColumn(this, id, row);
                return;
            }
        }
        KsTableView::mouseDown(event);
    }

private:
    // Not a Ref: the owner holds this table through tableView_, and owning it back would make a
    // cycle that is never freed.
    VXProfileConfigurationView* owner_;
};

void beep() {
    if (KsApplication* app = KsApplication::shared()) app->beep();
}

Ref<KsButton> makeSwitch(const char* title, const char* action, DyRect frame, VXProfileConfigurationView* owner) {
    Ref<KsButton> b = KsButton::make(frame);
    b->setButtonType(KsButtonType::Switch);
    b->setTitle(title);
    b->setTarget(owner);
    b->setAction(action);
    return b;
}

}  // namespace

// The interface "VXProfileConfigurationView": the channel table above a row of controls.
struct VXProfileConfigurationInterface {
    static void build(VXProfileConfigurationView& owner, KsInterfaceContents& contents) {
        Ref<KsView> inside = KsView::make(DyRect{{0, 0}, {300, 220}});
        inside->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
        Ref<KsScrollView> scroll = KsScrollView::make(DyRect{{0, 70}, {300, 150}});
        scroll->setHasVerticalScroller(true);
        scroll->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
        Ref<KsTableView> table = makeRef<ChannelTable>(DyRect{{0, 0}, {285, 150}}, &owner);
        // These identifiers are the strings that mouseDown and the data-source methods compare
        // with, so they must change together. The widths 30, 50 and 205 add up to the table's 285.
        table->addTableColumn(KsTableColumn{"active", "On", 30, false});
        table->addTableColumn(KsTableColumn{"color", "Color", 50, false});
        table->addTableColumn(KsTableColumn{"name", "Counter", 205, false});
        table->setDataSource(&owner);
        scroll->setDocumentView(table.get());
        inside->addSubview(scroll.get());
        Ref<KsComboBox> combo = KsComboBox::make(DyRect{{4, 40}, {180, 24}});
        combo->setUsesDataSource(true);
        combo->setDataSource(&owner);
        combo->setTarget(&owner);
        combo->setAction("_cacheChosen:");
        inside->addSubview(combo.get());
        owner.purgeableSwitch_ = makeSwitch("Purgeable", "_togglePurgeable:", DyRect{{190, 40}, {106, 20}}, &owner);
        owner.dirtyRectSwitch_ = makeSwitch("Dirty", "_toggleDirtyRect:", DyRect{{4, 10}, {90, 20}}, &owner);
        owner.cacheMissesSwitch_ = makeSwitch("Cache", "_toggleCacheMisses:", DyRect{{100, 10}, {90, 20}}, &owner);
        owner.poolMissesSwitch_ = makeSwitch("Pool", "_togglePoolMisses:", DyRect{{196, 10}, {90, 20}}, &owner);
        for (KsButton* b : {owner.purgeableSwitch_.get(), owner.dirtyRectSwitch_.get(), owner.cacheMissesSwitch_.get(),
                            owner.poolMissesSwitch_.get()})
            inside->addSubview(b);
        owner.insideView_ = inside;
        owner.tableView_ = table;
        owner.comboBox_ = combo;
        contents.add(inside);
    }
};

namespace {
void registerInterfaces() { VXProfileConfigurationView::registerInterfaces(); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXProfileConfigurationView::registerInterfaces() {
    // The name must equal the one the constructor loads, or construction throws.
    KsInterfaceRegistry::registerInterfaceFor<VXProfileConfigurationView>("VXProfileConfigurationView",
                                                                          &VXProfileConfigurationInterface::build);
}

VXProfileConfigurationView::VXProfileConfigurationView(DyRect frame) : KsView(frame) {
    KsInterfaceContents contents;
    if (!KsInterfaceRegistry::loadInterface("VXProfileConfigurationView", this, &contents) || !insideView_ ||
        !tableView_ || !comboBox_)
        GFThrowException(this, "_finishInitialization", KsGenericException, "Cannot find nib file");
    insideView_->removeFromSuperviewWithoutNeedingDisplay();
    insideView_->setFrame(bounds());
    addSubview(insideView_.get());
    activeCell_ = KsButton::make(DyRect{});
    activeCell_->setButtonType(KsButtonType::Switch);
    colorCell_ = makeRef<VXColorCell>();
    purgeableSwitch_->setState(showPurgeable() ? 1 : 0);
    // These three settings belong to the process, not to this view, so a new view has to start
    // from their present values.
    dirtyRectSwitch_->setState(showDirtyRect() ? 1 : 0);
    cacheMissesSwitch_->setState(showCacheMisses() ? 1 : 0);
    poolMissesSwitch_->setState(showPoolMisses() ? 1 : 0);
}

VXProfileConfigurationView::~VXProfileConfigurationView() {
    // Both controls were given a bare pointer to this view and may be held elsewhere, so it is
    // cleared. The members need no null test, because a constructor that throws never leads to
    // this destructor.
    tableView_->setDataSource(nullptr);
    comboBox_->setDataSource(nullptr);
    // Asking whether the panel exists avoids creating it just to clear a target, and the
    // comparison leaves alone a panel that has since been pointed at something else.
    if (KsColorPanel::sharedColorPanelExists() && KsColorPanel::sharedColorPanel()->target() == this)
        KsColorPanel::sharedColorPanel()->setTarget(nullptr);
}

// ---- the views ----

void VXProfileConfigurationView::setProfileView(VXProfileView* view) {
    if (view == profileView_.get()) return;
    profileView_ = Ref<VXProfileView>(view);
    // colors_ must have an entry per channel before _restore, which writes into it by index. A
    // channel that is off has no colour to take over and starts white. With a null view
    // channelCount() is 0, so the loop never reads through it.
    colors_.clear();
    for (uint64_t i = 0; i < channelCount(); ++i)
        colors_.push_back(view->colorForIndex(i).value_or(KsRGBA{1, 1, 1, 1}));
    _restore();
    tableView_->reloadData();
}

void VXProfileConfigurationView::setAgeProfileView(VXAgeProfileView* view) {
    if (view == ageProfileView_.get()) return;
    ageProfileView_ = Ref<VXAgeProfileView>(view);
    // Restoring comes first so that the combo box then shows the restored cache, not the one the
    // view arrived with.
    _restore();
    comboBox_->reloadData();
    if (ageProfileView_ && ageProfileView_->nameCount()) comboBox_->setStringValue(ageProfileView_->selectedCache());
}

void VXProfileConfigurationView::setAutosaveName(std::optional<std::string> name) {
    if (name == autosaveName_) return;
    // Renaming drops the entry under the old name, and passing nothing drops it without a
    // replacement.
    if (autosaveName_) KsUserDefaults::standard().removeValue(*autosaveName_);
    autosaveName_ = std::move(name);
    if (autosaveName_) {
        // The order matters: a usable configuration already stored under the new name wins over
        // the present settings. Saving first would overwrite it; saving afterwards stores the
        // present settings when nothing could be restored.
        _restore();
        _save();
    }
}

// ---- pass-through properties ----

std::string VXProfileConfigurationView::selectedCache() const {
    return ageProfileView_ ? ageProfileView_->selectedCache() : std::string();
}

void VXProfileConfigurationView::setSelectedCache(const std::string& name) {
    if (ageProfileView_) ageProfileView_->setSelectedCache(name);
    _save();
}

std::optional<uint64_t> VXProfileConfigurationView::virtualScreen() const {
    auto* manager = dynamic_cast<VXImageManagerProfileView*>(profileView_.get());
    // No value means the profile view is absent or of another class, which _save must tell apart
    // from screen 0.
    return manager ? std::optional<uint64_t>(manager->virtualScreen()) : std::nullopt;
}

void VXProfileConfigurationView::setVirtualScreen(uint64_t screen) {
    if (auto* manager = dynamic_cast<VXImageManagerProfileView*>(profileView_.get())) manager->setVirtualScreen(screen);
    _save();
}

bool VXProfileConfigurationView::showPurgeable() const {
    auto* manager = dynamic_cast<VXImageManagerProfileView*>(profileView_.get());
    return manager && manager->purgeable();
}

void VXProfileConfigurationView::setShowPurgeable(bool on) {
    if (auto* manager = dynamic_cast<VXImageManagerProfileView*>(profileView_.get())) manager->setShowPurgeable(on);
}

bool VXProfileConfigurationView::showDirtyRect() const { return VXPerformanceDebuggingShowDirtyRect(); }
void VXProfileConfigurationView::setShowDirtyRect(bool on) { VXPerformanceDebuggingSetShowDirtyRect(on); }
bool VXProfileConfigurationView::showCacheMisses() const { return VXPerformanceDebuggingShowCacheMisses(); }
void VXProfileConfigurationView::setShowCacheMisses(bool on) { VXPerformanceDebuggingSetShowCacheMisses(on); }
bool VXProfileConfigurationView::showPoolMisses() const { return VXPerformanceDebuggingShowPoolMisses(); }
void VXProfileConfigurationView::setShowPoolMisses(bool on) { VXPerformanceDebuggingSetShowPoolMisses(on); }

bool VXProfileConfigurationView::performAction(const std::string& selector, KsObject* sender) {
    auto* button = dynamic_cast<KsButton*>(sender);
    bool on = button && button->state() != 0;
    if (selector == "_togglePurgeable:") return setShowPurgeable(on), true;
    if (selector == "_toggleDirtyRect:") return setShowDirtyRect(on), true;
    if (selector == "_toggleCacheMisses:") return setShowCacheMisses(on), true;
    if (selector == "_togglePoolMisses:") return setShowPoolMisses(on), true;
    if (selector == "_colorSelected:") return _colorSelected(sender), true;
    if (selector == "_cacheChosen:") {
        int64_t index = comboBox_->indexOfSelectedItem();
        if (ageProfileView_ && index >= 0) setSelectedCache(ageProfileView_->nameForIndex(uint64_t(index)));
        return true;
    }
    return KsView::performAction(selector, sender);
}

// ---- the table ----

int64_t VXProfileConfigurationView::numberOfRowsInTableView(KsTableView*) {
    return static_cast<int64_t>(channelCount());
}

KsValue VXProfileConfigurationView::objectValueForTableColumn(KsTableView*, const std::string& column, int64_t row) {
    // The row check also covers a missing profile view, since channelCount() is then 0, so the
    // lines below can use profileView_ without a test.
    if (row < 0 || uint64_t(row) >= channelCount()) return KsValue();
    auto r = static_cast<uint64_t>(row);
    if (column == "active") return KsValue(profileView_->colorForIndex(r).has_value());
    if (column == "color") return KsColorValue(colors_[r]);
    if (column == "name") return KsValue(profileView_->nameForIndex(r).value_or(std::string()));
    return KsValue();
}

void VXProfileConfigurationView::setObjectValueForTableColumn(KsTableView*, const KsValue& value,
                                                              const std::string& column, int64_t row) {
    if (row < 0 || uint64_t(row) >= channelCount()) return;
    auto r = static_cast<uint64_t>(row);
    if (column == "active") {
        // Turning a channel off passes no colour to the view but leaves colors_ alone. A red
        // channel switched off and on again therefore comes back red.
        profileView_->setColor(value.boolValue() ? std::optional<KsRGBA>(colors_[r]) : std::nullopt, r);
        tableView_->reloadData();
    }
    _save();
}

KsControl* VXProfileConfigurationView::dataCellForRow(KsTableView*, const std::string& column, int64_t) {
    if (column == "active") return activeCell_.get();
    if (column == "color") return colorCell_.get();
    return nullptr;
}

bool VXProfileConfigurationView::tableViewShouldEditTableColumn(KsTableView*, const std::string& column, int64_t row) {
    if (column == "color" && row >= 0 && uint64_t(row) < channelCount()) {
        // The panel's action arrives later and carries no row, so the row is kept here. It is set
        // before the panel is touched, so even an action sent during the set-up would find the
        // right row.
        colorRow_ = row;
        KsColorPanel* panel = KsColorPanel::sharedColorPanel();
        panel->setTarget(this);
        panel->setAction("_colorSelected:");
        panel->setColor(colors_[static_cast<size_t>(row)]);
        panel->orderFront();
    }
    return true;
}

void VXProfileConfigurationView::_colorSelected(KsObject* sender) {
    // The row is out of range when no colour edit has begun (-1) or when the profile view was
    // replaced meanwhile: row 5 is refused once the view has only 3 channels.
    if (colorRow_ < 0 || uint64_t(colorRow_) >= channelCount()) return beep();
    auto* panel = dynamic_cast<KsColorPanel*>(sender);
    if (!panel) panel = KsColorPanel::sharedColorPanel();
    auto r = static_cast<uint64_t>(colorRow_);
    colors_[r] = panel->color();
    // A channel that is off only has its kept colour changed; passing the colour on would switch
    // it on.
    if (profileView_->colorForIndex(r)) profileView_->setColor(colors_[r], r);
    tableView_->reloadData();
    _save();
}

// ---- the cache chooser ----

int64_t VXProfileConfigurationView::numberOfItemsInComboBox(KsComboBox*) {
    return ageProfileView_ ? static_cast<int64_t>(ageProfileView_->nameCount()) : 0;
}

KsValue VXProfileConfigurationView::objectValueForItemAtIndex(KsComboBox*, int64_t index) {
    if (!ageProfileView_ || index < 0) return KsValue();
    return KsValue(ageProfileView_->nameForIndex(static_cast<uint64_t>(index)));
}

// ---- saving ----

KsValue VXProfileConfigurationView::valueFromColor(const KsRGBA& c) {
    return KsValue(KsArray{KsValue(c.r), KsValue(c.g), KsValue(c.b), KsValue(c.a)});
}

std::optional<KsRGBA> VXProfileConfigurationView::colorFromValue(const KsValue& value) {
    const KsArray* a = value.getIfArray();
    if (!a || a->size() != 4) return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!(*a)[i].isNumber()) return std::nullopt;
        v[i] = (*a)[i].doubleValue();
        // NaN and infinities are refused before clamping, as clamp would let NaN through. Finite
        // values are pulled into 0 to 1: 1.5 becomes 1 and -0.2 becomes 0.
        if (!std::isfinite(v[i])) return std::nullopt;
        v[i] = std::clamp(v[i], 0.0, 1.0);
    }
    return KsRGBA{v[0], v[1], v[2], v[3]};
}

void VXProfileConfigurationView::_save() {
    // Without a profile view there is nothing to save; saving would replace a stored
    // configuration before the view it belongs to is connected.
    if (!autosaveName_ || !profileView_) return;
    // _restore reads by position, so the order is fixed: with 3 channels, elements 0 to 2 are the
    // channels, 3 is the cache name and 4 the screen. The last two are written even when they have
    // no value, which keeps the length at the channel count plus 2.
    KsArray saved;
    for (uint64_t i = 0; i < channelCount(); ++i)
        saved.push_back(KsValue(KsDictionary{{"active", KsValue(profileView_->colorForIndex(i).has_value())},
                                             {"color", valueFromColor(colors_[i])}}));
    saved.push_back(KsValue(ageProfileView_ && ageProfileView_->nameCount() ? selectedCache() : std::string()));
    std::optional<uint64_t> screen = virtualScreen();
    saved.push_back(screen ? KsValue(int64_t(*screen)) : KsValue::null());
    KsUserDefaults::standard().setValue(*autosaveName_, KsValue(std::move(saved)));
}

void VXProfileConfigurationView::_restore() {
    if (!autosaveName_) return;
    // saved points into stored, so stored has to live until the end of the method.
    std::optional<KsValue> stored = KsUserDefaults::standard().objectForKey(*autosaveName_);
    const KsArray* saved = stored ? stored->getIfArray() : nullptr;
    const uint64_t n = channelCount();
    // A configuration for another number of channels is ignored as a whole: 4 channels need 6
    // elements. Without a profile view n is 0, so a list saved for a view with channels is passed
    // over until that view is connected.
    if (!saved || saved->size() != n + 2) return;
    for (uint64_t i = 0; i < n; ++i) {
        const KsDictionary* entry = (*saved)[i].getIfDictionary();
        if (!entry) continue;
        const KsValue* color = entry->find("color");
        // A colour that cannot be read leaves the present one in place, while a missing active
        // flag switches the channel off.
        if (std::optional<KsRGBA> c = color ? colorFromValue(*color) : std::nullopt) colors_[i] = *c;
        bool active = entry->findBool("active").value_or(false);
        profileView_->setColor(active ? std::optional<KsRGBA>(colors_[i]) : std::nullopt, i);
    }
    if (ageProfileView_ && ageProfileView_->nameCount()) {
        const std::string* name = (*saved)[n].getIfString();
        // The views are set directly, because this class's own setters save and would overwrite
        // the stored entry while it is only half applied. An empty or unreadable name selects the
        // first cache, which exists since nameCount() is not 0.
        ageProfileView_->setSelectedCache(name && !name->empty() ? *name : ageProfileView_->nameForIndex(0));
    }
    if (auto* manager = dynamic_cast<VXImageManagerProfileView*>(profileView_.get())) {
        const KsValue& screen = (*saved)[n + 1];
        manager->setVirtualScreen(screen.isNumber() && screen.integerValue() > 0 ? uint64_t(screen.integerValue()) : 0);
    }
}
