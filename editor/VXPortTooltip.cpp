/*
 * Builds what the editor shows in tooltips: plain text for a patch, and for a port a view that
 * stacks a description, the current value and, for colours, images and meshes, a preview. Makers
 * of text read the model and answer strings, empty when there is nothing to say, and
 * VXPortTooltipView lays them out. Its makeForPort takes the description from the port asked about
 * but the value from the original port behind it. Once the description is set, refresh() rebuilds
 * value, preview and size together, driven by a repeating timer that lives while the root patch
 * renders. One cached user default decides between short and extensive texts throughout.
 */
#include "editor/VXPortTooltip.h"

#include <atomic>
#include <cmath>

#include "editor/VXPortPreview.h"
#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "graph/VXLocalization.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "image/VXImageProvider.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/common/VXOpenGLPort_Image.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXContext.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"
#include "views/VXPortParameterEditors.h"

KS_DEFINE_CLASS(VXPortTooltipView, GFTooltipView, nullptr)

namespace {
// -1 unread, else 0 or 1.
std::atomic<int> gExtensive{-1};

// Falls back to the key itself when the lookup answers an empty text, so a label without a
// translation still shows something readable.
std::string ui(const std::string& key) {
    std::string text = VXLocalizedStringUI(key);
    return text.empty() ? key : text;
}

// Keeps a missing text apart from an empty one: the formatter receives a null value rather than
// "".
KsValue textOrNull(const std::string* s) { return s ? KsValue(*s) : KsValue(); }

// The first `count` characters of a UTF-8 text (whole characters), and whether anything was cut.
std::string firstCharacters(const std::string& text, size_t count, bool* cut) {
    // Steps by the length the lead byte announces: 0xC3 of a two-byte letter is below 0xE0 and
    // moves 2 bytes, so a limit of 100 counts characters and may span up to 400 bytes.
    size_t i = 0, characters = 0;
    while (i < text.size() && characters < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++characters;
    }
    // A text that ends inside a character steps past its end; substr and the cut test need the
    // offset brought back.
    if (i > text.size()) i = text.size();
    *cut = i < text.size();
    return text.substr(0, i);
}

// Output ports of a patch with an active count of zero show no image or mesh and get no preview.
// Input ports, and ports whose node is not a VXPatch, don't fall under this.
bool isOutputOfInactivePatch(const VXPort* port) {
    auto* patch = ksCast<VXPatch>(port->node());
    return port->isOutput() && patch && patch->_activeCount() == 0;
}

// Whether the port's value is used by rendering on the graphics card.
// An image render-state port's texture, when it holds one, as a line of its own.
std::string textureLine(const VXPort* port) {
    // Other port kinds fail the cast and a port without a cached texture has none to describe;
    // both give an empty line, so the caller can append the result unconditionally. The text
    // carries its own leading newline for the same reason.
    const auto* state = ksCast<VXOpenGLPort_Image>(port);
    VXImageTextureBuffer* t = state && state->textureCache() ? state->textureCache()->_texture() : nullptr;
    if (!t) return {};
    // Targets without a known name print as hexadecimal with at least four digits.
    const char* target = StringFromTextureTarget(t->target());
    return KsFormat("\n%@: %@ - %@ (%i) @ %ix%i pixels", ui("PortTooltip_TextureBacking"),
                    t->pixelFormat() ? KsValue(t->pixelFormat()->name()) : KsValue(),
                    target ? std::string(target) : KsFormat("0x%04X", uint64_t(t->target())), int64_t(t->name()),
                    int64_t(t->pixelsWide()), int64_t(t->pixelsHigh()));
}

std::string backingText(const VXPort* port) {
    return ui(port->_flags() & kVXPortFlagRenderingUse ? "PortTooltip_True" : "PortTooltip_False");
}

// Names the chosen index by its menu entry. Separators ("-") take no index: in the menu "A", "-",
// "B" index 1 is "B". An index without an entry prints as the bare number.
std::string indexText(const VXIndexPort* port, const std::string& label) {
    const std::vector<std::string> menu = VXMenuItemsForPort(port);
    const uint64_t index = port->indexValue();
    uint64_t visible = 0;
    for (const std::string& entry : menu) {
        // Entries beyond the port's highest index can't be chosen, so the search ends there.
        if (visible > port->maxIndexValue()) break;
        if (entry == "-") continue;
        if (visible == index) return KsFormat("%@: \"%@\" (%i)", label, entry, static_cast<int64_t>(index));
        ++visible;
    }
    return KsFormat("%@: (%i)", label, static_cast<int64_t>(index));
}
}  // namespace

// Reads the user default on the first call and answers from the cache afterwards, so a later
// change of the default goes unnoticed until the cache is reset. Threads racing on the first call
// each read the default and store what they found; no other data hangs on the flag, hence the
// relaxed order.
bool VXDisplayExtensiveTooltips() {
    int state = gExtensive.load(std::memory_order_relaxed);
    if (state < 0) {
        state = KsUserDefaults::standard().boolForKey("VXShowExtensiveTooltips", false) ? 1 : 0;
        gExtensive.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

// An empty optional puts the cache back to unread, so the next query goes to the user defaults
// again.
void VXSetDisplayExtensiveTooltipsForTesting(std::optional<bool> on) { gExtensive = on ? (*on ? 1 : 0) : -1; }

// ---- patch tooltips ----

std::string VXWrapTooltipDescription(const std::string& description) {
    // Counted in bytes, not characters. It is the column from which a break is looked for, not a
    // maximum: lines run on to the end of the word that crosses it.
    constexpr size_t kColumns = 75;
    std::string d;
    if (description.size() <= kColumns) {
        d = description;
    } else {
        size_t start = 0;
        bool firstLine = true;
        // Wraps each line of the description by itself, so existing line breaks stay. The bound is
        // inclusive because a text ending in a newline still has an empty last line to emit.
        while (start <= description.size()) {
            size_t end = description.find('\n', start);
            if (end == std::string::npos) end = description.size();
            if (!firstLine) d += '\n';
            firstLine = false;
            std::string_view line(description.data() + start, end - start);
            while (line.size() > kColumns) {
                // Searches forward for white space, so words are never split. In an 80-byte line
                // whose first space from column 75 on is at 78, the first 78 bytes go out and the
                // last one moves to the next line.
                size_t cut = kColumns;
                while (cut < line.size() && !std::isspace(static_cast<unsigned char>(line[cut]))) ++cut;
                d.append(line.substr(0, cut));
                // No white space was left, so the whole remainder has been appended already;
                // emptying the line keeps the append after the loop from adding it twice.
                if (cut >= line.size()) {
                    line = {};
                    break;
                }
                d += '\n';
                // Drops the white space too, as the newline just added takes its place.
                line.remove_prefix(cut + 1);
            }
            d.append(line);
            if (end == description.size()) break;
            start = end + 1;
        }
    }
    // Second pass, also run on short texts: each pair of newlines becomes one, so a blank line
    // between paragraphs disappears. Three in a row leave two, since the pairs are taken from the
    // left.
    std::string out;
    out.reserve(d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        if (d[i] == '\n' && i + 1 < d.size() && d[i + 1] == '\n') {
            out += '\n';
            ++i;
            continue;
        }
        out += d[i];
    }
    return out;
}

// A null patch gives an empty text. The short form has name, category and description; the
// extensive one adds key, timebase, next execution time, active count and the object's address.
std::string VXPatchTooltipString(const VXPatch* patch) {
    if (!patch) return {};
    const std::optional<KsDictionary> attributes = patch->attributes();
    const KsArray* categories = attributes ? attributes->findArray("categories") : nullptr;
    // Just the first category is shown, and a null value stands in when there is none.
    KsValue category = categories && !categories->empty() ? (*categories)[0] : KsValue();
    const std::string* description = attributes ? attributes->findString("description") : nullptr;
    std::string d = description ? VXWrapTooltipDescription(*description) : std::string();
    // A patch without a description is identified by its class name and identifier instead, so
    // this part is not blank.
    if (d.empty())
        d = KsFormat("\"%@ (%@)\"", patch->className(),
                     patch->identifier() ? KsValue(*patch->identifier()) : KsValue());
    // Added after wrapping, so this text keeps its own line lengths, and it follows the fallback
    // as well as a real description.
    if (std::optional<KsValue> extended = patch->_getUserInfo(".extendedDescription")) d += extended->description();
    const KsValue name = textOrNull(attributes ? attributes->findString("name") : nullptr);
    if (!VXDisplayExtensiveTooltips())
        return KsFormat("%@: %@\n%@: %@\n\n%@:\n%@", ui("PatchTooltip_Name"), name, ui("PatchTooltip_Category"),
                        category, ui("PatchTooltip_Description"), d);
    KsValue timebase;
    switch (patch->timebase()) {
        case -1: timebase = KsValue(ui("PatchTimebase_Idle")); break;
        case 0: timebase = KsValue(ui("PatchTimebase_None")); break;
        case 1: timebase = KsValue(ui("PatchTimebase_Parent")); break;
        case 2: timebase = KsValue(ui("PatchTimebase_External")); break;
        case 3: timebase = KsValue(ui("PatchTimebase_Local")); break;
        default: break;
    }
    std::optional<std::string> key = patch->key();
    return KsFormat("%@: %@\n%@: %@\n%@: \"%@\"\n%@: %@\n%@: %f\n%@: %i\n\n%@:\n%@\n%p", ui("PatchTooltip_Name"), name,
                    ui("PatchTooltip_Category"), category, ui("PatchTooltip_Key"), textOrNull(key ? &*key : nullptr),
                    ui("PatchTooltip_Timebase"), timebase, ui("PatchTooltip_NextExecutionTime"),
                    patch->_nextExecutionTime(), ui("PatchTooltip_ActiveCount"),
                    static_cast<int64_t>(patch->_activeCount()), ui("PatchTooltip_Description"), d,
                    static_cast<const void*>(patch));
}

// ---- port descriptions ----

std::string VXPortTooltipDescription(const VXPort* q) {
    if (!q) return {};
    const bool extensive = VXDisplayExtensiveTooltips();
    const KsDictionary* info = q->_userInfo();
    const std::optional<KsDictionary> attributes = q->attributes();
    // The port's user info wins over its attributes. An entry that is present but empty wins too,
    // which leaves its line out of the tooltip instead of showing the attribute's text.
    auto entry = [&](const char* key) -> std::string {
        if (const std::string* s = info ? info->findString(key) : nullptr) return *s;
        if (const std::string* s = attributes ? attributes->findString(key) : nullptr) return *s;
        return {};
    };
    const std::string name = entry("name"), description = entry("description");
    // The base class is preferred when one is set. Its name doubles as the localization key for
    // the type, so an untranslated class shows by its plain name.
    KsClass* base = q->_baseClassIfSet();
    const std::string baseName = base ? base->name() : q->className();
    const std::string type = ui(baseName);
    std::string t;
    if (extensive && !name.empty()) t += KsFormat("%@: %@\n", ui("PortTooltip_Name"), name);
    // Published ports leave their description out, even when they have one.
    if (!(q->_flags() & GFPort::kPublishedPort) && !description.empty())
        t += KsFormat("%@: %@\n", ui("PortTooltip_Description"), description);
    if (!extensive) {
        t += KsFormat("%@: %@", ui("PortTooltip_Type"), type);
    } else {
        std::optional<std::string> key = q->key();
        t += KsFormat("%@: %@\n%@: \"%@\"", ui("PortTooltip_Type"), type, ui("PortTooltip_Key"),
                      textOrNull(key ? &*key : nullptr));
        t += KsFormat("\n%p", static_cast<const void*>(q));
    }
    // For a proxy port, adds the name GFNameForPort gives it and, in extensive mode, the key the
    // proxy is published under.
    if (const VXProxyPort* proxy = q->proxyPort()) {
        if (!t.empty()) t += "\n";
        t += KsFormat("%@: %@", ui("PortTooltip_OriginalName"), GFNameForPort(q));
        if (extensive) {
            if (!t.empty()) t += "\n";
            std::optional<std::string> key = proxy->key();
            t += KsFormat("%@: \"%@\"", ui("PortTooltip_PublishedKey"), textOrNull(key ? &*key : nullptr));
        }
    }
    return t;
}

// ---- value texts ----

bool VXPrintStructure(const VXStructure* structure, std::string& out, const std::string& prefix, int64_t& maxLines) {
    // Appends one entry per member, each opened by `prefix`, and recurses with one more tab for
    // nested structures. `maxLines` is shared by reference across all levels, so deep members use
    // up the same budget as top ones. Answers false once something was left out; a null structure
    // prints nothing and counts as fitting.
    const size_t count = structure ? structure->count() : 0;
    bool fitted = true;
    for (size_t i = 0; i < count; ++i) {
        // Tested before a member is printed, so a structure that uses the budget exactly ends
        // without a marker. With 2 lines left, a first member holding three others takes one line
        // and its first child the other; the second child then prints the marker, and so does the
        // outer level at its next member.
        if (maxLines < 1) {
            out += prefix + " [...]";
            return false;
        }
        const KsValue key = structure->keyAtIndex(i);
        if (key.isString())
            out += KsFormat("%@%i: \"%@\" = ", prefix, static_cast<int64_t>(i), key);
        else
            out += KsFormat("%@%i: (%i) = ", prefix, static_cast<int64_t>(i), static_cast<int64_t>(i));
        --maxLines;
        const KsValue member = structure->memberAtIndex(i);
        KsObject* object = member.getIfObject();
        // Resetting this per member loses nothing: a nested call answers false only with the
        // budget used up, so a further member stops at the check above. The value matters after
        // the loop, when the nested structure was the last member.
        fitted = true;
        if (auto* nested = ksCast<VXStructure>(object)) {
            out += KsFormat("<%@>", ui("VXStructurePort"));
            if (nested->count() > 0) fitted = VXPrintStructure(nested, out, prefix + "\t", maxLines);
        } else if (object) {
            // Objects other than structures show just their kind, never their contents.
            out += KsFormat("<%@>", ui(ksCast<VXImage>(object) ? "VXImagePort" : "VXObjectPort"));
        } else {
            bool cut = false;
            std::string text = firstCharacters(member.description(), 100, &cut);
            out += cut ? text + " [...]" : text;
        }
    }
    if (!fitted) {
        out += prefix + " [...]";
        return false;
    }
    return true;
}

namespace {
// A port's own tooltipString() answers the editor's text once the editor is loaded.
const bool gPortTooltipsInstalled = [] {
    GFPort::setTooltipStringFunction([](const GFPort* port) {
        const auto* vx = ksCast<VXPort>(port);
        return vx ? VXPortTooltipString(vx) : std::string();
    });
    return true;
}();
}  // namespace

// Picks the text by the port's class, the first matching cast deciding. An empty answer means
// there is no value to show, and refresh() then reserves no room for one.
std::string VXPortTooltipString(const VXPort* port) {
    if (!port) return {};
    const std::string label = ui("PortTooltip_Value");
    // Four significant digits: 3.14159 reads 3.142 and 1234567 reads 1.235e+06.
    if (auto* n = ksCast<VXNumberPort>(port)) return KsFormat("%@: %.4g", label, n->doubleValue());
    if (auto* i = ksCast<VXIndexPort>(port)) return indexText(i, label);
    if (auto* b = ksCast<VXBooleanPort>(port))
        return KsFormat("%@: %@", label, ui(b->booleanValue() ? "PortEditing_True" : "PortEditing_False"));
    if (auto* s = ksCast<VXStringPort>(port)) {
        bool cut = false;
        std::string head = firstCharacters(s->stringValue(), 100, &cut);
        return cut ? KsFormat("%@: \"%@ %@\"", label, head, " [...]") : KsFormat("%@: \"%@\"", label, head);
    }
    if (auto* c = ksCast<VXColorPort>(port))
        return KsFormat("%@: %@=[%.02f,%.02f,%.02f,%.02f]", label, ui("PortTooltip_RGBA"), c->redComponent(),
                        c->greenComponent(), c->blueComponent(), c->alphaComponent());
    if (auto* image = ksCast<VXImagePort>(port)) {
        VXImage* value = image->imageValue();
        // No image, or an output of an inactive patch, gives no text at all rather than a label
        // without a value.
        if (!value || isOutputOfInactivePatch(port)) return {};
        if (VXDisplayExtensiveTooltips()) {
            // An image may lack a provider, and a provider a colour space or native format; each
            // missing piece goes to the formatter as a null value.
            VXImageProvider* provider = value->provider();
            DyColorSpace* space = provider ? provider->colorSpace() : nullptr;
            VXPixelFormat* format = provider ? provider->nativePixelFormat() : nullptr;
            std::optional<KsValue> off = value->metadataForKey("disableColorMatching");
            const std::string text =
                KsFormat("%@: %@ (\"%@\")\n%@: %@ pixels\n%@: %@%@\n%@: %@", ui("PortTooltip_Provider"),
                         provider ? KsValue(provider->className()) : KsValue(),
                         provider ? KsValue(provider->sourceRepresentationType()) : KsValue(), ui("PortTooltip_Bounds"),
                         value->isInfinite() ? std::string("{}") : KsStringFromRect(value->bounds()),
                         ui("PortTooltip_ColorSpace"), space ? KsValue(space->description()) : KsValue(),
                         off && off->boolValue() ? ui("PortTooltip_Uncorrected") : std::string(),
                         ui("PortTooltip_PixelFormat"), format ? KsValue(format->name()) : KsValue());
            const std::string backed = KsFormat("%@\n%@: %@", text, ui("PortTooltip_OpenGLBacking"), backingText(port));
            return KsFormat("%@%@", backed, textureLine(port));
        }
        // An infinite image has no meaningful size to print, so a localized phrase replaces its
        // bounds.
        if (value->isInfinite())
            return KsFormat("%@: %@", ui("PortTooltip_Bounds"), ui("PortTooltip_UndefinedDimensions"));
        return KsFormat("%@: %@ pixels", ui("PortTooltip_Bounds"), KsStringFromRect(value->bounds()));
    }
    if (auto* meshPort = ksCast<VXMeshPort>(port)) {
        VXMesh* mesh = meshPort->meshValue();
        if (!mesh || isOutputOfInactivePatch(port)) return {};
        std::string box = ui("PortTooltip_UndefinedBoundingBox");
        if (std::optional<VXMeshBoundingBox> b = mesh->boundingBox())
            box = KsFormat("Min = (%f, %f, %f), Max = (%f, %f, %f)", b->min[0], b->min[1], b->min[2], b->max[0],
                           b->max[1], b->max[2]);
        // A mesh need not have every component; one that is absent or not a stream reads as
        // undefined instead of as a count of zero.
        auto stream = [&](int32_t component) -> std::string {
            auto* s = ksCast<VXStream>(mesh->component(static_cast<size_t>(component)).getIfObject());
            if (!s) return ui("PortTooltip_UndefinedComponent");
            return KsFormat("Count = %i, Component Count = %i ", static_cast<int64_t>(s->count()),
                            static_cast<int64_t>(s->elementSize()));
        };
        std::string text = KsFormat("%@: %@", ui("PortTooltip_BoundingBox"), box);
        text = KsFormat("%@\n%@: %@\n%@: %@\n%@: %@", text, ui("PortTooltip_Vertices"), stream(VXMeshComponentVertices),
                        ui("PortTooltip_Normals"), stream(VXMeshComponentNormals));
        text = KsFormat("%@\n%@: %@\n%@: %@", text, ui("PortTooltip_Colors"), stream(VXMeshComponentColors),
                        ui("PortTooltip_Indices"), stream(VXMeshComponentIndices));
        if (VXDisplayExtensiveTooltips()) {
            text = KsFormat("%@\n%@: %@", text, ui("PortTooltip_FlipCulling"),
                            ui(mesh->flipCulling() ? "PortTooltip_True" : "PortTooltip_False"));
            text = KsFormat("%@\n%@: %@", text, ui("PortTooltip_OpenGLBacking"), backingText(port));
        }
        return text;
    }
    if (auto* structurePort = ksCast<VXStructurePort>(port)) {
        VXStructure* structure = structurePort->structureValue();
        if (!structure) return {};
        std::string text = VXDisplayExtensiveTooltips()
                               ? KsFormat("%@: %@\n", ui("PortTooltip_OpenGLBacking"), backingText(port))
                               : std::string();
        // A volume image says its size, not its voxels.
        if (auto* stream = ksCast<VXStream>(structure))
            if (VXStreamProvider* provider = stream->provider();
                provider && provider->sourceRepresentationType() == std::optional<std::string>("VXImage3DMemObject"))
                return text + KsFormat("%@: {{0, 0, 0}, {%i, %i, %i}} pixels", ui("PortTooltip_Bounds"),
                                       static_cast<int64_t>(stream->pixelsWide()),
                                       static_cast<int64_t>(stream->pixelsHigh()),
                                       static_cast<int64_t>(stream->pixelsDeep()));
        text += KsFormat("%i %@", static_cast<int64_t>(structure->count()), ui("PortTooltip_Members"));
        if (structure->count() > 0) {
            text += ":";
            // The budget covers members of all nesting levels together, which bounds the tooltip's
            // height however large the structure is.
            int64_t budget = 160;
            VXPrintStructure(structure, text, "\n\t", budget);
        }
        return text;
    }
    if (auto* virtualPort = ksCast<VXVirtualPort>(port)) {
        const KsValue& raw = virtualPort->rawValue();
        std::string text = VXDisplayExtensiveTooltips()
                               ? KsFormat("%@: %@\n", ui("PortTooltip_OpenGLBacking"), backingText(port))
                               : std::string();
        // A null value adds nothing, so outside extensive mode the whole text is then empty.
        if (!raw.isNull()) text += KsFormat("%@: %@", ui("PortTooltip_Description"), raw.description());
        return text;
    }
    return {};
}

// Fits the preview into 128 by 128, keeping proportions, and adds a one-unit frame on every side.
// Smaller content is not enlarged: 100.7 by 50 gives 102 by 52.
DySize VXPreviewSize(double w, double h) {
    if (w <= 128 && h <= 128) return DySize{std::trunc(w + 2), std::trunc(h + 2)};
    const bool wide = w > h;
    const double longer = wide ? w : h, other = wide ? h : w;
    // 0.0078125 is 1/128, so this scales the longer side to 128. For 1920 by 1080 the divisor is
    // 15, the other side 72 and the result 130 by 74.
    const float scaled = static_cast<float>(other / (longer * 0.0078125));
    // Very thin content keeps at least one unit: 10000 by 10 scales to 0.128, rounds to 0 and is
    // raised to 1, giving 130 by 3.
    const double side = std::max(1.0, static_cast<double>(std::round(scaled)));
    return wide ? DySize{130, std::trunc(side + 2)} : DySize{std::trunc(side + 2), 130};
}

// Decides which ports have a preview at all; null means none. The size function below must know
// every kind that gets a view here, as it raises for the others.
Ref<KsView> VXPortTooltipExtensionView(VXPort* port) {
    if (ksCast<VXColorPort>(port)) return makeRef<VXPortView>(port);
    if (ksCast<VXImagePort>(port) || ksCast<VXMeshPort>(port)) return makeRef<VXPortGLView>(port);
    return nullptr;
}

// A zero size tells refresh() to hide the preview. Images and meshes need a GL view that holds a
// context, a value, and a patch that is active if the port is an output.
DySize VXPortTooltipExtensionViewSize(VXPort* port, KsView* extension) {
    if (!extension) return {};
    if (ksCast<VXColorPort>(port)) return DySize{34, 34};
    if (auto* imagePort = ksCast<VXImagePort>(port)) {
        auto* gl = dynamic_cast<VXPortGLView*>(extension);
        VXImage* image = imagePort->imageValue();
        if (!gl || !gl->zglContext() || !image || isOutputOfInactivePatch(port)) return {};
        // Infinite images have no proportions to keep, so they get the full square: 512 by 512
        // comes out as 130 by 130.
        if (image->isInfinite()) return VXPreviewSize(512, 512);
        return VXPreviewSize(image->bounds().size.width, image->bounds().size.height);
    }
    if (auto* meshPort = ksCast<VXMeshPort>(port)) {
        auto* gl = dynamic_cast<VXPortGLView*>(extension);
        VXMesh* mesh = meshPort->meshValue();
        if (!gl || !gl->zglContext() || !mesh || isOutputOfInactivePatch(port)) return {};
        // One mesh unit counts as 128, so a box 1 wide and 0.5 high gives 130 by 66; depth plays
        // no part. Without a box the full square is used.
        if (std::optional<VXMeshBoundingBox> box = mesh->boundingBox())
            return VXPreviewSize((box->max[0] - box->min[0]) * 128, (box->max[1] - box->min[1]) * 128);
        return VXPreviewSize(512, 512);
    }
    GFThrowException(port, "tooltipExtensionViewSize:", KsInternalInconsistencyException, "Function not implemented");
}

// ---- the port tooltip view ----

const TxTextAttributes& VXPortTooltipView::valueTextAttributes() {
    // Built once, on first use, from the base class's attributes; later calls share the same
    // object.
    static const TxTextAttributes attributes = [] {
        TxTextAttributes a = GFTooltipView::textAttributes();
        a.fontName = kTxBoldSystemFontName;
        a.fontSize = 10;
        return a;
    }();
    return attributes;
}

VXPortTooltipView::VXPortTooltipView(VXPort* port) : GFTooltipView(DyRect{}) {
    // Refuses a null port and one without a node, so the rest of the class uses port_ without
    // checking it.
    if (!port || !port->node()) GFThrowException(this, "initWithPort:", KsGenericException, "Port is not valid");
    port_ = Ref<VXPort>(port);
    extension_ = VXPortTooltipExtensionView(port);
    if (extension_) addSubview(extension_.get());
    // The start callback may run inside this call, when the root patch already renders, so the
    // timer can exist before the constructor returns.
    root_ = VXObserveRootRendering(
        this, port, [this] { _startRendering(); }, [this] { _stopRendering(); });
}

// The callbacks and the timer hold a bare pointer to this view, so both must be cut off before it
// goes away.
VXPortTooltipView::~VXPortTooltipView() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (timer_) timer_->invalidate();
}

// Hovering a published port describes that port but shows the value of the original behind it. A
// null port passes through the text function and raises in the constructor.
Ref<VXPortTooltipView> VXPortTooltipView::makeForPort(VXPort* port) {
    const std::string text = VXPortTooltipDescription(port);
    VXPort* original = port ? FindOriginalPort(port) : nullptr;
    Ref<VXPortTooltipView> view = makeRef<VXPortTooltipView>(original ? original : port);
    view->setDescription(text);
    return view;
}

void VXPortTooltipView::setDescription(const std::string& text) {
    setString(text);
    // Must be taken after setString and before refresh: it is the size of the description alone,
    // to which each refresh adds value and preview. Reading it later would count those parts
    // again.
    baseSize_ = frame().size;
    // Forced, because the port's timestamp may not have moved although the description has.
    refresh(true);
}

void VXPortTooltipView::_startRendering() {
    // A second start without a stop in between keeps the running timer instead of adding another.
    if (timer_) return;
    VXPortTooltipView* self = this;  // the view's teardown invalidates the timer
    timer_ = KsTimer::make(KsClock::absoluteTime() + kRefreshInterval, kRefreshInterval, true, [self](KsTimer*) {
        // Ticks without a visible window do no work and leave the stored timestamp alone, so the
        // first visible tick catches up on a value that changed meanwhile.
        if (self->window() && self->window()->isVisible()) self->refresh(false);
    });
    KsRunLoop::main().addTimer(timer_, KsRunLoopCommonModes);
}

void VXPortTooltipView::_stopRendering() {
    if (timer_) timer_->invalidate();
    // Cleared so that the next start makes a new timer. The last value stays on display.
    timer_ = nullptr;
}

void VXPortTooltipView::refresh(bool force) {
    // Read before the value and stored at the end, so a change arriving during the refresh still
    // differs at the next tick and is picked up then.
    const uint64_t t = port_->_timestamp();
    if (!force && t == timestamp_) return;
    // Sizes add up from the description downwards. A base of 120 by 40 and a value of 150 by 13
    // make 160 by 53; a preview of 130 by 74 then sits at (5, 53) and the total becomes 160 by
    // 132.
    DySize s = baseSize_;
    valueString_ = VXPortTooltipString(port_.get());
    if (!valueString_.empty()) {
        const DySize v = TxCurrentTextMeasurer().sizeOfString(valueString_, valueTextAttributes());
        s.width = std::max(s.width, v.width + 10);
        s.height += v.height;
    }
    if (extension_) {
        const DySize e = VXPortTooltipExtensionViewSize(port_.get(), extension_.get());
        if (e.width > 0 && e.height > 0) {
            if (extension_->frame().size != e) extension_->setFrame(DyRect{{5, s.height}, e});
            extension_->setHidden(false);
            s.width = std::max(s.width, e.width + 10);
            s.height += e.height + 5;
        } else if (auto* gl = dynamic_cast<VXPortGLView*>(extension_.get())) {
            // A GL preview has to let go of its drawable before it is hidden, which a plain
            // setHidden would skip.
            gl->setPreviewHidden(true);
        } else {
            extension_->setHidden(true);
        }
    }
    KsWindow* w = window();
    if (w && w->contentView() == this) {
        const DyRect f = w->frame();
        if (f.size != s) {
            // Window frames grow upwards from their origin, so the origin moves to hold the top
            // edge still: at y 100, going from height 50 to 80 gives y 70, and the top stays at
            // 150.
            w->setFrame(DyRect{{f.origin.x, f.origin.y + f.size.height - s.height}, s}, false);
            setFrameSize(s);
        }
    } else {
        setFrameSize(s);
    }
    setNeedsDisplay(true);
    timestamp_ = t;
}

void VXPortTooltipView::drawRect(DyRect dirty) {
    GFTooltipView::drawRect(dirty);
    DyContext* c = currentContext();
    if (!c || valueString_.empty()) return;
    // The value starts just under the description, overlapping the bottom 3 units of its box.
    double y = baseSize_.height - 3;
    size_t start = 0;
    while (start <= valueString_.size()) {
        size_t end = valueString_.find('\n', start);
        if (end == std::string::npos) end = valueString_.size();
        std::string_view line(valueString_.data() + start, end - start);
        TxDrawString(c, line, valueTextAttributes(), DyPoint{5, y});
        // Each line advances by its own measured height, and the text is split here because every
        // line is drawn with a separate call.
        y += TxCurrentTextMeasurer().sizeOfString(line, valueTextAttributes()).height;
        start = end + 1;
    }
}
