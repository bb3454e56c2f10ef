/*
 * Builds a settings view from a list of rows, one control for each, and keeps controls_ in the
 * same order as rows_, so that an index into one serves for the other. Values go from the patch to
 * the controls in refresh() and back in performAction(), which ends with a refresh so that the
 * controls show what the patch holds. A table at the end maps interface names to rows, and each
 * builder registered from it makes a view for the inspector it is given.
 */
#include "editor/panels/VXKeyControlsView.h"

#include "editor/panels/VXSettingsPanel.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXKeyControlsView, KsView, nullptr)

namespace {
constexpr double kRowHeight = 28, kWidth = 300, kMargin = 10;
}  // namespace

// The base is initialised first, so rows.size() is read before the parameter is moved into rows_;
// the body must then use rows_. Two rows give a height of 10 * 2 + 28 * 2 = 76.
VXKeyControlsView::VXKeyControlsView(VXInspector* owner, std::vector<VXKeyControlRow> rows)
    : KsView(DyRect{{0, 0}, {kWidth, kMargin * 2 + kRowHeight * static_cast<double>(rows.size())}}),
      owner_(owner),
      rows_(std::move(rows)) {
    // Rows from the top down.
    double y = frame().size.height - kMargin - kRowHeight;
    // With two rows in a view 76 high, y is 76 - 10 - 28 = 38 for the first and 10 for the second,
    // which rests on the bottom margin.
    for (const VXKeyControlRow& row : rows_) {
        Ref<KsControl> control;
        if (row.kind == VXKeyControlKind::Check) {
            control = vxpanel::checkBox(this, DyRect{{kMargin, y + 4}, {kWidth - 2 * kMargin, 18}}, row.title);
        } else {
            vxpanel::label(this, DyRect{{kMargin, y + 4}, {150, 18}}, row.title + ":");
            // A text field fills the rest of the row: 300 - 170 = 130 wide from x = 160, so it
            // ends at 290, on the right margin.
            double width = row.kind == VXKeyControlKind::Text ? kWidth - 170 : 80;
            control = vxpanel::field(this, DyRect{{160, y + 2}, {width, 22}});
        }
        control->setTarget(this);
        control->setAction("update:");
        // Exactly one control is pushed for each row, in row order; the other methods index both
        // lists with the same i.
        controls_.push_back(control);
        y -= kRowHeight;
    }
}

VXKeyControlsView::~VXKeyControlsView() = default;

// The strong reference lasts only for this call. The patch comes back as a plain pointer that
// callers use at once and do not store.
VXPatch* VXKeyControlsView::ownerPatch() const {
    Ref<VXInspector> owner = owner_.lock();
    return owner ? owner->patch() : nullptr;
}

// The first row with the key wins. The control stays owned by the view, so the pointer must not
// outlive it.
KsControl* VXKeyControlsView::controlForKey(const std::string& key) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].key == key) return controls_[i].get();
    return nullptr;
}

void VXKeyControlsView::refresh() {
    VXPatch* patch = ownerPatch();
    if (!patch) return;
    for (size_t i = 0; i < rows_.size(); ++i) {
        KsValue v = patch->valueForStateKey(rows_[i].key);
        KsControl* c = controls_[i].get();
        switch (rows_[i].kind) {
            case VXKeyControlKind::Check: c->setIntegerValue(v.boolValue() ? 1 : 0); break;
            case VXKeyControlKind::Integer: c->setIntegerValue(v.integerValue()); break;
            case VXKeyControlKind::Number: c->setDoubleValue(v.doubleValue()); break;
            // A value that is not a string shows as an empty field; the test keeps the null answer
            // of getIfString() from being dereferenced.
            case VXKeyControlKind::Text: c->setStringValue(v.isString() ? *v.getIfString() : std::string()); break;
        }
    }
}

bool VXKeyControlsView::performAction(const std::string& selector, KsObject* sender) {
    if (selector != "update:") return KsView::performAction(selector, sender);
    VXPatch* patch = ownerPatch();
    // Without a patch the loop is skipped, yet the action still counts as handled.
    for (size_t i = 0; patch && i < rows_.size(); ++i) {
        // The sender is matched by identity, so the row's index gives both the kind that decides
        // how to read the control and the key to write.
        if (controls_[i].get() != sender) continue;
        KsControl* c = controls_[i].get();
        KsValue v;
        switch (rows_[i].kind) {
            // Only the state 1 is stored as true; any other state is stored as false.
            case VXKeyControlKind::Check: v = KsValue(c->integerValue() == 1); break;
            case VXKeyControlKind::Integer: v = KsValue(c->integerValue(), KsNumberType::SInt64); break;
            case VXKeyControlKind::Number: v = KsValue(c->doubleValue()); break;
            case VXKeyControlKind::Text: v = KsValue(c->stringValue()); break;
        }
        patch->setValueForStateKey(v, rows_[i].key);
    }
    // All the rows are read again, not just the sender's, so a value that the setter adjusted, or
    // another key that changed with it, shows as well.
    refresh();
    return true;
}

namespace {
using K = VXKeyControlKind;

struct Interface {
    const char* name;
    std::vector<VXKeyControlRow> rows;
};

const std::vector<Interface>& interfaces() {
    // Built on the first call and kept from then on, so the reference handed out stays valid.
    static const std::vector<Interface> list = {
        {"VXMathUI", {{"numberOfOperations", "Operations", K::Integer}}},
        {"VXRandomUI", {{"variability", "Variability", K::Number}, {"usePerlinNoise", "Perlin noise", K::Check}}},
        {"VXStringFormatUI", {{"format", "Format", K::Text}}},
        {"VXGradientUI",
         {{"numberOfPoints", "Points", K::Integer}, {"clearDepthBuffer", "Clear depth buffer", K::Check}}},
        {"VXLightingUI",
         {{"numberOfLights", "Lights", K::Integer}, {"separateSpecular", "Separate specular", K::Check}}},
        {"VXImageFilterUI",
         {{"hasBypass", "Bypass input", K::Check}, {"normalizeCoordinates", "Normalized coordinates", K::Check}}},
        {"VXMouseUI",
         {{"integrate", "Integrate scrolling", K::Check},
          {"multitouch", "Multitouch", K::Check},
          {"integrateRotation", "Integrate rotation", K::Check},
          {"integrateMagnification", "Integrate magnification", K::Check}}},
        {"VXNoiseUI", {{"dimensions", "Dimensions", K::Integer}}},
        {"VXSpriteUI", {{"antialiasing", "Antialiasing", K::Check}}},
        {"VXXMLDownloaderUI", {{"synchronousMode", "Synchronous download", K::Check}}},
        {"VXSmoothUI", {{"useTangent", "Use tangent", K::Check}}},
        {"VXQueueUI", {{"continuous", "Continuous", K::Check}}},
        {"VXOrvaneRemoteUI", {{"exclusiveAccess", "Exclusive access", K::Check}}},
        {"VXMeshRendererUI", {{"wireframe", "Wireframe", K::Check}}},
        {"VXPhysicsUI", {{"numberOfInputs", "Inputs", K::Integer}}},
        {"VXMouseInteractionUI", {{"multitouch", "Multitouch", K::Check}}},
        {"VXMeshCreatorUI", {{"mode", "Mode", K::Integer}}},
        {"VXPhysicsEffectUI", {{"numberOfInputs", "Inputs", K::Integer}}},
        {"VXOpenCLConverterUI", {{"copyType", "Copy type", K::Integer}}},
    };
    return list;
}

void registerInterfaces() { VXRegisterKeyControlsInterfaces(); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXRegisterKeyControlsInterfaces() {
    for (const Interface& i : interfaces()) {
        // The builder captures its own copy of the rows and gives each new view a further copy, so
        // no two panels share them.
        std::vector<VXKeyControlRow> rows = i.rows;
        KsInterfaceRegistry::registerInterfaceFor<VXInspector>(
            i.name, [rows](VXInspector& owner, KsInterfaceContents& contents) {
                auto view = makeRef<VXKeyControlsView>(&owner, rows);
                owner.setView(view.get());
                contents.add(view);
            });
    }
}
