// The catalogue of CPU operations: every operation of the operations library that passes the
// listing rules becomes a filter "Fm" + its name in upper camel case, with an attribute dictionary
// mapped from its properties. Catalogue nodes render on the CPU over our own memory.
//
// The library's images are y-down, ours y-up. Each node has a top line (the top of its first
// input, 0 without one): rectangles map by y -> top - (y + h), positions by y -> top - y, offsets
// by y -> -y and relative coordinates by y -> 1 - y, so the library works at the origin its
// operations expect (some give NaN above it). Nobody outside this file sees the flip.
#include <gegl-paramspecs.h>
#include <gegl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Fm/FmCatalogue.h"
#include "platform/Fm/FmCataloguePrivate.h"
#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Fm/FmFilter.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsLog.h"

namespace {

// How one input of a catalogue filter reaches its operation.
struct Param {
    enum Kind { Number, Integer, Boolean, Enum, Angle, Pair, Color, String, Data } kind = Number;
    std::string key, property, propertyY;
    // How a pair's y crosses from our y-up plane to the library's y-down one: positions are
    // measured from the top, relative positions from 1, offsets change sign; sizes, ratios and
    // amounts have no direction and cross unchanged.
    enum Plane { Position, Relative, Offset, Unsigned } plane = Position;
    std::vector<int> members;
};

struct Operation {
    std::string operation;
    bool compositor = false;
    std::vector<std::string> pads;  // image pads, in the order of the inputs
    std::vector<std::string> imageKeys;
    std::vector<Param> params;
};

std::mutex gLock;
std::map<std::string, Operation>* gOperations = nullptr;
// Operations whose filter name one of ours has, by operation name: reachable only through
// FmCatalogueFilterWithOperation.
std::map<std::string, std::unique_ptr<FmFilterDescription>>* gShadowed = nullptr;
std::map<std::string, Operation>* gShadowedOperations = nullptr;
std::once_flag gInitOnce;
std::atomic<int> gSetUps{0};

void initialise() {
    std::call_once(gInitOnce, [] {
        ++gSetUps;
        if (const char* p = getenv("GEGL_PATH"))
            KsLogWrite(KsLogLevel::Debug, KsFormat("FmCatalogue: GEGL_PATH=%s", p));
        if (const char* p = getenv("BABL_PATH"))
            KsLogWrite(KsLogLevel::Debug, KsFormat("FmCatalogue: BABL_PATH=%s", p));
        gegl_init(nullptr, nullptr);
        // No OpenCL beside the stream manager's, no swap file (the swap is a folder path: no path
        // is no swap), a few threads.
        g_object_set(gegl_config(), "use-opencl", FALSE, "swap", static_cast<const char*>(nullptr), "threads", 4,
                     "tile-cache-size", guint64(256) << 20, nullptr);
    });
}

std::string upperCamel(const std::string& s) {
    std::string out;
    bool up = true;
    for (char c : s) {
        if (c == '-' || c == '_' || c == ':' || c == ' ') {
            up = true;
            continue;
        }
        out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

const std::set<std::string>& deniedNames() {
    static const std::set<std::string> names = {
        "gegl:load", "gegl:save", "gegl:magick-load", "gegl:ff-load", "gegl:ff-save", "gegl:v4l", "gegl:display",
        "gegl:sdl-display", "gegl:sdl2-display", "gegl:gegl", "gegl:layer", "gegl:introspect", "gegl:open-buffer",
        "gegl:buffer-source", "gegl:buffer-sink", "gegl:copy-buffer", "gegl:write-buffer", "gegl:exp-combine",
        "gegl:icc-load", "gegl:icc-save", "gegl:text",
        // Needs a deformation model object no filter input can give; its node crashes on teardown.
        "gegl:npd"};
    return names;
}

bool denied(const std::string& name) {
    auto ends = [&](const char* suffix) {
        size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return deniedNames().count(name) || ends("-load") || ends("-save");
}

const char* key(const char* op, const char* k) {
    const char* v = gegl_operation_get_key(op, k);
    return v ? v : "";
}

bool isNumeric(GParamSpec* p) {
    return G_IS_PARAM_SPEC_DOUBLE(p) || G_IS_PARAM_SPEC_FLOAT(p) || G_IS_PARAM_SPEC_INT(p) || G_IS_PARAM_SPEC_UINT(p);
}

void numericRange(GParamSpec* p, double* def, double* min, double* max, double* smin, double* smax) {
    if (G_IS_PARAM_SPEC_DOUBLE(p)) {
        auto* d = G_PARAM_SPEC_DOUBLE(p);
        *def = d->default_value, *min = d->minimum, *max = d->maximum, *smin = d->minimum, *smax = d->maximum;
        if (GEGL_IS_PARAM_SPEC_DOUBLE(p))
            *smin = GEGL_PARAM_SPEC_DOUBLE(p)->ui_minimum, *smax = GEGL_PARAM_SPEC_DOUBLE(p)->ui_maximum;
    } else if (G_IS_PARAM_SPEC_FLOAT(p)) {
        auto* d = G_PARAM_SPEC_FLOAT(p);
        *def = d->default_value, *min = d->minimum, *max = d->maximum, *smin = d->minimum, *smax = d->maximum;
    } else if (G_IS_PARAM_SPEC_INT(p)) {
        auto* d = G_PARAM_SPEC_INT(p);
        *def = d->default_value, *min = d->minimum, *max = d->maximum, *smin = d->minimum, *smax = d->maximum;
        if (GEGL_IS_PARAM_SPEC_INT(p))
            *smin = GEGL_PARAM_SPEC_INT(p)->ui_minimum, *smax = GEGL_PARAM_SPEC_INT(p)->ui_maximum;
    } else if (G_IS_PARAM_SPEC_UINT(p)) {
        auto* d = G_PARAM_SPEC_UINT(p);
        *def = d->default_value, *min = d->minimum, *max = d->maximum, *smin = d->minimum, *smax = d->maximum;
    }
}

// The rectangle in the library's y-down plane.
GeglRectangle flipRect(int x, int y, int w, int h, int top) { return GeglRectangle{x, top - (y + h), w, h}; }

// The key of the top line among a node's properties; no property name starts with a dot.
const char* const kTopKey = ".top";

Ref<FmImage> buildOutput(const FmFilter& f, const Operation& op);

// The input pads of operation `name`, when it loads as itself and has an output; nothing else is
// listed (an operation whose module does not load stands in as a pass-through).
std::optional<std::vector<std::string>> listedPads(const char* name) {
    GeglNode* graph = gegl_node_new();
    GeglNode* node = gegl_node_new_child(graph, "operation", name, nullptr);
    const char* made = node ? gegl_node_get_operation(node) : nullptr;
    bool hasOutput = made && std::string(name) == made && gegl_node_has_pad(node, "output");
    std::vector<std::string> pads;
    if (node)
        if (gchar** in = gegl_node_list_input_pads(node)) {
            for (gchar** p = in; *p; ++p) pads.push_back(*p);
            g_strfreev(in);
        }
    g_object_unref(graph);
    if (!hasOutput) return std::nullopt;
    return pads;
}

// The categories of the filter of an operation in the library's categories `words`: composite
// operations, generators (render operations, gradients among them, and operations without
// inputs), and each word as a category of its own; sorted, each once.
std::vector<std::string> filterCategories(const std::vector<std::string>& words, bool compositor, bool noInputs) {
    std::vector<std::string> cats;
    bool isRender = !words.empty() && words[0].rfind("render", 0) == 0;
    if (compositor) cats.push_back(kFmCategoryCompositeOperation);
    if (std::find(words.begin(), words.end(), "gradient") != words.end() && isRender) {
        cats.push_back(kFmCategoryGradient);
        cats.push_back(kFmCategoryGenerator);
    } else if (isRender || noInputs) {
        cats.push_back(kFmCategoryGenerator);
    }
    for (const std::string& w : words) cats.push_back("FmCategory" + upperCamel(w));
    std::sort(cats.begin(), cats.end());
    cats.erase(std::unique(cats.begin(), cats.end()), cats.end());
    return cats;
}

// The key of the image input of a pad: a compositor lays its aux pad over its input pad.
std::string imageKeyOfPad(const std::string& pad, bool compositor) {
    if (compositor && pad == "aux") return "inputImage";
    if (compositor && pad == "input") return "inputBackgroundImage";
    if (pad == "input") return "inputImage";
    if (pad == "aux") return "inputAuxImage";
    if (pad == "aux2") return "inputAux2Image";
    return "input" + upperCamel(pad) + "Image";
}

// A numeric property of the x axis followed by one of the y axis (`next`) becomes one vector
// input, a position or an offset; false when `p` and `next` are no such pair.
bool describePair(GParamSpec* p, GParamSpec* next, const std::string& prop, const std::string& display,
                  const std::string& desc, std::set<std::string>& seen, Operation& op, FmFilterDescription& d,
                  KsDictionary::Map& m) {
    const char* unit = gegl_param_spec_get_property_key(p, "unit");
    const char* axis = gegl_param_spec_get_property_key(p, "axis");
    if (!isNumeric(p) || !axis || std::string(axis) != "x" || !next || !isNumeric(next)) return false;
    const char* axis2 = gegl_param_spec_get_property_key(next, "axis");
    if (!axis2 || std::string(axis2) != "y") return false;
    std::string stem = prop;
    if (stem.size() >= 2 && stem.compare(stem.size() - 2, 2, "-x") == 0)
        stem.resize(stem.size() - 2);
    else if (stem == "x")
        stem.clear();
    const std::string unitName = unit ? unit : "";
    bool isOffset = unitName == "pixel-distance";
    Param param;
    param.property = prop;
    param.kind = Param::Pair;
    param.propertyY = g_param_spec_get_name(next);
    seen.insert(param.propertyY);
    param.key = "input" + (stem.empty() ? std::string(isOffset ? "Offset" : "Position") : upperCamel(stem));
    double dx = 0, dy = 0, lo, hi, slo, shi;
    numericRange(p, &dx, &lo, &hi, &slo, &shi);
    numericRange(next, &dy, &lo, &hi, &slo, &shi);
    // A distance that cannot be negative is a size or an amount, not a displacement.
    if (unitName == "pixel-coordinate")
        param.plane = Param::Position;
    else if (unitName == "relative-coordinate")
        param.plane = Param::Relative;
    else if (isOffset && lo < 0)
        param.plane = Param::Offset;
    else
        param.plane = Param::Unsigned;
    const double shownY = param.plane == Param::Relative              ? 1 - dy
                          : param.plane == Param::Unsigned || dy == 0 ? dy
                                                                      : -dy;
    d.keys.push_back(param.key);
    m[param.key] = detail::FmInputAttributes("FmVector", isOffset ? kFmAttributeTypeOffset : kFmAttributeTypePosition,
                                             KsValue(FmVector::make(dx, shownY)), {}, {}, {}, {}, display, desc);
    op.params.push_back(param);
    return true;
}

// Any other property: an input of the kind of its value (data for the kinds no input takes).
void describeProperty(GParamSpec* p, const std::string& prop, const std::string& display, const std::string& desc,
                      Operation& op, FmFilterDescription& d, KsDictionary::Map& m) {
    const char* unit = gegl_param_spec_get_property_key(p, "unit");
    Param param;
    param.property = prop;
    param.key = "input" + upperCamel(prop);
    if (G_IS_PARAM_SPEC_BOOLEAN(p)) {
        param.kind = Param::Boolean;
        m[param.key] =
            detail::FmInputAttributes("KsNumber", kFmAttributeTypeBoolean, bool(G_PARAM_SPEC_BOOLEAN(p)->default_value),
                                      false, true, {}, {}, display, desc);
    } else if (isNumeric(p)) {
        double def = 0, lo = 0, hi = 0, slo = 0, shi = 0;
        numericRange(p, &def, &lo, &hi, &slo, &shi);
        bool degrees = unit && std::string(unit) == "degree";
        bool distance = unit && std::string(unit) == "pixel-distance";
        param.kind = degrees                                               ? Param::Angle
                     : (G_IS_PARAM_SPEC_INT(p) || G_IS_PARAM_SPEC_UINT(p)) ? Param::Integer
                                                                           : Param::Number;
        double k = degrees ? M_PI / 180.0 : 1.0;
        m[param.key] = detail::FmInputAttributes("KsNumber",
                                                 degrees    ? kFmAttributeTypeAngle
                                                 : distance ? kFmAttributeTypeDistance
                                                            : kFmAttributeTypeScalar,
                                                 def * k, lo * k, hi * k, slo * k, shi * k, display, desc);
    } else if (G_IS_PARAM_SPEC_ENUM(p)) {
        param.kind = Param::Enum;
        GEnumClass* e = G_PARAM_SPEC_ENUM(p)->enum_class;
        std::string nicks;
        for (guint v = 0; v < e->n_values; ++v) {
            param.members.push_back(e->values[v].value);
            nicks += (v ? ", " : "") + std::to_string(e->values[v].value) + " " + e->values[v].value_nick;
        }
        m[param.key] = detail::FmInputAttributes("KsNumber", kFmAttributeTypeScalar,
                                                 G_PARAM_SPEC_ENUM(p)->default_value, e->minimum, e->maximum, {}, {},
                                                 display, desc + (desc.empty() ? "" : " ") + "(" + nicks + ")");
    } else if (G_PARAM_SPEC_VALUE_TYPE(p) == GEGL_TYPE_COLOR) {
        param.kind = Param::Color;
        double rgba[4] = {0, 0, 0, 0};
        if (GeglColor* c = gegl_param_spec_color_get_default(p))
            gegl_color_get_rgba(c, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
        m[param.key] =
            detail::FmInputAttributes("FmColor", nullptr, KsValue(FmColor::make(rgba[0], rgba[1], rgba[2], rgba[3])),
                                      {}, {}, {}, {}, display, desc);
    } else if (G_IS_PARAM_SPEC_STRING(p)) {
        param.kind = Param::String;
        const char* def = G_PARAM_SPEC_STRING(p)->default_value;
        m[param.key] =
            detail::FmInputAttributes("KsString", nullptr, std::string(def ? def : ""), {}, {}, {}, {}, display, desc);
    } else {
        // Formats, curves, paths, audio, buffers, objects and pointers are not passed on.
        param.kind = Param::Data;
        m[param.key] = detail::FmInputAttributes("KsData", nullptr, {}, {}, {}, {}, {}, display, desc);
    }
    d.keys.push_back(param.key);
    op.params.push_back(param);
}

void describe(const char* name, std::map<std::string, Operation>& table, std::vector<FmFilterDescription>& out) {
    std::string opName = name;
    if (denied(opName)) return;
    std::optional<std::vector<std::string>> pads = listedPads(name);
    if (!pads) return;
    static const std::set<std::string> hidden = {"hidden", "meta",  "programming", "input", "output",
                                                 "core",   "debug", "display",     "video"};
    std::vector<std::string> words = split(key(name, "categories"), ':');
    for (const std::string& w : words)
        if (hidden.count(w)) return;
    guint n = 0;
    GParamSpec** props = gegl_operation_list_properties(name, &n);
    for (guint i = 0; i < n; ++i)
        if (GEGL_IS_PARAM_SPEC_FILE_PATH(props[i]) || GEGL_IS_PARAM_SPEC_URI(props[i])) {
            g_free(props);
            return;
        }

    Operation op;
    op.operation = opName;
    op.compositor = !words.empty() && words[0].rfind("compositors", 0) == 0;
    FmFilterDescription d;
    std::string bare = opName.rfind("gegl:", 0) == 0 ? opName.substr(5) : opName;
    d.name = "Fm" + upperCamel(bare);
    KsDictionary::Map m;
    m[kFmAttributeFilterName] = d.name;
    m[kFmAttributeFilterDisplayName] = std::string(key(name, "title")).empty() ? bare : key(name, "title");
    KsArray catArray;
    for (const std::string& c : filterCategories(words, op.compositor, pads->empty())) catArray.push_back(c);
    m[kFmAttributeFilterCategories] = catArray;
    m[kFmAttributeDescription] = std::string(key(name, "description"));

    for (const std::string& pad : *pads) {
        std::string k = imageKeyOfPad(pad, op.compositor);
        op.pads.push_back(pad);
        op.imageKeys.push_back(k);
        d.keys.push_back(k);
        m[k] = detail::FmInputAttributes("FmImage", nullptr, {}, {}, {}, {}, {}, pad, {});
    }
    std::set<std::string> seen;
    for (guint i = 0; i < n; ++i) {
        GParamSpec* p = props[i];
        if (!(p->flags & G_PARAM_WRITABLE) || (p->flags & G_PARAM_CONSTRUCT_ONLY)) continue;
        std::string prop = g_param_spec_get_name(p);
        // A property the class and its parent both list counts once.
        if (!seen.insert(prop).second) continue;
        const char* nick = g_param_spec_get_nick(p);
        const char* blurb = g_param_spec_get_blurb(p);
        std::string display = nick ? nick : prop, desc = blurb ? blurb : "";
        if (describePair(p, i + 1 < n ? props[i + 1] : nullptr, prop, display, desc, seen, op, d, m)) {
            ++i;
            continue;
        }
        describeProperty(p, prop, display, desc, op, d, m);
    }
    g_free(props);
    d.attributes = KsDictionary(std::move(m));
    std::string filterName = d.name;
    table[filterName] = op;
    d.output = [filterName](const FmFilter& f) -> Ref<FmImage> {
        std::lock_guard<std::mutex> guard(gLock);
        auto it = gOperations->find(filterName);
        return it == gOperations->end() ? nullptr : buildOutput(f, it->second);
    };
    d.fromCatalogue = true;
    out.push_back(std::move(d));
}

void setProperty(GeglNode* node, const std::string& name, const KsValue& v) {
    GParamSpec* p = gegl_node_find_property(node, name.c_str());
    if (!p) return;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(p));
    GType t = G_PARAM_SPEC_VALUE_TYPE(p);
    if (t == G_TYPE_DOUBLE)
        g_value_set_double(&value, v.doubleValue());
    else if (t == G_TYPE_FLOAT)
        g_value_set_float(&value, v.floatValue());
    else if (t == G_TYPE_INT)
        g_value_set_int(&value, int(std::lround(v.doubleValue())));
    else if (t == G_TYPE_UINT)
        g_value_set_uint(&value, unsigned(std::max(0L, std::lround(v.doubleValue()))));
    else if (t == G_TYPE_BOOLEAN)
        g_value_set_boolean(&value, v.boolValue());
    else if (G_TYPE_IS_ENUM(t))
        g_value_set_enum(&value, int(v.integerValue()));
    else if (t == GEGL_TYPE_COLOR) {
        const KsArray* a = v.getIfArray();
        GeglColor* c = gegl_color_new(nullptr);
        if (a && a->size() == 4)
            gegl_color_set_rgba(c, (*a)[0].doubleValue(), (*a)[1].doubleValue(), (*a)[2].doubleValue(),
                                (*a)[3].doubleValue());
        g_value_take_object(&value, c);
    } else if (t == G_TYPE_STRING)
        g_value_set_string(&value, v.stringValue().c_str());
    else {
        g_value_unset(&value);
        return;
    }
    gegl_node_set_property(node, name.c_str(), &value);
    g_value_unset(&value);
}

// The properties of the operation for the filter's values, in the library's units and plane.
KsDictionary properties(const FmFilter& f, const Operation& op, int top) {
    KsDictionary::Map m;
    m[kTopKey] = top;
    for (const Param& p : op.params) {
        const KsValue* v = f.value(p.key);
        if (!v) continue;
        switch (p.kind) {
            case Param::Number:
            case Param::Integer:
            case Param::Boolean: m[p.property] = v->doubleValue(); break;
            case Param::Angle: m[p.property] = v->doubleValue() * 180.0 / M_PI; break;
            case Param::Enum: {
                // A value that is not a member becomes the nearest member.
                double want = v->doubleValue();
                int best = p.members.empty() ? 0 : p.members[0];
                for (int mbr : p.members)
                    if (std::fabs(mbr - want) < std::fabs(best - want)) best = mbr;
                m[p.property] = best;
                break;
            }
            case Param::Pair: {
                const FmVector* vec = v->getIfObject<FmVector>();
                if (!vec) break;
                m[p.property] = vec->X();
                switch (p.plane) {
                    case Param::Position: m[p.propertyY] = top - vec->Y(); break;
                    case Param::Relative: m[p.propertyY] = 1 - vec->Y(); break;
                    case Param::Offset: m[p.propertyY] = -vec->Y(); break;
                    case Param::Unsigned: m[p.propertyY] = vec->Y(); break;
                }
                break;
            }
            case Param::Color: {
                const FmColor* c = v->getIfObject<FmColor>();
                if (!c) break;
                float lin[4];
                FmLinearColor(c, lin);
                m[p.property] = KsArray{double(lin[0]), double(lin[1]), double(lin[2]), double(lin[3])};
                break;
            }
            case Param::String:
                if (v->isString()) m[p.property] = *v;
                break;
            case Param::Data: break;
        }
    }
    return KsDictionary(std::move(m));
}

struct Graph {
    GeglNode* root = nullptr;
    GeglNode* op = nullptr;
    std::vector<GeglNode*> sources;  // per input: its buffer source, or null for an empty input
    std::vector<GeglBuffer*> buffers;
    Graph() = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph() {
        if (root) g_object_unref(root);
        for (GeglBuffer* b : buffers) g_object_unref(b);
    }
};

// The operation over buffer sources for the inputs that have pixels; the sources get their
// buffers from attach().
void build(Graph& g, const std::string& operation, const KsDictionary& props, const std::vector<std::string>& pads,
           const std::vector<detail::FmFloatTile>& inputs) {
    g.root = gegl_node_new();
    g.op = gegl_node_new_child(g.root, "operation", operation.c_str(), nullptr);
    for (const auto& [k, v] : props)
        if (k != kTopKey) setProperty(g.op, k, v);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const detail::FmFloatTile& t = inputs[i];
        if (i >= pads.size() || t.w <= 0 || t.h <= 0) {
            g.sources.push_back(nullptr);
            continue;
        }
        GeglNode* src = gegl_node_new_child(g.root, "operation", "gegl:buffer-source", nullptr);
        gegl_node_connect_to(src, "output", g.op, pads[i].c_str());
        g.sources.push_back(src);
    }
}

// Gives each source a buffer over its input's pixels (our rectangles, flipped into the library's
// plane): borrowed rows are read in place, bottom-first pixels through a flipped copy in `rows`,
// and inputs without pixels are transparent.
void attach(Graph& g, const std::vector<detail::FmFloatTile>& inputs, int top, std::vector<std::vector<float>>& rows) {
    const Babl* format = babl_format("RaGaBaA float");
    for (size_t i = 0; i < inputs.size() && i < g.sources.size(); ++i) {
        if (!g.sources[i]) continue;
        const detail::FmFloatTile& t = inputs[i];
        GeglRectangle r = flipRect(t.x, t.y, t.w, t.h, top);
        GeglBuffer* b = nullptr;
        if (t.rows) {
            b = gegl_buffer_linear_new_from_data(t.rows, format, &r, gint(t.rowFloats * sizeof(float)), nullptr,
                                                 nullptr);
        } else if (t.pixels.empty()) {
            b = gegl_buffer_new(&r, format);
        } else {
            std::vector<float> flipped(t.pixels.size());
            size_t stride = size_t(t.w) * 4;
            for (int j = 0; j < t.h; ++j)
                std::memcpy(flipped.data() + size_t(t.h - 1 - j) * stride, t.pixels.data() + size_t(j) * stride,
                            stride * sizeof(float));
            rows.push_back(std::move(flipped));
            b = gegl_buffer_linear_new_from_data(rows.back().data(), format, &r, gint(stride * sizeof(float)), nullptr,
                                                 nullptr);
        }
        g.buffers.push_back(b);
        gegl_node_set(g.sources[i], "buffer", b, nullptr);
    }
}

// Takes the buffers off the sources again, so that a kept graph holds no memory of its callers.
void detach(Graph& g) {
    for (GeglNode* src : g.sources)
        if (src) gegl_node_set(src, "buffer", nullptr, nullptr);
    for (GeglBuffer* b : g.buffers) g_object_unref(b);
    g.buffers.clear();
}

// Graphs kept for reuse on each thread (a graph is used by one thread at a time), by the digest of
// what they were built from: the operation, its properties and pads, and the rectangles of its
// inputs. The least recently used goes first.
class GraphCache {
public:
    static constexpr size_t kLimit = 8;
    Graph& graphFor(const std::string& digest, const std::string& operation, const KsDictionary& props,
                    const std::vector<std::string>& pads, const std::vector<detail::FmFloatTile>& inputs) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == digest) {
                entries_.splice(entries_.begin(), entries_, it);
                ++hits_;
                return *entries_.front().second;
            }
        auto graph = std::make_unique<Graph>();
        build(*graph, operation, props, pads, inputs);
        entries_.emplace_front(digest, std::move(graph));
        if (entries_.size() > kLimit) entries_.pop_back();
        ++builds_;
        return *entries_.front().second;
    }
    uint64_t builds() const { return builds_; }
    uint64_t hits() const { return hits_; }

private:
    std::list<std::pair<std::string, std::unique_ptr<Graph>>> entries_;
    uint64_t builds_ = 0, hits_ = 0;
};

GraphCache& threadGraphs() {
    thread_local GraphCache cache;
    return cache;
}

std::string graphDigest(const std::string& operation, const KsDictionary& props, const std::vector<std::string>& pads,
                        const std::vector<detail::FmFloatTile>& inputs) {
    std::string k = operation + " " + KsValue(props).description();
    for (const std::string& p : pads) k += " " + p;
    for (const detail::FmFloatTile& t : inputs)
        k += (t.w > 0 && t.h > 0) ? KsFormat(" %d,%d,%d,%d", t.x, t.y, t.w, t.h) : std::string(" -");
    return k;
}

Ref<FmImage> buildOutput(const FmFilter& f, const Operation& op) {
    std::vector<Ref<FmImage>> inputs;
    std::vector<detail::FmFloatTile> shapes;
    bool infinite = false;
    for (const std::string& k : op.imageKeys) {
        FmImage* in = f.imageValue(k);
        if (!in) {
            // An absent auxiliary input is empty; the main input must be there.
            if (k == op.imageKeys.front()) return nullptr;
            in = FmImage::emptyImage().get();
        }
        inputs.push_back(Ref<FmImage>(in));
        detail::FmFloatTile t;
        if (in->isInfinite()) {
            infinite = true;
        } else if (!DyRectIsNull(in->extent()) && !DyRectIsEmpty(in->extent())) {
            DyRect e = FmIntegralRect(in->extent());
            t.x = int(e.origin.x), t.y = int(e.origin.y), t.w = int(e.size.width), t.h = int(e.size.height);
        }
        shapes.push_back(t);
    }
    int top = shapes.empty() || shapes[0].h == 0 ? 0 : shapes[0].y + shapes[0].h;
    KsDictionary props = properties(f, op, top);
    DyRect extent = DyRectInfinite();
    if (!infinite) {
        Graph g;
        std::vector<std::vector<float>> none;
        build(g, op.operation, props, op.pads, shapes);
        attach(g, shapes, top, none);
        GeglRectangle box = gegl_node_get_bounding_box(g.op);
        constexpr int kHuge = 1 << 28;
        if (box.width > 0 && box.height > 0 && box.width < kHuge && box.height < kHuge)
            extent = DyRectMake(box.x, top - (box.y + box.height), box.width, box.height);
        else if (box.width <= 0 || box.height <= 0)
            return FmImage::emptyImage();
    }
    return FmImage::makeWithOperation(op.operation, props, std::move(inputs), extent);
}

}  // namespace

namespace detail {

DyRect FmCatalogueInputRect(const FmImage* node, int index, const DyRect& rect) {
    const FmImage* in = node->inputs()[size_t(index)].get();
    // Operations may read anywhere in a finite input; unbounded inputs give a margin.
    if (!in->isInfinite()) return in->extent();
    return DyRectInset(rect, -64, -64);
}

bool FmCatalogueProcess(const FmImage* node, const std::vector<FmFloatTile>& inputs, FmFloatTile& out) {
    initialise();
    std::vector<std::string> pads;
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (gOperations)
            for (const auto& [name, op] : *gOperations)
                if (op.operation == node->operation()) pads = op.pads;
        if (gShadowedOperations && gShadowedOperations->count(node->operation()))
            pads = gShadowedOperations->at(node->operation()).pads;
    }
    if (out.w <= 0 || out.h <= 0) return false;
    const int top = int(node->properties().findInt(kTopKey).value_or(0));
    Graph& g = threadGraphs().graphFor(graphDigest(node->operation(), node->properties(), pads, inputs),
                                       node->operation(), node->properties(), pads, inputs);
    std::vector<std::vector<float>> rows;
    attach(g, inputs, top, rows);
    GeglRectangle r = flipRect(out.x, out.y, out.w, out.h, top);
    const Babl* format = babl_format("RaGaBaA float");
    if (out.rows) {
        gegl_node_blit(g.op, 1.0, &r, format, out.rows, gint(out.rowFloats * sizeof(float)), GEGL_BLIT_DEFAULT);
    } else {
        // Into bottom-first pixels, through the library's top-first rows.
        size_t stride = size_t(out.w) * 4;
        std::vector<float> topFirst(stride * size_t(out.h));
        gegl_node_blit(g.op, 1.0, &r, format, topFirst.data(), gint(stride * sizeof(float)), GEGL_BLIT_DEFAULT);
        out.pixels.resize(topFirst.size());
        for (int j = 0; j < out.h; ++j)
            std::memcpy(out.pixels.data() + size_t(j) * stride, topFirst.data() + size_t(out.h - 1 - j) * stride,
                        stride * sizeof(float));
    }
    detach(g);
    return true;
}

uint64_t FmCatalogueGraphsBuilt() { return threadGraphs().builds(); }
int FmCatalogueSetUps() { return gSetUps.load(); }
uint64_t FmCatalogueGraphsReused() { return threadGraphs().hits(); }

}  // namespace detail

namespace {
void loadCatalogue();
}

void FmCatalogueLoad() {
    // Once, and every caller waits until the filters are registered.
    static std::once_flag loaded;
    std::call_once(loaded, loadCatalogue);
}

namespace {

void loadCatalogue() {
    initialise();
    // Our own filters first, so that they keep their names.
    FmFilter::filterNamesInCategories({}, false);
    std::vector<FmFilterDescription> descriptions;
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (gOperations) return;
        auto* table = new std::map<std::string, Operation>;
        guint n = 0;
        gchar** names = gegl_list_operations(&n);
        std::vector<std::string> sorted;
        for (guint i = 0; i < n; ++i) sorted.push_back(names[i]);
        g_free(names);
        std::sort(sorted.begin(), sorted.end());
        // Probing is how unusable operations are found: a meta-operation whose inner operation does
        // not load stands in as a pass-through, and the library warns about each such part on
        // standard error. Those warnings are expected here and dropped while the list is made.
        auto quiet = [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {};
        const GLogLevelFlags levels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
        const guint geglHandler = g_log_set_handler("GEGL", levels, quiet, nullptr);
        const guint objectHandler = g_log_set_handler("GLib-GObject", levels, quiet, nullptr);
        for (const std::string& name : sorted) describe(name.c_str(), *table, descriptions);
        g_log_remove_handler("GLib-GObject", objectHandler);
        g_log_remove_handler("GEGL", geglHandler);
        gOperations = table;
    }
    // Registered outside the catalogue's lock: the registry calls in here under its own. A name
    // one of our filters has stays ours.
    std::vector<FmFilterDescription> lost;
    for (FmFilterDescription& d : descriptions) {
        FmFilterDescription copy = d;
        if (!FmFilter::registerFilter(std::move(d))) lost.push_back(std::move(copy));
    }
    std::lock_guard<std::mutex> guard(gLock);
    gShadowed = new std::map<std::string, std::unique_ptr<FmFilterDescription>>;
    gShadowedOperations = new std::map<std::string, Operation>;
    for (FmFilterDescription& d : lost) {
        Operation op = (*gOperations)[d.name];
        gOperations->erase(d.name);
        std::string opName = op.operation;
        d.output = [opName](const FmFilter& f) -> Ref<FmImage> {
            std::lock_guard<std::mutex> hold(gLock);
            return buildOutput(f, gShadowedOperations->at(opName));
        };
        (*gShadowedOperations)[opName] = op;
        (*gShadowed)[opName] = std::make_unique<FmFilterDescription>(std::move(d));
    }
}

}  // namespace

std::vector<std::string> FmCatalogueOperationNames() {
    FmCatalogueLoad();
    std::lock_guard<std::mutex> guard(gLock);
    std::vector<std::string> out;
    for (const auto& [name, op] : *gOperations) out.push_back(op.operation);
    return out;
}

bool FmCatalogueIsDenied(const std::string& operation) { return denied(operation); }

Ref<FmFilter> FmCatalogueFilterWithOperation(const std::string& operation) {
    FmCatalogueLoad();
    std::lock_guard<std::mutex> guard(gLock);
    auto shadowed = gShadowed->find(operation);
    if (shadowed != gShadowed->end()) return makeRef<FmFilter>(shadowed->second.get(), 1);
    for (const auto& [name, op] : *gOperations)
        if (op.operation == operation) return FmFilter::filterWithName(name);
    return nullptr;
}

std::string FmCatalogueOperationForFilter(const std::string& filterName) {
    FmCatalogueLoad();
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gOperations->find(filterName);
    return it == gOperations->end() ? std::string() : it->second.operation;
}

bool FmCatalogueUsesOpenCL() {
    initialise();
    gboolean on = TRUE;
    g_object_get(gegl_config(), "use-opencl", &on, nullptr);
    return on;
}
