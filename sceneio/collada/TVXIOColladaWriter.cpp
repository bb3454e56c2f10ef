/*
 * Turns a scene and its library into the text of a COLLADA document and can write that text to a
 * file. One context per document carries the XML writer, the identifiers by object, the sids by
 * address and the form chosen for animated transforms. Animations are resolved and written first,
 * because a channel's target creates the sid and fixes the transform form that later elements look
 * up. Controllers come before the visual scene, since the joint names they list are sids that the
 * nodes then carry. Failures of the XML calls are remembered and checked at the end, and an empty
 * text means failure.
 */
#include "sceneio/collada/TVXIOColladaWriter.h"

#include <libxml/xmlwriter.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXSkin.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXRuntime.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOLog.h"

namespace {

constexpr const char* kNamespace = "http://www.collada.org/2005/11/COLLADASchema";
constexpr const char* kProfile = "Kemova";
constexpr double kDegreesPerRadian = 180.0 / M_PI;

// Source kinds: the role of the source being written.
enum SourceKind : int {
    kKindNone = 0,
    kKindTimes = 1,
    kKindOutput = 2,
    kKindInterpolation = 3,
    kKindInTangent = 4,
    kKindOutTangent = 5,
    kKindPositions = 6,
    kKindNormals = 7,
    kKindColors = 8,
    kKindTexcoords = 9,
};

// The values for the context's two representation maps. An absent entry, or 0, means that no
// animation has decided the form yet.
enum : int { kTransformMatrix = 1, kTransformDecomposed = 2 };
enum : int { kRotationAxisAngle = 1, kRotationEuler = 2 };

// Shared by all documents of the process, so the warning about non-finite values appears once and
// not for each number.
std::atomic<bool> gWarnedNonFinite{false};

// Null, like a string without text, gives an empty string, so callers need to test only for
// emptiness.
std::string text(RfTypeRef string) {
    const std::string* t = string ? RfStringGetText(string) : nullptr;
    return t ? *t : std::string();
}

// Every character outside [A-Za-z0-9_-] becomes "_"; the length stays.
std::string cleanName(const std::string& name) {
    // Works byte by byte: a character of two bytes in UTF-8 becomes two underscores. Different
    // names can end up equal, which the identifier code resolves through take().
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return out;
}

// A float in the document's form: single precision, "%g", non-finite as 0. (to_chars in the general
// format with precision 6 gives what "%g" gives, without the C library's locale and parsing.)
void appendNumber(std::string* out, double value) {
    // Narrowing comes first, so a double too large for single precision becomes infinite here and
    // is then written as 0.
    float f = static_cast<float>(value);
    // Non-finite values have no form in the document; −0 is written as 0.
    if (!std::isfinite(f) || f == 0) f = 0;
    char buffer[32];
    // Six significant digits: 0.1 stays "0.1" and 1234567 becomes "1.23457e+06". The text is not
    // terminated, so the returned end pointer marks its length.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::general, 6);
    out->append(buffer, r.ptr);
}

std::string number(double value) {
    std::string out;
    appendNumber(&out, value);
    return out;
}

template <class Integer>
void appendInteger(std::string* out, Integer value) {
    // Room for the longest 64-bit number, which has 20 characters with its sign.
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out->append(buffer, r.ptr);
}

// Gives the stem of a generated identifier, such as "scene" for "scene1". The two types tested by
// hand take precedence over the library's own table, and an unknown type falls back to "ID".
const char* typeKey(RfTypeRef object) {
    const RfTypeID type = RfGetTypeID(object);
    if (type == TVXSceneGetTypeID()) return "scene";
    if (type == TVXKeyframedAnimationGetTypeID()) return "keyframedAnimations";
    if (const char* key = TVXLibraryGetStringForType(type)) return key;
    return "ID";
}

// The writer of one document: libxml2's text writer into memory, each call's result kept.
class Xml {
public:
    // The writer needs the buffer, so a failed buffer leaves both null; created() must be asked
    // before anything is written.
    Xml() {
        buffer_ = xmlBufferCreate();
        if (buffer_) writer_ = xmlNewTextWriterMemory(buffer_, 0);
    }
    // The writer goes first: freeing it may still flush into the buffer, which therefore has to be
    // alive.
    ~Xml() {
        if (writer_) xmlFreeTextWriter(writer_);
        if (buffer_) xmlBufferFree(buffer_);
    }
    // Both pointers are freed by the destructor, so a copy would free them twice.
    Xml(const Xml&) = delete;
    Xml& operator=(const Xml&) = delete;

    bool created() const { return writer_ != nullptr; }
    bool ok() const { return ok_; }
    // The flag is only ever lowered. Callers can write a whole document without testing each call
    // and ask ok() once at the end.
    void check(int result) {
        if (result < 0) ok_ = false;
    }
    // Indentation has to be set before the first element to apply to the whole document. The
    // return value reports the start itself, while the other results go into ok().
    bool startDocument() {
        check(xmlTextWriterSetIndent(writer_, 1));
        check(xmlTextWriterSetIndentString(writer_, BAD_CAST "  "));
        const int r = xmlTextWriterStartDocument(writer_, nullptr, "utf-8", nullptr);
        check(r);
        return r >= 0;
    }
    bool endDocument() {
        const int r = xmlTextWriterEndDocument(writer_);
        check(r);
        // Without the flush, text still held by the writer would be absent from the buffer that
        // result() copies.
        check(xmlTextWriterFlush(writer_));
        return r >= 0;
    }
    void start(const char* name) { check(xmlTextWriterStartElement(writer_, BAD_CAST name)); }
    void end() { check(xmlTextWriterEndElement(writer_)); }
    void attribute(const char* name, const std::string& value) {
        check(xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST value.c_str()));
    }
    void content(const std::string& value) { check(xmlTextWriterWriteString(writer_, BAD_CAST value.c_str())); }
    // Text made only of numbers and blanks, which needs no escaping.
    void numbers(const std::string& value) {
        check(xmlTextWriterWriteRawLen(writer_, BAD_CAST value.data(), int(value.size())));
    }
    // <name>value</name>
    void element(const char* name, const std::string& value) {
        start(name);
        content(value);
        end();
    }
    // Complete only after endDocument(). The text is copied by length, so it outlives the writer
    // and the buffer.
    std::string result() const {
        if (!buffer_) return std::string();
        return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)), size_t(xmlBufferLength(buffer_)));
    }

private:
    xmlBufferPtr buffer_ = nullptr;
    xmlTextWriterPtr writer_ = nullptr;
    bool ok_ = true;
};

// The state of one document. Everything is keyed by address, so the scene's objects must stay
// alive and in place until the document is finished.
struct Context {
    Xml xml;
    TVXScene* scene = nullptr;
    TVXLibraryRef library = nullptr;
    // The two maps mirror each other: take() fills both and forget() empties both. Changing just
    // one would allow an identifier to be given out twice.
    std::unordered_map<std::string, const void*> objectOfID;
    std::unordered_map<const void*, std::string> idOfObject;
    // A sid exists for an address only once something refers to it, such as an animation channel
    // or a skin's joint list.
    std::unordered_map<const void*, std::string> sidOfAddress;
    // Decided while animations are resolved and read when nodes are written. The key is the
    // transform object, also for channels that drive its rotation.
    std::unordered_map<const void*, int> transformRepresentation;
    std::unordered_map<const void*, int> rotationRepresentation;
    // Holds meshes, sources, accessors and skins that are already in the document, so that an
    // identifier is not defined a second time.
    std::set<const void*> written;
    std::set<const void*> writtenMorphs;
    // The innermost name serves as the stem for the identifiers of objects that have no name of
    // their own.
    std::vector<std::string> namePath;
    int sourceKind = kKindNone;
    // One counter for all stems, so the numbers of a single stem can have gaps.
    int idCounter = 1;
    int sidCounter = 1;
    // The lights by the addresses of their spot angles, so that those get their own names.
    std::unordered_map<const void*, std::string> spotAngleNames;

    // Refuses an empty or used identifier and changes nothing then, so callers can simply try the
    // next candidate.
    bool take(const std::string& id, const void* object) {
        if (id.empty() || objectOfID.count(id)) return false;
        objectOfID[id] = object;
        idOfObject[object] = id;
        return true;
    }

    std::string idForEntity(RfTypeRef entity) {
        auto found = idOfObject.find(entity);
        if (found != idOfObject.end()) return found->second;
        // The entity's own identifier is preferred, then its name, then a stem with a number. Of
        // two scenes named "Main" without identifiers, the second finds "Main" taken and becomes,
        // for instance, "scene1".
        if (take(cleanName(text(TVXEntityGetID(entity))), entity)) return idOfObject[entity];
        if (take(cleanName(text(TVXEntityGetName(entity))), entity)) return idOfObject[entity];
        const std::string key = typeKey(entity);
        // Ends because the counter grows with each attempt and the set of identifiers in use is
        // finite.
        for (;;) {
            std::string candidate = key + std::to_string(idCounter++);
            if (take(candidate, entity)) return candidate;
        }
    }

    std::string idForObject(const void* object) {
        auto found = idOfObject.find(object);
        if (found != idOfObject.end()) return found->second;
        const std::string prefix = cleanName(namePath.empty() ? std::string("ID") : namePath.back());
        for (;;) {
            std::string candidate = prefix + std::to_string(idCounter++);
            if (take(candidate, object)) return candidate;
        }
    }

    // Must give the same answer wherever an object is defined or referred to; both branches ensure
    // this by looking in the map first.
    std::string id(RfTypeRef object) {
        if (object && RfTypeIsTVXEntity(object)) return idForEntity(object);
        return idForObject(object);
    }

    // Drops the identifier an object was given, so that it gets a fresh one.
    void forget(const void* object) {
        auto found = idOfObject.find(object);
        if (found == idOfObject.end()) return;
        // The erase by identifier comes first, because it reads the string held by the entry that
        // the next line removes.
        objectOfID.erase(found->second);
        idOfObject.erase(found);
    }

    std::string sid(const void* address, bool create) {
        auto found = sidOfAddress.find(address);
        if (found != sidOfAddress.end()) return found->second;
        // Elements ask without creating, so an element that nothing refers to gets no sid and the
        // document stays free of unused ones.
        if (!create) return std::string();
        auto spot = spotAngleNames.find(address);
        // An animated spot angle gets its fixed name; other addresses are numbered, as in "SID_1"
        // and "SID_2".
        std::string made = spot != spotAngleNames.end() ? spot->second : "SID_" + std::to_string(sidCounter++);
        sidOfAddress[address] = made;
        return made;
    }

    // Adds an attribute, so it must be called right after the element is started and before its
    // content. What refers to the address has to have been written already, or the attribute is
    // left out.
    void writeSID(const void* address) {
        const std::string s = sid(address, false);
        if (!s.empty()) xml.attribute("sid", s);
    }

    void writeIDAndName(RfTypeRef entity) {
        xml.attribute("id", idForEntity(entity));
        // The identifier may differ from the name after a clash; the name attribute keeps the
        // cleaned name in that case too.
        const std::string name = text(TVXEntityGetName(entity));
        if (!name.empty()) xml.attribute("name", cleanName(name));
    }

    // <name sid>value</name> for one float value.
    void floatElement(const char* name, double value, const void* address) {
        // The address identifies the animated value, so it must be that of the engine object's own
        // field and not of a local copy.
        xml.start(name);
        writeSID(address);
        xml.content(number(value));
        xml.end();
    }
};

std::string hashURL(const std::string& id) { return "#" + id; }

std::string listOf(const double* values, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += number(values[i]);
    }
    return out;
}

// Sixteen values row by row of a matrix stored column by column.
std::string matrixText(const TVXMatrix4x4* m) {
    std::string out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // For a translation held in elements 12 to 14, the fourth, eighth and twelfth numbers
            // of the text carry it.
            if (!out.empty()) out += ' ';
            out += number(m->m[r + 4 * c]);
        }
    return out;
}

template <class T>
T* as(RfTypeRef object) {
    // Gives null for an object of another type; callers rely on this to sort attributes and array
    // entries by type.
    return TVXObjectCast<T>(object);
}

// ---------------------------------------------------------------- sources

using ValueWriter = void (*)(std::string* out, const void* scalar);

// Reads the scalar as a double, so it fits only sources that store doubles. A stored value of pi/2
// becomes "90 ", and the blank at the end separates it from the next value.
void writeRadianAsDegree(std::string* out, const void* scalar) {
    appendNumber(out, *static_cast<const double*>(scalar) * kDegreesPerRadian);
    *out += ' ';
}

void writeInterpolationMode(std::string* out, const void* scalar) {
    const uint8_t mode = *static_cast<const uint8_t*>(scalar);
    *out += mode == kTVXInterpolationModeConstant  ? "STEP"
            : mode == kTVXInterpolationModeHermite ? "HERMITE"
                                                   : "LINEAR";
    *out += ' ';
}

// A value occupies scalars times scalarSize bytes, for example 3 times 8 for a three-component
// vector.
struct TypeInfo {
    bool floating;
    int scalars;  // per component
    size_t scalarSize;
    const char* accessorType;
};

// False means that the type has no form in the document. The caller then gives up on the source
// before it has opened an element.
bool typeInfo(uint32_t type, TypeInfo* info) {
    switch (type) {
        case kTVXBaseTypeFloat: *info = {true, 1, 4, "float"}; return true;
        case kTVXBaseTypeInt: *info = {false, 1, 4, "int"}; return true;
        case kTVXBaseTypeBool: *info = {false, 1, 1, "bool"}; return true;
        case kTVXBaseTypeChar: *info = {false, 1, 1, "int"}; return true;
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: *info = {true, 1, 8, "float"}; return true;
        case kTVXBaseTypeVector2: *info = {true, 2, 8, "float2"}; return true;
        case kTVXBaseTypeVector3: *info = {true, 3, 8, "float3"}; return true;
        case kTVXBaseTypeVector4: *info = {true, 4, 8, "float4"}; return true;
        case kTVXBaseTypeMatrix4x4: *info = {true, 16, 8, "float4x4"}; return true;
        case kTVXBaseTypeMatrix3x3: *info = {true, 9, 8, "float3x3"}; return true;
        case kTVXBaseTypeColor4: *info = {true, 4, 4, "float4"}; return true;
        case kTVXBaseTypeShort: *info = {false, 1, 2, "int"}; return true;
        case kTVXBaseTypeHalf: *info = {true, 1, 4, "float"}; return true;
        case kTVXBaseTypeUInt8: *info = {false, 1, 1, "int"}; return true;
        case kTVXBaseTypeUShort: *info = {false, 1, 2, "int"}; return true;
        default: return false;
    }
}

double floatingScalar(uint32_t type, const uint8_t* p) {
    // These types are read as 4-byte floats; the remaining floating types hold doubles. This must
    // agree with the sizes in typeInfo().
    if (type == kTVXBaseTypeFloat || type == kTVXBaseTypeColor4 || type == kTVXBaseTypeHalf) {
        float f;
        // Copied instead of dereferenced, because values inside an interleaved buffer need not be
        // aligned.
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

long integerScalar(uint32_t type, const uint8_t* p) {
    switch (type) {
        case kTVXBaseTypeInt: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case kTVXBaseTypeBool:
        case kTVXBaseTypeUInt8: return *p;
        // The sign is restored explicitly, as the byte 0xFF has to be written as -1 and not as
        // 255.
        case kTVXBaseTypeChar: return static_cast<int8_t>(*p);
        case kTVXBaseTypeShort: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case kTVXBaseTypeUShort: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: return 0;
    }
}

void appendFloat(std::string* out, double value) {
    // Tests the narrowed value, the one that is actually written: 1e39 is finite as a double but
    // not as a float. The value itself then becomes 0 in appendNumber.
    if (!std::isfinite(static_cast<float>(value)) && !gWarnedNonFinite.exchange(true))
        TVXIO_LOG_WARNING("_writeArrayWithWriterFunc: infinite float encountered");
    appendNumber(out, value);
    *out += ' ';
}

// The masks keep the index inside each table. An output that drives an angle is named differently
// from other outputs, and kinds without a case of their own, tangents among them, get plain
// letters.
const char* paramName(int kind, int index, bool degrees) {
    static const char* const xyzw[] = {"X", "Y", "Z", "W"};
    static const char* const rgba[] = {"R", "G", "B", "A"};
    static const char* const stpq[] = {"S", "T", "P", "Q"};
    static const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H",
                                          "I", "J", "K", "L", "M", "N", "O", "P"};
    switch (kind) {
        case kKindTimes: return "TIME";
        case kKindOutput: return degrees ? "ANGLE" : "TRANSFORM";
        case kKindInterpolation: return "INTERPOLATION";
        case kKindPositions:
        case kKindNormals: return xyzw[index & 3];
        case kKindColors: return rgba[index & 3];
        case kKindTexcoords: return stpq[index & 3];
        default: return letters[index & 15];
    }
}

// A source answers its identifier (already written or not), or an empty string when it could not
// be written.
std::string writeSource(Context& cx, RfTypeRef source, ValueWriter valueWriter, int component) {
    // Taken before the shared-source test, so a source already in the document is answered with
    // the identifier it was written under.
    const std::string sourceID = cx.id(source);
    if (cx.written.count(source)) {
        TVXIO_LOG_WARNING("_writeSource - shared source detected (not supported)");
        return sourceID;
    }
    TVXSourceAccessor* accessor = TVXGenericSourceGetAccessor(source);
    if (!accessor) return std::string();
    if (cx.written.count(accessor)) {
        TVXIO_LOG_WARNING("_writeSource - shared accessor detected (not supported)");
        return sourceID;
    }
    // Marked before the type is examined, so a source of an unknown type is reported once and not
    // tried again.
    cx.written.insert(source);
    cx.written.insert(accessor);

    const uint32_t type = TVXSourceAccessorGetComponentsValueType(accessor);
    TypeInfo info;
    if (!typeInfo(type, &info)) {
        TVXIO_LOG_ERROR("_writeArrayWithWriterFunc: unknown array type");
        return std::string();
    }
    const bool meshSource = RfGetTypeID(source) == TVXMeshSourceGetTypeID();
    const uint32_t semantic = meshSource ? TVXMeshSourceGetSemantic(static_cast<TVXMeshSource*>(
                                               const_cast<RfInstance*>(static_cast<const RfInstance*>(source))))
                                         : 0xFFFFFFFFu;
    const int64_t stored = TVXSourceAccessorGetComponentsCountPerValue(accessor);
    int64_t c = stored;
    // A fourth position component is left out. The stored layout is untouched, since each value is
    // still addressed through the accessor and only its first three components are read.
    if (meshSource && semantic == kTVXMeshSourceSemanticVertex && c == 4) c = 3;
    const int m = info.scalars;
    const int kind = cx.sourceKind;
    const int64_t count = TVXSourceAccessorGetCount(accessor);
    // The last interpolation mode is repeated at the end, so a source of three stored modes is
    // declared and written with four.
    const int64_t written = count + (kind == kKindInterpolation ? 1 : 0);
    // The array's identifier derives from the accessor and the element's from the source, so the
    // two cannot collide within one source.
    const std::string accessorID = cx.idForObject(accessor);

    cx.xml.start("source");
    cx.xml.attribute("id", sourceID);
    // A value writer may turn what it reads into fractions, as degrees do, so its output is
    // declared as floats whatever the stored type is.
    const char* arrayName = kind == kKindInterpolation     ? "Name_array"
                            : info.floating || valueWriter ? "float_array"
                                                           : "int_array";
    cx.xml.start(arrayName);
    cx.xml.attribute("id", accessorID + "-array");
    // Counts scalars while the accessor below counts values: 24 positions of three floats give 72
    // here, and there a count of 24 with a stride of 3.
    cx.xml.attribute("count", std::to_string(written * c * m));

    std::string values;
    const size_t valueBytes = info.scalarSize * size_t(m);
    long lastInteger = 0;
    const uint8_t* last = nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(TVXSourceAccessorGetValuePtrAtIndex(accessor, i));
        if (!p) break;
        for (int64_t k = 0; k < c; ++k) {
            const uint8_t* componentPtr = p + size_t(k) * valueBytes;
            if (valueWriter) {
                for (int j = 0; j < m; ++j) {
                    const uint8_t* s = componentPtr + size_t(j) * info.scalarSize;
                    const int scalarIndex = int(k) * m + j;
                    // The component counts from 1 across the whole value. With 4, for an axis and
                    // angle, only the scalar at index 3 goes through the writer and the axis stays
                    // plain; 0 sends every scalar through it.
                    if (component == 0 || scalarIndex == component - 1)
                        valueWriter(&values, s);
                    else
                        appendFloat(&values, info.floating ? floatingScalar(type, s) : double(integerScalar(type, s)));
                    last = s;
                }
                continue;
            }
            // Integers avoid the float path, which would round a large one to six digits.
            if (!info.floating) {
                lastInteger = integerScalar(type, componentPtr);
                appendInteger(&values, lastInteger);
                values += ' ';
                continue;
            }
            double scalars[16];
            for (int j = 0; j < m; ++j) scalars[j] = floatingScalar(type, componentPtr + size_t(j) * info.scalarSize);
            // Matrices are stored column by column, but the document wants rows, so they are
            // transposed through a temporary array; in place, values would be overwritten before
            // they were read.
            if (type == kTVXBaseTypeMatrix4x4) {
                double t[16];
                for (int r = 0; r < 4; ++r)
                    for (int cc = 0; cc < 4; ++cc) t[4 * r + cc] = scalars[r + 4 * cc];
                std::memcpy(scalars, t, sizeof t);
            } else if (type == kTVXBaseTypeMatrix3x3) {
                double t[9];
                for (int r = 0; r < 3; ++r)
                    for (int cc = 0; cc < 3; ++cc) t[3 * r + cc] = scalars[r + 3 * cc];
                std::memcpy(scalars, t, sizeof t);
            }
            for (int j = 0; j < m; ++j) {
                double v = scalars[j];
                // The document's texture origin is at the bottom.
                if (meshSource && semantic == kTVXMeshSourceSemanticTexcoord && k == 1) v = 1 - v;
                appendFloat(&values, v);
            }
        }
    }
    (void)lastInteger;
    // Supplies the additional entry that the counts above already include.
    if (kind == kKindInterpolation && valueWriter && last) valueWriter(&values, last);
    // Each writer leaves a blank after its value, so exactly one character has to go.
    if (!values.empty()) values.pop_back();
    if (kind == kKindInterpolation)
        cx.xml.content(values);
    else
        cx.xml.numbers(values);
    cx.xml.end();

    cx.xml.start("technique_common");
    cx.xml.start("accessor");
    cx.xml.attribute("source", "#" + accessorID + "-array");
    cx.xml.attribute("count", std::to_string(written));
    // An interpolation mode is one name, so its stride ignores the number of scalars of the stored
    // type.
    cx.xml.attribute("stride", std::to_string((kind == kKindInterpolation ? 1 : m) * c));
    const bool degrees = valueWriter == writeRadianAsDegree;
    for (int64_t k = 0; k < c; ++k) {
        cx.xml.start("param");
        cx.xml.attribute("name", paramName(kind, int(k), degrees));
        cx.xml.attribute("type", kind == kKindInterpolation ? "name" : info.accessorType);
        cx.xml.end();
    }
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
    return sourceID;
}

// ---------------------------------------------------------------- geometries and controllers

bool skipsSemantic(uint32_t semantic) {
    // Joint and weight sources belong to the skin controller, which writes them in its own form; a
    // mesh leaves them out both as sources and as inputs.
    return semantic == kTVXMeshSourceSemanticJoints || semantic == kTVXMeshSourceSemanticWeights;
}

TVXMeshSource* firstPositionSource(TVXMesh* mesh) { return TVXMeshGetSourceWithSemanticAtIndex(mesh, 0, 0); }

void writeMeshInputs(Context& cx, TVXMesh* mesh, TVXMeshSource* positions) {
    Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);
    // Texture coordinate sets are numbered from 1 in the order of the sources. The material
    // bindings add 1 to the engine's set for the same reason.
    int set = 1;
    for (RfIndex i = 0, n = sources ? RfArrayGetCount(sources.get()) : 0; i < n; ++i) {
        auto* source = as<TVXMeshSource>(RfArrayGetObjectAtIndex(sources.get(), i));
        if (!source) continue;
        const uint32_t semantic = TVXMeshSourceGetSemantic(source);
        if (skipsSemantic(semantic)) continue;
        // Only the position source of <vertices> stands for the positions.
        if (semantic == kTVXMeshSourceSemanticVertex && source != positions) continue;
        static const char* const names[] = {"VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXTANGENT"};
        cx.xml.start("input");
        if (semantic < 5) cx.xml.attribute("semantic", names[semantic]);
        // All inputs share offset 0, so one index in <p> selects the position, normal, colour and
        // texture coordinates together.
        cx.xml.attribute("offset", "0");
        const std::string id = cx.id(source);
        // Positions are reached through the <vertices> element, so this suffix must match the one
        // given to it in writeMesh.
        cx.xml.attribute("source", source == positions ? "#" + id + "-vertices" : "#" + id);
        if (semantic == kTVXMeshSourceSemanticTexcoord) cx.xml.attribute("set", std::to_string(set++));
        cx.xml.end();
    }
}

void writeMesh(Context& cx, TVXMesh* mesh) {
    if (!mesh || cx.written.count(mesh)) return;
    // Marked at once; a mesh named by both the library and a controller appears a single time.
    cx.written.insert(mesh);
    cx.xml.start("geometry");
    cx.writeIDAndName(mesh);
    cx.xml.start("mesh");
    Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);
    static const int kinds[] = {kKindPositions, kKindNormals, kKindColors, kKindTexcoords};
    for (RfIndex i = 0, n = sources ? RfArrayGetCount(sources.get()) : 0; i < n; ++i) {
        auto* source = as<TVXMeshSource>(RfArrayGetObjectAtIndex(sources.get(), i));
        if (!source) continue;
        const uint32_t semantic = TVXMeshSourceGetSemantic(source);
        if (skipsSemantic(semantic)) continue;
        // The kind must be set before each source, since it names the accessor's parameters. It is
        // cleared after the loop so that it does not leak into the next writer.
        cx.sourceKind = semantic < 4 ? kinds[semantic] : kKindNone;
        // A source shared with a mesh written before keeps the identifier of the one written.
        if (!cx.written.count(source)) cx.forget(source);
        writeSource(cx, source, nullptr, 0);
    }
    cx.sourceKind = kKindNone;
    TVXMeshSource* positions = firstPositionSource(mesh);
    if (positions) {
        const std::string id = cx.id(positions);
        cx.xml.start("vertices");
        cx.xml.attribute("id", id + "-vertices");
        cx.xml.start("input");
        cx.xml.attribute("semantic", "POSITION");
        cx.xml.attribute("source", "#" + id);
        cx.xml.end();
        cx.xml.end();
    }
    const int64_t elements = TVXMeshGetElementsCount(mesh);
    // A mesh without elements still gets one empty group, which keeps its inputs in the document.
    if (elements == 0) {
        cx.xml.start("triangles");
        cx.xml.attribute("count", "0");
        writeMeshInputs(cx, mesh, positions);
        cx.xml.end();
    }
    for (int64_t e = 0; e < elements; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        if (!element) continue;
        const uint32_t type = TVXMeshElementGetType(element);
        // Point elements are left out; the branches below know triangles and strips and write
        // anything else as lines.
        if (type == kTVXMeshElementTypePoints) continue;
        const uint32_t primitives = TVXMeshElementGetCount(element);
        if (type == kTVXMeshElementTypeTriangles) {
            cx.xml.start("triangles");
            cx.xml.attribute("count", std::to_string(primitives));
        } else if (type == kTVXMeshElementTypeTriangleStrip) {
            // The whole index list forms one strip, so the count is 1 and not the number of
            // triangles.
            cx.xml.start("tristrips");
            cx.xml.attribute("count", "1");
        } else {
            cx.xml.start("lines");
            cx.xml.attribute("count", std::to_string(primitives));
        }
        // The element's own identifier serves as the material symbol. writeBindMaterial asks for
        // the same one, and that is how a material finds its part of the mesh.
        cx.xml.attribute("material", cx.id(element));
        writeMeshInputs(cx, mesh, positions);
        std::string p;
        // Takes the number of indices from the element instead of deriving it from the primitive
        // count, which would differ between triangles, lines and strips.
        const uint64_t indices = VXTVX_MeshElementGetIndexCount(element);
        for (uint64_t i = 0; i < indices; ++i) {
            appendInteger(&p, TVXMeshElementGetIndexAtPosition(element, i));
            p += ' ';
        }
        if (!p.empty()) p.pop_back();
        cx.xml.start("p");
        cx.xml.numbers(p);
        cx.xml.end();
        cx.xml.end();
    }
    cx.xml.end();
    cx.xml.end();
}

// A morph controller, once per document however many skins or entries name it.
void writeMorphController(Context& cx, TVXMorph* morph) {
    if (!morph || cx.writtenMorphs.count(morph)) return;
    cx.writtenMorphs.insert(morph);
    const std::string id = cx.idForEntity(morph);
    TVXGeometry* morphed = TVXMorphGetMorphedGeometry(morph);
    // The morphed geometry is preferred over the base. The collection of meshes in writeDocument
    // makes the same choice, so the mesh named here is in the document.
    if (!morphed) morphed = TVXMorphGetBaseGeometry(morph);
    TVXMesh* mesh = morphed ? VXTVX_GeometryGetMesh(morphed) : nullptr;
    cx.xml.start("controller");
    cx.writeIDAndName(morph);
    cx.xml.start("morph");
    cx.xml.attribute("source", mesh ? hashURL(cx.id(mesh)) : std::string("#"));
    cx.xml.attribute("method",
                     TVXMorphGetMorphingType(morph) == kTVXMorphingTypeNormalized ? "NORMALIZED" : "RELATIVE");
    RfArrayRef targets = TVXMorphGetTargets(morph);
    const RfIndex n = targets ? RfArrayGetCount(targets) : 0;
    cx.xml.start("source");
    cx.xml.attribute("id", id + "-targets");
    cx.xml.start("IDREF_array");
    cx.xml.attribute("id", id + "-targets-array");
    cx.xml.attribute("count", std::to_string(n));
    std::string list;
    for (RfIndex i = 0; i < n; ++i) {
        if (i) list += ' ';
        // Targets are listed by mesh identifier in the engine's order, which has to match the
        // order of the weights.
        list += cx.id(RfArrayGetObjectAtIndex(targets, i));
    }
    cx.xml.content(list);
    cx.xml.end();
    cx.xml.start("technique_common");
    cx.xml.start("accessor");
    cx.xml.attribute("source", "#" + id + "-targets-array");
    cx.xml.attribute("count", std::to_string(n));
    cx.xml.attribute("stride", "1");
    cx.xml.start("param");
    cx.xml.attribute("name", "MORPH_TARGET");
    cx.xml.attribute("type", "IDREF");
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
    std::string weightsID;
    // The weights source is written inside the controller, between the targets and the element
    // that refers to both.
    if (TVXGenericSource* weights = TVXMorphGetWeightsSource(morph)) {
        cx.sourceKind = kKindNone;
        weightsID = writeSource(cx, weights, nullptr, 0);
    }
    cx.xml.start("targets");
    cx.xml.start("input");
    cx.xml.attribute("semantic", "MORPH_TARGET");
    cx.xml.attribute("source", "#" + id + "-targets");
    cx.xml.end();
    cx.xml.start("input");
    cx.xml.attribute("semantic", "MORPH_WEIGHT");
    cx.xml.attribute("source", hashURL(weightsID));
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
}

void writeSkinController(Context& cx, TVXSkinner* skinner) {
    TVXSkin* skin = TVXSkinnerGetSkin(skinner);
    // Skins are written once, with the joints of the first skinner that names them.
    if (!skin || cx.written.count(skin)) return;
    cx.written.insert(skin);
    std::string source;
    if (TVXMorph* morph = TVXSkinGetInfluencingMorph(skin)) {
        // Must happen before this controller's element is opened, otherwise the morph's controller
        // would be nested inside it. The call does nothing if the morph is already written.
        writeMorphController(cx, morph);
        source = cx.idForEntity(morph);
    } else {
        TVXGeometry* base = TVXSkinGetBaseGeometry(skin);
        TVXMesh* mesh = base ? VXTVX_GeometryGetMesh(base) : nullptr;
        if (mesh) source = cx.id(mesh);
    }
    cx.xml.start("controller");
    cx.writeIDAndName(skin);
    cx.xml.start("skin");
    cx.xml.attribute("source", hashURL(source));
    cx.xml.start("bind_shape_matrix");
    cx.writeSID(TVXSkinGetDefaultShapeMatrix(skin));
    cx.xml.content(matrixText(TVXSkinGetDefaultShapeMatrix(skin)));
    cx.xml.end();

    RfArrayRef joints = TVXSkinnerGetJoints(skinner);
    // The smaller count is used, so neither the joint array nor the inverse bind matrices are read
    // past their end.
    const int64_t j = std::min<int64_t>(TVXSkinGetJointsCount(skin), joints ? RfArrayGetCount(joints) : 0);
    const std::string jointsID = cx.idForObject(joints);
    cx.xml.start("source");
    cx.xml.attribute("id", jointsID);
    cx.xml.start("Name_array");
    cx.xml.attribute("id", jointsID + "-array");
    cx.xml.attribute("count", std::to_string(j));
    std::string names;
    for (int64_t i = 0; i < j; ++i) {
        if (i) names += ' ';
        // Creates a sid for each joint node. The nodes are written later and pick it up through
        // writeSID, which is what ties the names in this list to them.
        names += cx.sid(RfArrayGetObjectAtIndex(joints, RfIndex(i)), true);
    }
    cx.xml.content(names);
    cx.xml.end();
    // Closes exactly what it opens, so the caller is back inside its <source> element afterwards.
    auto accessor = [&](const std::string& arrayID, int64_t count, int stride, const char* name, const char* type) {
        cx.xml.start("technique_common");
        cx.xml.start("accessor");
        cx.xml.attribute("source", "#" + arrayID);
        cx.xml.attribute("count", std::to_string(count));
        cx.xml.attribute("stride", std::to_string(stride));
        cx.xml.start("param");
        cx.xml.attribute("name", name);
        cx.xml.attribute("type", type);
        cx.xml.end();
        cx.xml.end();
        cx.xml.end();
    };
    accessor(jointsID + "-array", j, 1, "JOINT", "name");
    cx.xml.end();

    const TVXMatrix4x4* inverse = TVXSkinGetInverseBindMatricesPtr(skin);
    // The matrices and weights are bare arrays and not objects, so their address gives them an
    // identifier in the same way as an animated value gets a sid.
    const std::string matricesID = cx.sid(inverse, true);
    cx.xml.start("source");
    cx.xml.attribute("id", matricesID);
    cx.xml.start("float_array");
    cx.xml.attribute("id", matricesID + "-array");
    cx.xml.attribute("count", std::to_string(16 * j));
    std::string matrices;
    for (int64_t i = 0; inverse && i < j; ++i) {
        if (i) matrices += ' ';
        matrices += matrixText(&inverse[i]);
    }
    cx.xml.numbers(matrices);
    cx.xml.end();
    accessor(matricesID + "-array", j, 16, "TRANSFORM", "float4x4");
    cx.xml.end();

    int64_t* ranges = nullptr;
    int16_t* influenceJoints = nullptr;
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(skin, &ranges, &influenceJoints, &weights);
    const int64_t influences = TVXSkinGetWeightsCount(skin);
    const std::string weightsID = cx.sid(weights, true);
    cx.xml.start("source");
    cx.xml.attribute("id", weightsID);
    cx.xml.start("float_array");
    cx.xml.attribute("id", weightsID + "-array");
    cx.xml.attribute("count", std::to_string(weights ? influences : 0));
    std::string list;
    // One weight per influence is written without merging equal ones, so the number of an
    // influence is also the index of its weight.
    for (int64_t i = 0; weights && i < influences; ++i) appendFloat(&list, weights[i]);
    if (!list.empty()) list.pop_back();
    cx.xml.content(list);
    cx.xml.end();
    accessor(weightsID + "-array", weights ? influences : 0, 1, "WEIGHT", "float");
    cx.xml.end();

    cx.xml.start("joints");
    cx.xml.start("input");
    cx.xml.attribute("semantic", "JOINT");
    cx.xml.attribute("source", hashURL(jointsID));
    cx.xml.end();
    cx.xml.start("input");
    cx.xml.attribute("semantic", "INV_BIND_MATRIX");
    cx.xml.attribute("source", hashURL(matricesID));
    cx.xml.end();
    cx.xml.end();

    const int64_t vertices = TVXSkinGetVertexCount(skin);
    cx.xml.start("vertex_weights");
    cx.xml.attribute("count", std::to_string(vertices));
    cx.xml.start("input");
    cx.xml.attribute("semantic", "JOINT");
    cx.xml.attribute("source", hashURL(jointsID));
    cx.xml.attribute("offset", "0");
    cx.xml.end();
    cx.xml.start("input");
    cx.xml.attribute("semantic", "WEIGHT");
    cx.xml.attribute("source", hashURL(weightsID));
    cx.xml.attribute("offset", "1");
    cx.xml.end();
    std::string vcount, v;
    for (int64_t i = 0; ranges && i < vertices; ++i) {
        // The range of a vertex ends where the next one starts, so the skin has to hold one more
        // entry than it has vertices. Ranges of 0, 2 and 3 give the counts "2 1".
        const int64_t first = ranges[i], next = ranges[i + 1];
        vcount += std::to_string(next - first) + ' ';
        // Pairs a joint index with a weight index. For joints 5, 7 and 5 in the ranges above the
        // list reads "5 0 7 1 5 2".
        for (int64_t k = first; k < next && influenceJoints; ++k)
            v += std::to_string(influenceJoints[k]) + ' ' + std::to_string(k) + ' ';
    }
    if (!vcount.empty()) vcount.pop_back();
    if (!v.empty()) v.pop_back();
    cx.xml.element("vcount", vcount);
    cx.xml.element("v", v);
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
}

// ---------------------------------------------------------------- cameras, lights, images, effects

void writeCamera(Context& cx, TVXCamera* camera) {
    cx.xml.start("camera");
    cx.writeIDAndName(camera);
    cx.xml.start("optics");
    cx.xml.start("technique_common");
    // Works on the camera's own projection data and not on a copy, because sids are looked up by
    // the address of its fields.
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera);
    if (p->orthographic) {
        cx.xml.start("orthographic");
        cx.floatElement("xmag", p->xMag, &p->xMag);
        cx.floatElement("ymag", p->yMag, &p->yMag);
    } else {
        cx.xml.start("perspective");
        // A field of view of 0 counts as unset and is left out, so that readers derive it from the
        // other one.
        if (p->xFov != 0) cx.floatElement("xfov", p->xFov, &p->xFov);
        if (p->yFov != 0) cx.floatElement("yfov", p->yFov, &p->yFov);
    }
    cx.floatElement("znear", p->zNear, &p->zNear);
    cx.floatElement("zfar", p->zFar, &p->zFar);
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
    // The common profile has no depth of field, so these two values go into an extra, and only if
    // at least one of them is set.
    if (camera->aperture != 0 || camera->focalDepth != 0) {
        cx.xml.start("extra");
        cx.xml.start("technique");
        cx.xml.attribute("profile", kProfile);
        cx.xml.start("depth_of_field");
        cx.floatElement("focal_depth", camera->focalDepth, &camera->focalDepth);
        cx.floatElement("sample_radius", camera->aperture, &camera->aperture);
        cx.xml.end();
        cx.xml.end();
        cx.xml.end();
    }
    cx.xml.end();
}

std::string colorText(const TVXColor4* c, bool alpha) {
    // Colour components are written in the order red, green, blue; the caller decides about alpha,
    // as a light's colour takes three numbers and an effect's four.
    std::string out = number(c->r) + ' ' + number(c->g) + ' ' + number(c->b);
    if (alpha) out += ' ' + number(c->a);
    return out;
}

void writeLight(Context& cx, TVXLight* light) {
    cx.xml.start("light");
    cx.writeIDAndName(light);
    cx.xml.start("technique_common");
    const int32_t type = TVXLightGetType(light);
    // Types without a case of their own are written as ambient lights, the form that needs neither
    // position nor direction.
    const char* element = type == kTVXLightTypeDirectional ? "directional"
                          : type == kTVXLightTypeOmni      ? "point"
                          : type == kTVXLightTypeSpot      ? "spot"
                                                           : "ambient";
    cx.xml.start(element);
    cx.xml.start("color");
    cx.writeSID(&light->color);
    cx.xml.content(colorText(&light->color, false));
    cx.xml.end();
    float* q = light->parameters;
    if (type == kTVXLightTypeOmni || type == kTVXLightTypeSpot) {
        // The common profile has three factors where the engine has one exponent, so exactly one
        // factor is 1. An exponent of 0 selects constant, another value up to 1 linear, and 2
        // quadratic.
        const float e = q[kTVXLightAttenuationFalloffExponent];
        cx.xml.element("constant_attenuation", e == 0 ? "1" : "0");
        cx.xml.element("linear_attenuation", e != 0 && e <= 1 ? "1" : "0");
        cx.xml.element("quadratic_attenuation", e > 1 ? "1" : "0");
        if (type == kTVXLightTypeSpot) {
            cx.floatElement("falloff_angle", q[kTVXLightSpotOuterAngle], &q[kTVXLightSpotOuterAngle]);
            cx.floatElement("falloff_exponent", q[kTVXLightSpotFalloffExponent], &q[kTVXLightSpotFalloffExponent]);
        }
    }
    cx.xml.end();
    cx.xml.end();
    // The exact attenuation follows in the extra, because the three factors above reduce the
    // exponent to a class and say nothing of the start and end distances.
    cx.xml.start("extra");
    cx.xml.start("technique");
    cx.xml.attribute("profile", kProfile);
    cx.floatElement("attenuationStart", q[kTVXLightAttenuationStart], &q[kTVXLightAttenuationStart]);
    cx.floatElement("attenuationEnd", q[kTVXLightAttenuationEnd], &q[kTVXLightAttenuationEnd]);
    cx.floatElement("attenuationFalloffExponent", q[kTVXLightAttenuationFalloffExponent],
                    &q[kTVXLightAttenuationFalloffExponent]);
    if (light->castsShadow) {
        // The shadow's settings are written only for lights that cast one; for the others they are
        // lost in the document.
        cx.xml.start("shadow");
        cx.xml.element("enable", "1");
        cx.xml.start("color");
        cx.writeSID(&light->shadowColor);
        cx.xml.content(colorText(&light->shadowColor, true));
        cx.xml.end();
        cx.xml.element("shadowSpot", std::to_string(int(light->spotShadowMode)));
        cx.floatElement("shadowRadius", light->shadowSoftenFactor, &light->shadowSoftenFactor);
        cx.floatElement("zNear", light->zNear, &light->zNear);
        cx.floatElement("zFar", light->zFar, &light->zFar);
        cx.xml.end();
    }
    if (light->fresnel) {
        const TVXLightFresnel* f = light->fresnel;
        cx.xml.start("fresnel");
        cx.xml.element("exponent", number(f->exponent));
        const double bias[3] = {f->bias.x, f->bias.y, f->bias.z};
        const double direction[3] = {f->direction.x, f->direction.y, f->direction.z};
        cx.xml.element("bias", listOf(bias, 3));
        cx.xml.element("direction", listOf(direction, 3));
        cx.xml.end();
    }
    if (type == kTVXLightTypeSpot) {
        cx.xml.start("spotParameters");
        cx.floatElement("outerAngle", q[kTVXLightSpotOuterAngle], &q[kTVXLightSpotOuterAngle]);
        cx.floatElement("falloffExponent", q[kTVXLightSpotFalloffExponent], &q[kTVXLightSpotFalloffExponent]);
        cx.floatElement("innerAngle", q[kTVXLightSpotInnerAngle], &q[kTVXLightSpotInnerAngle]);
        cx.xml.end();
    }
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
}

void writeImage(Context& cx, TVXImage* image) {
    cx.xml.start("image");
    cx.writeIDAndName(image);
    // The path the image was first read from wins, which keeps a document's own spelling when it
    // is written again. Then comes the path of the URL, and at last a placeholder, so that the
    // element is not empty.
    std::string path = text(TVXImageGetAttribute(image, "initFromPath"));
    if (path.empty()) {
        if (KsURL* url = TVXImageGetURL(image)) path = url->path();
        if (path.empty()) {
            TVXIO_LOG_ERROR("failed to generate a path for an image");
            path = "./no-path-found";
        }
    }
    cx.xml.element("init_from", path);
    const std::string location = text(TVXImageGetAttribute(image, "location"));
    const std::string relative = text(TVXImageGetAttribute(image, "relativePath"));
    if (!location.empty() || !relative.empty()) {
        cx.xml.start("extra");
        cx.xml.start("technique");
        cx.xml.attribute("profile", kProfile);
        if (!location.empty()) cx.xml.element("location", location);
        if (!relative.empty()) cx.xml.element("relativePath", relative);
        cx.xml.end();
        cx.xml.end();
    }
    cx.xml.end();
}

void writeMaterial(Context& cx, TVXMaterial* material) {
    TVXEffect* effect = TVXMaterialGetEffect(material);
    // A material is merely a reference to an effect, so without one there is nothing to write.
    // writeDocument filters the same way to avoid an empty library element.
    if (!effect) return;
    cx.xml.start("material");
    cx.writeIDAndName(material);
    cx.xml.start("instance_effect");
    cx.xml.attribute("url", hashURL(cx.idForEntity(effect)));
    cx.xml.end();
    cx.xml.end();
}

TVXEffectSlot* slotOf(TVXEffectCommonProfile* profile, uint32_t property) {
    // Null for a property beyond the slots as well as for an empty slot, so callers can use it for
    // properties that have none.
    return property < kTVXEffectSlotCount ? profile->slots[property] : nullptr;
}

// Falls back to the shared default sampler, so a texture without settings of its own still gets
// sampler parameters.
RfTypeRef samplerOf(TVXEffectSlot* slot) {
    RfTypeRef sampler = slot ? TVXEffectSlotGetTextureSampler(slot) : nullptr;
    return sampler ? sampler : TVXTextureSamplerDefault();
}

// Names a pair of sampler and image. The parameter and the texture that uses it build the name
// separately, so both must go through here.
std::string samplerImageID(Context& cx, RfTypeRef sampler, RfTypeRef image) {
    return cx.idForObject(sampler) + "_" + cx.id(image);
}

const char* wrapName(uint32_t mode) {
    switch (mode) {
        case 1: return "CLAMP";
        case 3: return "BORDER";
        case 4: return "MIRROR";
        // Modes without a case, 2 among them, are written as repeating.
        default: return "WRAP";
    }
}

const char* filterName(uint32_t filter) {
    switch (filter) {
        case 0: return "NONE";
        case 1: return "NEAREST";
        default: return "LINEAR";
    }
}

void writeEffectParam(Context& cx, TVXEffectCommonProfile* profile, uint32_t property, std::set<std::string>* done) {
    TVXEffectSlot* slot = slotOf(profile, property);
    RfTypeRef image = slot ? TVXEffectSlotGetImage(slot) : nullptr;
    if (!image) return;
    auto* sampler =
        static_cast<TVXTextureSampler*>(const_cast<RfInstance*>(static_cast<const RfInstance*>(samplerOf(slot))));
    if (!sampler) {
        TVXIO_LOG_ERROR("found a texture with no sampler");
        return;
    }
    const std::string p = samplerImageID(cx, sampler, image);
    // Two slots with the same sampler and image share one parameter; writing it twice would define
    // its sid twice.
    if (!done->insert(p).second) return;
    auto* engineImage = as<TVXImage>(image);
    const uint32_t type = engineImage ? TVXImageGetImageType(engineImage) : kTVXImageType2D;
    static const char* const surfaceTypes[] = {"1D", "2D", "3D", "CUBE"};
    static const char* const samplerElements[] = {"sampler1D", "sampler2D", "sampler3D", "samplerCUBE"};
    // An image of another type, or one with an unknown type number, is treated as two-dimensional,
    // which also keeps the index inside the tables.
    const uint32_t t = type < 4 ? type : 1;
    // Two parameters are needed: the surface names the image, and the sampler then refers to that
    // surface by its sid.
    cx.xml.start("newparam");
    cx.xml.attribute("sid", p + "_surface");
    cx.xml.start("surface");
    cx.xml.attribute("type", surfaceTypes[t]);
    cx.xml.element("init_from", cx.id(image));
    cx.xml.end();
    cx.xml.end();
    cx.xml.start("newparam");
    cx.xml.attribute("sid", p);
    cx.xml.start(samplerElements[t]);
    cx.xml.element("source", p + "_surface");
    cx.xml.element("wrap_s", wrapName(TVXTextureSamplerGetWrapModeS(sampler)));
    // Wrap modes follow the dimension of the texture: one direction for 1D, two for 2D, three for
    // 3D and cube maps.
    if (t != 0) cx.xml.element("wrap_t", wrapName(TVXTextureSamplerGetWrapModeT(sampler)));
    if (t == 2 || t == 3) cx.xml.element("wrap_p", wrapName(TVXTextureSamplerGetWrapModeP(sampler)));
    cx.xml.element("minfilter", filterName(TVXTextureSamplerGetMinFilter(sampler)));
    cx.xml.element("magfilter", filterName(TVXTextureSamplerGetMagFilter(sampler)));
    cx.xml.element("mipfilter", filterName(TVXTextureSamplerGetMipFilter(sampler)));
    cx.xml.end();
    cx.xml.end();
}

TVXColor4 colorOf(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* slot = slotOf(profile, property);
    // Without a slot the engine's default for the property is returned, so the document states the
    // colour explicitly.
    return slot ? *TVXEffectSlotGetColor(slot) : TVXEffectCommonProfileDefaultColorForEffectProperty(property);
}

void writeEffectProperty(Context& cx, TVXEffectCommonProfile* profile, uint32_t property, const char* name,
                         bool withOpaque) {
    TVXEffectSlot* slot = slotOf(profile, property);
    cx.xml.start(name);
    // Tells readers how to take opacity from the colour: A_ONE uses alpha with 1 as opaque,
    // RGB_ZERO uses the colour with 0 as opaque.
    if (withOpaque)
        cx.xml.attribute("opaque", TVXEffectCommonProfileGetTransparencyMode(profile) != 0 ? "RGB_ZERO" : "A_ONE");
    RfTypeRef image = slot ? TVXEffectSlotGetImage(slot) : nullptr;
    if (image) {
        cx.xml.start("texture");
        cx.xml.attribute("texture", samplerImageID(cx, samplerOf(slot), image));
        // The channel is the property's number. The material binding of a node uses the same name
        // to connect it to a set of texture coordinates.
        cx.xml.attribute("texcoord", "CHANNEL" + std::to_string(property));
        cx.xml.end();
    } else {
        const TVXColor4 color = colorOf(profile, property);
        cx.xml.start("color");
        // The sid needs the slot's own colour, as the local copy has an address that nothing
        // refers to.
        if (slot) cx.writeSID(TVXEffectSlotGetColor(slot));
        cx.xml.content(colorText(&color, true));
        cx.xml.end();
    }
    cx.xml.end();
}

void floatProperty(Context& cx, const char* name, float value, const void* address) {
    cx.xml.start(name);
    cx.floatElement("float", value, address);
    cx.xml.end();
}

bool hasImage(TVXEffectCommonProfile* profile, uint32_t property) {
    TVXEffectSlot* slot = slotOf(profile, property);
    return slot && TVXEffectSlotGetImage(slot);
}

void writeEffect(Context& cx, TVXEffect* effect) {
    TVXEffectCommonProfile* profile = effect->commonProfile;
    if (!profile) return;
    cx.xml.start("effect");
    cx.writeIDAndName(effect);
    cx.xml.start("profile_COMMON");
    std::set<std::string> done;
    // The parameters have to be in place before the technique that names them, so the slots are
    // scanned ahead of the properties.
    for (uint32_t s = 0; s < 8; ++s) writeEffectParam(cx, profile, s, &done);
    cx.xml.start("technique");
    cx.xml.attribute("sid", "common");
    const uint32_t model = profile->lightingModel;
    const char* element = model == kTVXLightingModelLambert ? "lambert"
                          : model == kTVXLightingModelPhong ? "phong"
                          : model == kTVXLightingModelBlinn ? "blinn"
                                                            : "constant";
    const bool constant = model == kTVXLightingModelConstant || model == kTVXLightingModelNone;
    cx.xml.start(element);
    // Emission is written only if it has a visible effect; alpha is not considered.
    const TVXColor4 emission = colorOf(profile, kTVXEffectPropertyEmission);
    if (hasImage(profile, kTVXEffectPropertyEmission) || emission.r != 0 || emission.g != 0 || emission.b != 0)
        writeEffectProperty(cx, profile, kTVXEffectPropertyEmission, "emission", false);
    // The <constant> element has no room for ambient and diffuse. For that model they move to the
    // extra below under names of their own.
    if (!constant) {
        writeEffectProperty(cx, profile, kTVXEffectPropertyAmbient, "ambient", false);
        writeEffectProperty(cx, profile, kTVXEffectPropertyDiffuse, "diffuse", false);
    }
    if (model == kTVXLightingModelPhong || model == kTVXLightingModelBlinn) {
        writeEffectProperty(cx, profile, kTVXEffectPropertySpecular, "specular", false);
        float s = profile->shininess;
        // A Blinn value up to 1 passes through a falling exponential: 0 becomes about 0.649 and 1
        // about 0.0225. Other values are scaled by 100, so a Phong 0.5 becomes 50.
        if (model == kTVXLightingModelBlinn && s <= 1)
            s = std::min(1.0f, std::max(0.0f, 0.64893f * std::exp(-3.3611f * s)));
        else
            s = s * 100;
        floatProperty(cx, "shininess", s, &profile->shininess);
    }
    writeEffectProperty(cx, profile, kTVXEffectPropertyReflective, "reflective", false);
    floatProperty(cx, "reflectivity", profile->reflectivity, &profile->reflectivity);
    writeEffectProperty(cx, profile, kTVXEffectPropertyTransparent, "transparent", true);
    floatProperty(cx, "transparency", profile->transparency, &profile->transparency);
    if (model >= kTVXLightingModelLambert && model <= kTVXLightingModelBlinn)
        floatProperty(cx, "index_of_refraction", profile->indexOfRefraction, &profile->indexOfRefraction);
    cx.xml.end();

    const TVXColor4 multiply = colorOf(profile, kTVXEffectPropertyFilter);
    // White is neutral for a multiplied colour, so the property is written only if it has an image
    // or departs from white.
    const bool writesMultiply =
        hasImage(profile, kTVXEffectPropertyFilter) || multiply.r != 1 || multiply.g != 1 || multiply.b != 1;
    const bool writesBump = hasImage(profile, kTVXEffectPropertyNormal);
    if (model == kTVXLightingModelConstant || writesMultiply || writesBump) {
        cx.xml.start("extra");
        cx.xml.start("technique");
        cx.xml.attribute("profile", kProfile);
        if (constant) {
            writeEffectProperty(cx, profile, kTVXEffectPropertyAmbient, "constant_ambient", false);
            writeEffectProperty(cx, profile, kTVXEffectPropertyDiffuse, "constant_diffuse", false);
        }
        if (writesMultiply) writeEffectProperty(cx, profile, kTVXEffectPropertyFilter, "multiply", false);
        if (writesBump) writeEffectProperty(cx, profile, kTVXEffectPropertyNormal, "bump", false);
        cx.xml.end();
        cx.xml.end();
    }
    // Closes the technique and the common profile; what follows belongs to the effect as a whole.
    cx.xml.end();
    cx.xml.end();

    cx.xml.start("extra");
    cx.xml.start("technique");
    cx.xml.attribute("profile", kProfile);
    // An effect without a lighting model was written as a constant one above, and this note lets a
    // reader tell the two apart.
    if (model == kTVXLightingModelNone) cx.xml.element("extendedLightingModel", "None");
    if (profile->doubleSided) {
        cx.xml.start("double_sided");
        cx.writeSID(&profile->doubleSided);
        cx.xml.content(std::to_string(int(profile->doubleSided)));
        cx.xml.end();
    }
    // Written in both states, unlike its neighbours, which appear only when they are switched on.
    cx.xml.start("litPerPixel");
    cx.writeSID(&profile->perPixelLit);
    cx.xml.content(std::to_string(int(profile->perPixelLit)));
    cx.xml.end();
    if (profile->cullMode == kTVXCullModeFront) cx.xml.element("invertCulling", "1");
    if (profile->lockAmbientWithDiffuse) {
        cx.xml.start("ambient_diffuse_lock");
        cx.writeSID(&profile->lockAmbientWithDiffuse);
        cx.xml.content(std::to_string(int(profile->lockAmbientWithDiffuse)));
        cx.xml.end();
    }
    if (profile->avoidsOverLighting) {
        cx.xml.start("avoidsOverLighting");
        cx.writeSID(&profile->avoidsOverLighting);
        cx.xml.content(std::to_string(int(profile->avoidsOverLighting)));
        cx.xml.end();
    }
    // Only the departure from the default is recorded: a missing element means that depth is
    // written.
    if (!(profile->flags & kTVXProfileFlagWriteInDepthBuffer)) cx.xml.element("writesToDepthBuffer", "0");
    cx.xml.end();
    cx.xml.end();
    cx.xml.end();
}

// ---------------------------------------------------------------- animations

bool holdsKeyframedAnimation(RfTypeRef animation) {
    if (!animation) return false;
    if (RfGetTypeID(animation) == TVXKeyframedAnimationGetTypeID()) return true;
    auto* group = as<TVXAnimationGroup>(animation);
    if (!group) return false;
    // Looks at the channels first and then descends into the subgroups, so a group that merely
    // contains others counts if something below it is keyframed.
    for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(group); i < n; ++i)
        if (holdsKeyframedAnimation(
                TVXAnimationChannelGetAnimation(TVXAnimationGroupGetAnimationChannelAtIndex(group, i))))
            return true;
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(group); i < n; ++i)
        if (holdsKeyframedAnimation(TVXAnimationGroupGetSubGroupAtIndex(group, i))) return true;
    return false;
}

// Key paths resolve from the scene's root node: the engine's resolver walks nodes, not scenes.
RfTypeRef pathRoot(Context& cx) {
    TVXNode* root = VXTVX_SceneGetRootNode(cx.scene);
    return root ? static_cast<RfTypeRef>(root) : static_cast<RfTypeRef>(cx.scene);
}

// The base is the address that receives the sid, the text what follows the sid in a channel's
// target. A base of a whole vector with the text ".X" drives its first number.
struct Component {
    std::string text;
    const void* base = nullptr;
    bool failed = false;
};

// Half open: the address one past the object is outside, so neighbouring fields are not confused.
bool inside(const void* address, const void* begin, size_t size) {
    auto* a = static_cast<const uint8_t*>(address);
    auto* b = static_cast<const uint8_t*>(begin);
    return a >= b && a < b + size;
}

// Besides naming the value, this fixes how the owning transform is written. The first channel to
// arrive decides, and a later one that needs the other form fails, since a node's transform is
// written in a single form.
Component componentForAddress(Context& cx, RfTypeRef owner, const void* address) {
    Component out;
    out.base = address;
    static const char* const axes[] = {".X", ".Y", ".Z"};
    if (auto* t = as<TVXTransforms>(owner)) {
        int& rep = cx.transformRepresentation[t];
        if (inside(address, &t->transformMatrix, sizeof t->transformMatrix)) {
            if (rep == kTransformDecomposed) {
                TVXIO_LOG_ERROR("can't mix animated matrix and affine tranforms for a single node transform");
                out.failed = true;
                return out;
            }
            rep = kTransformMatrix;
            // The matrix is stored by columns, so the text gives the column and then the row.
            // Element 13 becomes "(3)(1)", the second number of the translation.
            const long e = long(static_cast<const TVXFloat*>(address) - t->transformMatrix.m);
            out.base = &t->transformMatrix;
            out.text = "(" + std::to_string(e / 4) + ")(" + std::to_string(e % 4) + ")";
            return out;
        }
        if (rep == kTransformMatrix) {
            TVXIO_LOG_ERROR("can't mix animated matrix and affine tranforms for a single node transform");
            out.failed = true;
            return out;
        }
        rep = kTransformDecomposed;
        for (const TVXVector3* v : {&t->position, &t->scale})
            if (inside(address, v, sizeof *v)) {
                out.base = v;
                out.text = axes[static_cast<const TVXFloat*>(address) - &v->x];
                return out;
            }
        TVXIO_LOG_ERROR("transform animation not supported");
        out.failed = true;
        return out;
    }
    if (auto* r = as<TVXRotation>(owner)) {
        // A rotation records its choice under the parent transform, where writeTransform looks it
        // up.
        RfTypeRef parent = TVXRotationGetParent(r);
        int& rep = cx.transformRepresentation[parent];
        if (rep == kTransformMatrix) {
            TVXIO_LOG_ERROR("can't mix animated matrix and affine tranforms for a single node transform");
            out.failed = true;
            return out;
        }
        rep = kTransformDecomposed;
        int& rotation = cx.rotationRepresentation[parent];
        if (inside(address, &r->axisAngle, sizeof r->axisAngle)) {
            if (rotation == kRotationEuler) {
                TVXIO_LOG_ERROR("can't mix euler and axisangle rotations");
                out.failed = true;
                return out;
            }
            rotation = kRotationAxisAngle;
            // Indexes the four numbers of the axis and angle; the fourth is the angle and has a
            // name of its own.
            const long k = long(static_cast<const TVXFloat*>(address) - &r->axisAngle.x);
            out.base = &r->axisAngle;
            out.text = k == 3 ? ".ANGLE" : axes[k];
            return out;
        }
        if (inside(address, &r->euler, sizeof r->euler)) {
            if (rotation == kRotationAxisAngle) {
                TVXIO_LOG_ERROR("can't mix euler and axisangle rotations");
                out.failed = true;
                return out;
            }
            rotation = kRotationEuler;
            // Each Euler angle keeps its own address as base, because the three are written as
            // separate <rotate> elements with a sid each.
            out.base = address;
            out.text = ".ANGLE";
            return out;
        }
        TVXIO_LOG_ERROR("rotation animation not supported");
        out.failed = true;
        return out;
    }
    if (TVXTypeIsGenericSource(owner)) {
        TVXSourceAccessor* accessor = TVXGenericSourceGetAccessor(owner);
        // An element of a source, such as a morph weight, is found by comparing addresses, as the
        // resolved path gives only where the value lies.
        for (int64_t i = 0, n = accessor ? TVXSourceAccessorGetCount(accessor) : 0; i < n; ++i)
            if (TVXSourceAccessorGetValuePtrAtIndex(accessor, i) == address) {
                out.text = "(" + std::to_string(i) + ")";
                out.base = owner;
                return out;
            }
        TVXIO_LOG_ERROR("can't find index of animated buffer component");
        return out;
    }
    return out;
}

// The component number (1-based, 0 for all) of the rotation angle the target drives, or −1 when it
// drives none.
int rotationAngleComponent(RfTypeRef owner, const void* address, uint32_t valueType) {
    auto* r = as<TVXRotation>(owner);
    if (!r) return -1;
    // The axis and the angle are driven together here, so only the fourth component is converted
    // to degrees. The remaining angle cases give 0, since all their scalars are angles.
    if (address == &r->axisAngle && valueType == kTVXBaseTypeVector4) return 4;
    if (address == &r->axisAngle.w) return 0;
    if (inside(address, &r->euler, sizeof r->euler)) return 0;
    return -1;
}

// What writing one channel needs, worked out before anything is written: whether it can be
// written at all (so that no element is left empty), its root, the animated value's base address
// and component text, and the rotation angle it drives.
struct ResolvedChannel {
    bool writable = false;
    RfTypeRef root = nullptr;
    Component component;
    int angleComponent = -1;
    bool whole = false;
};

// Answers with writable false at the first thing that does not work out. What it finds is kept,
// because resolving again later would repeat the log messages.
ResolvedChannel resolveChannel(Context& cx, TVXAnimationChannel* channel) {
    ResolvedChannel out;
    RfTypeRef animation = TVXAnimationChannelGetAnimation(channel);
    if (!animation || RfGetTypeID(animation) != TVXKeyframedAnimationGetTypeID()) return out;
    TVXKeyframeController* controller = TVXKeyframedAnimationGetController(animation);
    if (!controller) return out;
    Ref<RfArray> components =
        TVXCreatePathComponentsFromString(text(TVXAnimationChannelGetTargetPath(channel)).c_str());
    Ref<TVXModelDescription> description =
        TVXRfTypeCopyModelInfoAtSplittedPath(pathRoot(cx), components.get(), cx.library, false);
    // The full path is resolved from the scene's root to find the address, which leads to the
    // value's name and the form of its transform.
    void* address = description ? TVXModelDescriptionGetAddress(description.get()) : nullptr;
    if (address) out.component = componentForAddress(cx, TVXModelDescriptionGetOwner(description.get()), address);
    if (!address || out.component.failed) {
        // A library says this through the import log, never on the standard output.
        TVXIO_LOG_WARNING("_writeAnimationChannel: animation not supported - won't be exported");
        return out;
    }
    bool named = false;
    out.root = TVXModelDescriptionResolveRootComponentInPath(components.get(), pathRoot(cx), cx.library, &named);
    if (!out.root) {
        TVXIO_LOG_ERROR("_writeKeyframeAnimationChannel: can't resolve animation path (root)");
        return out;
    }
    // The target in the document begins with the object that the first path component names. The
    // remaining components must therefore resolve from that object as well.
    Ref<RfArray> rest = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (RfIndex i = 1, n = RfArrayGetCount(components.get()); i < n; ++i)
        RfArrayAppendValue(rest.get(), RfArrayGetObjectAtIndex(components.get(), i));
    Ref<TVXModelDescription> onRoot = TVXRfTypeCopyModelInfoAtSplittedPath(out.root, rest.get(), cx.library, false);
    if (!onRoot || !TVXModelDescriptionGetAddress(onRoot.get())) {
        TVXIO_LOG_ERROR("_writeKeyframeAnimationChannel: can't resolve animation path");
        return out;
    }
    const uint32_t valueType = uint32_t(TVXKeyframeControllerGetKeyframeType(controller));
    // A channel whose keys are vectors, matrices or colours drives the whole value, so its target
    // carries no component suffix. The test relies on the order of the type constants.
    out.whole = valueType >= kTVXBaseTypeVector2 && valueType <= kTVXBaseTypeColor4;
    out.angleComponent = rotationAngleComponent(TVXModelDescriptionGetOwner(description.get()), address, valueType);
    out.writable = true;
    return out;
}

// Resolves every channel of the group and its subgroups, in writing order (resolving decides how
// transforms are written); true when any of them can be written.
bool resolveGroup(Context& cx, TVXAnimationGroup* group, std::map<const void*, ResolvedChannel>* resolved) {
    bool any = false;
    for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(group); i < n; ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
        ResolvedChannel r = resolveChannel(cx, channel);
        // The call above is made before this test on purpose: a short circuit would leave later
        // channels unresolved and the form of their transforms undecided.
        any = any || r.writable;
        (*resolved)[channel] = r;
    }
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(group); i < n; ++i)
        if (resolveGroup(cx, TVXAnimationGroupGetSubGroupAtIndex(group, i), resolved)) any = true;
    (*resolved)[group].writable = any;
    return any;
}

// A number as its shortest text that reads back to the same double.
std::string exactNumber(double value) {
    if (!std::isfinite(value)) value = 0;
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// The name of a timing function of a named curve, or empty for a Bezier curve (null: linear).
const char* timingFunctionName(TVXTimingFunction* function) {
    // An empty name is the caller's signal to write the control points instead. A function that is
    // not recognised counts as linear, so hasTiming does not see it as a difference.
    if (!function) return "linear";
    if (function->function == TVXTimingFunctionLinear) return "linear";
    if (function->function == TVXTimingFunctionEaseIn) return "easeIn";
    if (function->function == TVXTimingFunctionEaseOut) return "easeOut";
    if (function->function == TVXTimingFunctionEaseInEaseOut) return "easeInEaseOut";
    return function->function ? "linear" : "";
}

// Whether the animation's timing differs from a plain play of its content once from its start.
bool hasTiming(RfTypeRef animation) {
    // A repeat count of 0 and one of 1 both stand for a single play, so neither counts as timing.
    const float repeat = TVXAnimationGetRepeatCount(animation);
    const char* curve = timingFunctionName(TVXAnimationGetTimingFunction(animation));
    return TVXAnimationGetBeginTime(animation) != 0 || TVXAnimationGetTimeOffset(animation) != 0 ||
           TVXAnimationGetSpeed(animation) != 1 || (repeat != 0 && repeat != 1) ||
           TVXAnimationGetAutoreverses(animation) || TVXAnimationGetFillModeMask(animation) != 0 ||
           std::string(curve) != "linear";
}

// The timing of the play an <animation> element stands for, in an extra of the library's profile
// (other readers play the keys as they are): begin time, time offset, speed, repeat count (INF
// for ever), autoreverse, fill mode and timing function, and the key it plays under when given.
void writeTimingExtra(Context& cx, RfTypeRef animation, const std::string& key) {
    if (!hasTiming(animation) && key.empty()) return;
    Xml& xml = cx.xml;
    xml.start("extra");
    xml.start("technique");
    xml.attribute("profile", kProfile);
    if (const TVXFloat b = TVXAnimationGetBeginTime(animation); b != 0) xml.element("beginTime", exactNumber(b));
    if (const TVXFloat o = TVXAnimationGetTimeOffset(animation); o != 0) xml.element("timeOffset", exactNumber(o));
    if (const TVXFloat v = TVXAnimationGetSpeed(animation); v != 1) xml.element("speed", exactNumber(v));
    // The largest float stands for endless repetition and is written as a word, since its digits
    // would mean nothing to a reader.
    if (const float r = TVXAnimationGetRepeatCount(animation); r != 0 && r != 1)
        xml.element("repeatCount", r >= std::numeric_limits<float>::max() ? std::string("INF") : exactNumber(r));
    if (TVXAnimationGetAutoreverses(animation)) xml.element("autoreverses", "1");
    // Indexed by the two bits of the mask: 1 is forwards, 2 backwards and 3 both.
    static const char* const fills[] = {"", "forwards", "backwards", "both"};
    if (const uint8_t fill = TVXAnimationGetFillModeMask(animation)) xml.element("fillMode", fills[fill & 3]);
    TVXTimingFunction* function = TVXAnimationGetTimingFunction(animation);
    const std::string curve = timingFunctionName(function);
    if (curve.empty()) {
        // The curve has no name, so its two control points are written as four numbers, exact
        // enough to be read back unchanged.
        const TVXFloat* p = TVXTimingFunctionGetControlPoints(function);
        xml.element("timingFunction",
                    exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + " " + exactNumber(p[3]));
    } else if (curve != "linear") {
        xml.element("timingFunction", curve);
    }
    if (!key.empty()) xml.element("key", key);
    xml.end();
    xml.end();
}

void writeKeyframedAnimation(Context& cx, RfTypeRef animation, const ResolvedChannel& r, RfTypeRef timing = nullptr,
                             const std::string& key = std::string()) {
    // The keys come from the animation, while the timing may come from another one: for a simple
    // animation the keys are made for the document and the original carries the timing.
    TVXKeyframeController* controller = TVXKeyframedAnimationGetController(animation);
    const int angleComponent = r.angleComponent;
    const std::string name = cleanName(text(TVXAnimationGetName(animation)));
    cx.xml.start("animation");
    cx.xml.attribute("id", cx.idForEntity(animation));
    if (!name.empty()) cx.xml.attribute("name", name);

    const bool angle = angleComponent >= 0;
    struct Input {
        const char* semantic;
        std::string id;
    };
    std::vector<Input> inputs;
    // Leaves out a source that is absent or could not be written, so the sampler lists only inputs
    // that exist. The kind is set just before each source, because writeSource reads it from the
    // context.
    auto add = [&](const char* semantic, TVXGenericSource* source, int kind, ValueWriter w, int k) {
        if (!source) return;
        cx.sourceKind = kind;
        std::string id = writeSource(cx, source, w, k);
        if (!id.empty()) inputs.push_back({semantic, id});
    };
    // Sources must be complete before the sampler that refers to them is opened; the identifiers
    // are collected on the way.
    add("INPUT", TVXKeyframeControllerGetKeyTimes(controller), kKindTimes, nullptr, 0);
    add("OUTPUT", TVXKeyframeControllerGetValues(controller), kKindOutput, angle ? writeRadianAsDegree : nullptr,
        angle ? angleComponent : 0);
    add("INTERPOLATION", TVXKeyframeControllerGetInterpolationModes(controller), kKindInterpolation,
        writeInterpolationMode, 0);
    add("IN_TANGENT", TVXKeyframeControllerGetInTangents(controller), kKindInTangent,
        angle ? writeRadianAsDegree : nullptr, 0);
    add("OUT_TANGENT", TVXKeyframeControllerGetOutTangents(controller), kKindOutTangent,
        angle ? writeRadianAsDegree : nullptr, 0);
    cx.sourceKind = kKindNone;

    const std::string samplerID = cx.idForObject(controller);
    cx.xml.start("sampler");
    cx.xml.attribute("id", samplerID);
    for (const Input& input : inputs) {
        cx.xml.start("input");
        cx.xml.attribute("semantic", input.semantic);
        cx.xml.attribute("source", hashURL(input.id));
        cx.xml.end();
    }
    cx.xml.end();

    cx.xml.start("channel");
    cx.xml.attribute("source", hashURL(samplerID));
    // This is where the animated value gets its sid. The element that holds the value is written
    // later and finds the sid by the same address.
    cx.xml.attribute("target",
                     cx.id(r.root) + "/" + cx.sid(r.component.base, true) + (r.whole ? "" : r.component.text));
    cx.xml.end();
    writeTimingExtra(cx, timing ? timing : animation, key);
    cx.xml.end();
}

// A simple animation as the two keys of a linear channel: its values at the start and at the end
// of its content (a value it takes from the target is the target's value now; an additive one's
// are added to it), its timing in the extra. What it plays on must be a value of a node of the
// scene that a channel can name.
struct SimpleChannel {
    // Owns the keyed animation made for the document and thereby keeps its address, which serves
    // as the key of its identifier, from being reused.
    Ref<TVXKeyframedAnimation> keys;
    ResolvedChannel resolved;
    RfTypeRef animation = nullptr;
    std::string key;
};

bool isInScene(Context& cx, RfTypeRef object) {
    auto* node = as<TVXNode>(object);
    TVXNode* root = VXTVX_SceneGetRootNode(cx.scene);
    // The root itself is refused because it has no <node> element: the visual scene stands for it
    // and takes only its children.
    if (!node || node == root) return false;
    for (TVXNode* n = node; n; n = TVXNodeGetParent(n))
        if (n == root) return true;
    return false;
}

// Gives a value only if everything a channel needs has been worked out; each refusal is logged
// with its reason. The evaluation runs at the start and at the end of the content, and linear keys
// join the two results.
std::optional<SimpleChannel> resolveSimple(Context& cx, RfTypeRef animation) {
    RfTypeRef owner = nullptr, pathRoot = nullptr, path = nullptr, key = nullptr;
    const bool placed = TVXSimpleAnimationGetPlacement(animation, &owner, &pathRoot, &path, &key);
    const std::string keyText = text(key);
    const std::string label = keyText.empty() ? text(TVXAnimationGetName(animation)) : keyText;
    auto refuse = [&](const char* why) {
        TVXIO_LOG_WARNING("the simple animation \"%s\" is not written: %s", label, why);
        return std::nullopt;
    };
    if (!placed) return refuse("it has no target a document can name");
    if (!isInScene(cx, pathRoot)) return refuse("it plays on something else than a node of the scene");
    const std::string pathText = text(path);
    Ref<TVXModelDescription> description = TVXRfTypeCopyModelInfoAtPath(pathRoot, pathText.c_str(), false);
    void* address = description ? TVXModelDescriptionGetAddress(description.get()) : nullptr;
    if (!address) return refuse("its key path names no value");
    const TVXBaseType type = TVXModelDescriptionGetBaseType(description.get());
    const size_t size = TVXSizeOfBaseType(type);
    const TVXFloat duration = TVXAnimationGetDuration(animation);
    // The negated comparison refuses a NaN duration too. The size limit is that of the buffers
    // below, 128 bytes, which is a 4 by 4 matrix of doubles.
    if (size == 0 || size > sizeof(double) * 16 || !(duration > 0) || !std::isfinite(duration))
        return refuse("its value or its duration has no keyed form");
    SimpleChannel out;
    out.resolved.component = componentForAddress(cx, TVXModelDescriptionGetOwner(description.get()), address);
    if (out.resolved.component.failed || out.resolved.component.base == nullptr)
        return refuse("a channel cannot name its value");
    // Evaluated on a copy: taking a by value from the target changes the animation evaluated.
    Ref<RfInstance> copy = TVXAnimationCreateCopy(animation);
    alignas(16) uint8_t start[sizeof(double) * 16], end[sizeof(double) * 16];
    // Both buffers begin with the target's present value, from which the evaluation takes what the
    // animation leaves open.
    std::memcpy(start, address, size);
    std::memcpy(end, address, size);
    // The types must agree, as the evaluation writes into buffers of the target's size.
    if (!copy || TVXSelf<TVXSimpleAnimation>(copy.get())->targetType != type ||
        !TVXSimpleAnimationEvaluate(copy.get(), false, start, 0) ||
        !TVXSimpleAnimationEvaluate(copy.get(), false, end, 1))
        return refuse("its values cannot be evaluated for its target");
    // Two keys suffice, at time 0 and at the duration. The easing is not baked in; it travels in
    // the timing extra.
    Ref<TVXKeyframeController> controller = TVXKeyframeControllerCreateWithCapacity(2, type, true, false, false, false);
    if (!controller ||
        !TVXKeyframeControllerSetKeyframeAtIndex(controller.get(), 0, start, kTVXInterpolationModeLinear, nullptr,
                                                 nullptr, nullptr, 0, 0, 0, 0) ||
        !TVXKeyframeControllerSetKeyframeAtIndex(controller.get(), 1, end, kTVXInterpolationModeLinear, nullptr,
                                                 nullptr, nullptr, duration, 0, 0, 0))
        return refuse("its values have no keyed form");
    out.keys = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(out.keys.get(), controller.get());
    if (RfTypeRef name = TVXAnimationGetName(animation)) TVXAnimationSetName(out.keys.get(), name);
    out.resolved.root = pathRoot;
    out.resolved.whole = type >= kTVXBaseTypeVector2 && type <= kTVXBaseTypeColor4;
    out.resolved.angleComponent =
        rotationAngleComponent(TVXModelDescriptionGetOwner(description.get()), address, uint32_t(type));
    // Set last, after every step that could refuse.
    out.resolved.writable = true;
    out.animation = animation;
    out.key = keyText;
    return out;
}

void writeAnimationGroup(Context& cx, TVXAnimationGroup* group,
                         const std::map<const void*, ResolvedChannel>& resolved) {
    auto found = resolved.find(group);
    // A group that was never resolved, or that has nothing writable below it, leaves no empty
    // element behind.
    if (found == resolved.end() || !found->second.writable) return;
    const std::string name = cleanName(text(TVXAnimationGetName(group)));
    if (!name.empty()) cx.namePath.push_back(name);
    const RfIndex channels = TVXAnimationGroupGetAnimationChannelsCount(group);
    // A group with a timing of its own keeps its element, whose extra holds it.
    const bool wrapper = channels != 1 || hasTiming(group);
    if (wrapper) {
        cx.xml.start("animation");
        cx.xml.attribute("id", cx.idForEntity(group));
        if (!name.empty()) cx.xml.attribute("name", name);
    }
    for (RfIndex i = 0; i < channels; ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
        auto r = resolved.find(channel);
        if (r == resolved.end() || !r->second.writable) continue;
        RfTypeRef animation = TVXAnimationChannelGetAnimation(channel);
        const std::string animationName = cleanName(text(TVXAnimationGetName(animation)));
        // The name becomes the stem for the identifiers of sources without names. It is removed
        // right after the animation, so that it does not reach the next one.
        cx.namePath.push_back(animationName.empty() ? std::string("animation") : animationName);
        writeKeyframedAnimation(cx, animation, r->second);
        cx.namePath.pop_back();
    }
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(group); i < n; ++i)
        writeAnimationGroup(cx, TVXAnimationGroupGetSubGroupAtIndex(group, i), resolved);
    if (wrapper) {
        writeTimingExtra(cx, group, std::string());
        cx.xml.end();
    }
    if (!name.empty()) cx.namePath.pop_back();
}

// ---------------------------------------------------------------- the visual scene

RfTypeRef entryOf(Context& cx, RfTypeRef object) {
    // Filters attributes down to objects the library holds, because only those are written and can
    // be referred to.
    return object && TVXLibraryContainsEntry(cx.library, object) ? object : nullptr;
}

// Writes one of three forms: separate parts if a channel drives one of them, a matrix if a channel
// drives the matrix or the transform is not identity, and otherwise nothing.
void writeTransform(Context& cx, TVXTransforms* t) {
    if (!t) return;
    auto found = cx.transformRepresentation.find(t);
    const int rep = found == cx.transformRepresentation.end() ? 0 : found->second;
    if (rep == kTransformDecomposed) {
        const TVXVector3* p = TVXTransformsGetPosition(t);
        const double position[3] = {p->x, p->y, p->z};
        cx.xml.start("translate");
        cx.writeSID(&t->position);
        cx.xml.content(listOf(position, 3));
        cx.xml.end();
        TVXRotation* r = TVXTransformsGetRotation(t);
        auto rotationFound = cx.rotationRepresentation.find(t);
        const int rotation = rotationFound == cx.rotationRepresentation.end() ? 0 : rotationFound->second;
        if (r && rotation == kRotationEuler) {
            const TVXVector3* e = TVXRotationGetEuler(r);
            // Transforms apply in the order they are written, so the order z, y, x is part of the
            // rotation's meaning and must not change.
            const std::pair<const char*, const TVXFloat*> axes[] = {
                {"0 0 1 ", &e->z}, {"0 1 0 ", &e->y}, {"1 0 0 ", &e->x}};
            for (const auto& [axis, angle] : axes) {
                cx.xml.start("rotate");
                cx.writeSID(angle);
                cx.xml.content(axis + number(*angle * kDegreesPerRadian));
                cx.xml.end();
            }
        } else {
            const TVXVector4 identity = {0, 0, 1, 0};
            const TVXVector4* a = r ? TVXRotationGetAxisAngle(r) : &identity;
            // A rotation of no angle may carry no axis; readers normalise the axis, so it gets one.
            if (a->x == 0 && a->y == 0 && a->z == 0) a = &identity;
            // The axis is written as it is, and only the angle is converted to degrees.
            const double values[4] = {a->x, a->y, a->z, a->w * kDegreesPerRadian};
            cx.xml.start("rotate");
            if (r) cx.writeSID(&r->axisAngle);
            cx.xml.content(listOf(values, 4));
            cx.xml.end();
        }
        const TVXVector3* s = TVXTransformsGetScale(t);
        const double scale[3] = {s->x, s->y, s->z};
        cx.xml.start("scale");
        cx.writeSID(&t->scale);
        cx.xml.content(listOf(scale, 3));
        cx.xml.end();
        return;
    }
    // An animated matrix is written even if it is identity now, or the channel's target would be
    // missing.
    if (rep == kTransformMatrix || !TVXTransformsIsIdentity(t)) {
        cx.xml.start("matrix");
        cx.writeSID(&t->transformMatrix);
        cx.xml.content(matrixText(TVXTransformsGetMatrix(t)));
        cx.xml.end();
    }
}

void writeBindMaterial(Context& cx, TVXGeometry* geometry) {
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    const int64_t elements = mesh ? TVXMeshGetElementsCount(mesh) : 0;
    const int64_t m = geometry ? VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry) : 0;
    if (elements == 0 || m == 0) return;
    cx.xml.start("bind_material");
    cx.xml.start("technique_common");
    for (int64_t i = 0; i < elements; ++i) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, i);
        // Materials repeat if there are fewer of them than elements: with five elements and two
        // materials the indices run 0, 1, 0, 1, 0.
        TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, i % m);
        if (!element || !material) continue;
        cx.xml.start("instance_material");
        cx.xml.attribute("symbol", cx.id(element));
        cx.xml.attribute("target", hashURL(cx.idForEntity(material)));
        TVXEffectCommonProfileBindInfo* bind = TVXGeometryGetBindInfoAtIndex(geometry, i % m);
        TVXEffect* effect = TVXMaterialGetEffect(material);
        TVXEffectCommonProfile* profile = effect ? effect->commonProfile : nullptr;
        for (uint32_t s = 0; profile && s < 8; ++s) {
            if (!hasImage(profile, s)) continue;
            int64_t set = bind ? TVXEffectCommonProfileBindInfoGetPropertyUV(bind, s) : 0;
            // A negative set means that none was chosen, and the first is used.
            if (set < 0) set = 0;
            cx.xml.start("bind_vertex_input");
            cx.xml.attribute("semantic", "CHANNEL" + std::to_string(s));
            cx.xml.attribute("input_semantic", "TEXCOORD");
            // Sets are numbered from 1 in the document, as writeMeshInputs numbers them; the
            // engine's set 0 is therefore 1 here.
            cx.xml.attribute("input_set", std::to_string(set + 1));
            cx.xml.end();
        }
        cx.xml.end();
    }
    cx.xml.end();
    cx.xml.end();
}

void writeNode(Context& cx, TVXNode* node) {
    // The return comes before the recursion, so the children of a gizmo are left out together with
    // it.
    if (!node || TVXNodeIsGizmo(node)) return;
    cx.xml.start("node");
    cx.writeIDAndName(node);
    // Present if a skin lists this node as a joint. The controllers were written earlier for this
    // reason.
    cx.writeSID(node);
    if (TVXNodeIsJoint(node)) cx.xml.attribute("type", "JOINT");
    writeTransform(cx, TVXNodeGetTransform(node));

    // The schema orders a node's instances: cameras, controllers, geometries, lights.
    if (RfTypeRef camera = entryOf(cx, TVXNodeGetAttribute(node, kTVXCameraKey))) {
        cx.xml.start("instance_camera");
        cx.xml.attribute("url", hashURL(cx.idForEntity(camera)));
        cx.xml.end();
    }
    auto* geometry = as<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    auto* skinner = as<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey));
    auto* morpher = as<TVXMorpher>(TVXNodeGetAttribute(node, kTVXMorpherKey));
    TVXSkin* skin = skinner ? TVXSkinnerGetSkin(skinner) : nullptr;
    TVXMorph* morph = morpher ? TVXMorpherGetMorph(morpher) : nullptr;
    bool open = false;
    // A node has one of three kinds of shape. A skin comes before a morph because its controller
    // already refers to the morph that influences it.
    if (skin) {
        cx.xml.start("instance_controller");
        cx.xml.attribute("url", hashURL(cx.idForEntity(skin)));
        TVXNode* skeleton = TVXSkinnerGetSkeleton(skinner);
        if (skeleton) {
            // The root has no element of its own, so a skeleton at the root is named by the visual
            // scene's identifier.
            const bool isRoot = skeleton == VXTVX_SceneGetRootNode(cx.scene);
            cx.xml.element("skeleton", hashURL(isRoot ? cx.idForEntity(cx.scene) : cx.idForEntity(skeleton)));
        }
        open = true;
    } else if (morph) {
        cx.xml.start("instance_controller");
        cx.xml.attribute("url", hashURL(cx.idForEntity(morph)));
        open = true;
    } else if (geometry) {
        TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
        if (mesh && entryOf(cx, geometry)) {
            cx.xml.start("instance_geometry");
            // Refers to the mesh and not to the geometry, as it is meshes that are written as
            // <geometry> elements.
            cx.xml.attribute("url", hashURL(cx.id(mesh)));
            open = true;
        }
    }
    if (open) {
        // The materials come from the node's geometry also for skins and morphs, and they have to
        // be inside the instance element.
        writeBindMaterial(cx, geometry);
        cx.xml.end();
    }
    if (RfTypeRef light = entryOf(cx, TVXNodeGetAttribute(node, kTVXLightKey))) {
        cx.xml.start("instance_light");
        cx.xml.attribute("url", hashURL(cx.idForEntity(light)));
        cx.xml.end();
    }

    // Child nodes come before the extras, as the schema orders them.
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        writeNode(cx, TVXNodeGetChildNodeAtIndex(node, i));

    if (RfDictionaryRef info = RfDictionaryCast(TVXNodeGetAttribute(node, kTVXLightmapInfoKey))) {
        auto image = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "image"));
        auto uvSet = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "uv_set"));
        auto* engineImage = as<TVXImage>(image);
        int set = 0;
        // All parts are needed: an image with a URL and a set that reads as an integer. Otherwise
        // the whole entry is dropped with a warning.
        if (engineImage && TVXImageGetURL(engineImage) && uvSet && RfNumberGetValue(uvSet, kRfNumberIntType, &set)) {
            cx.xml.start("extra");
            cx.xml.start("technique");
            cx.xml.attribute("profile", kProfile);
            cx.xml.element("user_properties",
                           "lightmap_path=" + TVXImageGetURL(engineImage)->path() + "\nuv_set=" + std::to_string(set));
            cx.xml.end();
            cx.xml.end();
        } else {
            TVXIO_LOG_WARNING("invalid light map info - not exported");
        }
    }
    const float opacity = TVXNodeGetAlpha(node);
    const RfIndex priority = TVXNodeGetRenderingPriority(node);
    // A value an animation channel names is written whatever it holds, so that the channel's
    // target is in the document.
    const bool hidden = TVXNodeIsHidden(node) || !cx.sid(&node->hidden, false).empty();
    // Asks for the sid without creating one, so this test does not itself make the value look
    // animated.
    const bool faded = opacity != 1 || !cx.sid(&node->opacity, false).empty();
    if (hidden || faded || priority != 0) {
        cx.xml.start("extra");
        cx.xml.start("technique");
        cx.xml.attribute("profile", kProfile);
        if (hidden) {
            cx.xml.start("visibility");
            cx.writeSID(&node->hidden);
            cx.xml.content(TVXNodeIsHidden(node) ? "0" : "1");
            cx.xml.end();
        }
        if (faded) cx.floatElement("opacity", opacity, &node->opacity);
        if (priority != 0) cx.xml.element("renderingOrder", std::to_string(long(priority)));
        cx.xml.end();
        cx.xml.end();
    }
    cx.xml.end();
}

// The list is a copy and is freed here, but the objects in it remain the library's, so the result
// is good only while the library holds them.
template <class T>
std::vector<T*> entries(TVXLibraryRef library, RfTypeID kind) {
    RfIndex count = 0;
    RfTypeRef* list = TVXLibraryCopyEntriesWithKind(library, kind, &count);
    std::vector<T*> out;
    for (RfIndex i = 0; i < count; ++i)
        if (auto* object = TVXObjectCast<T>(list[i])) out.push_back(object);
    TVXFree(static_cast<void*>(list));
    return out;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The reentrant form fills a local structure, so documents written on several threads do not
    // disturb each other.
    gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

// Has to run before the animations, which create the sids; once an address has a sid, a name
// registered for it has no effect.
void registerSpotAngles(Context& cx, const std::vector<TVXLight*>& lights) {
    for (TVXLight* light : lights) {
        cx.spotAngleNames[&light->parameters[kTVXLightSpotInnerAngle]] = "spotInnerAngle";
        cx.spotAngleNames[&light->parameters[kTVXLightSpotOuterAngle]] = "spotOuterAngle";
    }
}

// The order of the parts is binding. Animations create sids and choose transform forms for what
// comes after, controllers create the sids of joints, and the nodes that use both come last.
void writeDocument(Context& cx) {
    Xml& xml = cx.xml;
    xml.start("COLLADA");
    xml.attribute("xmlns", kNamespace);
    xml.attribute("version", "1.4.1");
    xml.start("asset");
    xml.start("contributor");
    xml.element("authoring_tool", "Kemova Collada Exporter v1.0");
    xml.end();
    const std::string now = utcNow();
    xml.element("created", now);
    xml.element("modified", now);
    // The upward y axis is the starting value and stands unless the scene sets another.
    TVXVector3 up = {0, 1, 0};
    TVXSceneGetUpAxis(cx.scene, &up);
    xml.element("up_axis", up.y != 0 ? "Y_UP" : up.z == 0 ? "X_UP" : "Z_UP");
    xml.end();

    registerSpotAngles(cx, entries<TVXLight>(cx.library, TVXLightGetTypeID()));
    const auto groups = entries<TVXAnimationGroup>(cx.library, TVXAnimationGroupGetTypeID());
    cx.namePath.push_back("animation");
    std::map<const void*, ResolvedChannel> resolved;
    bool any = false;
    // Resolves all groups before the first is written, so conflicts over a transform are settled
    // and the library element is opened only if it will have content.
    for (TVXAnimationGroup* group : groups)
        if (holdsKeyframedAnimation(group) && resolveGroup(cx, group, &resolved)) any = true;
    // Kept to the end of the document: the identifiers given to them are kept by address.
    std::vector<SimpleChannel> simples;
    for (TVXSimpleAnimation* simple : entries<TVXSimpleAnimation>(cx.library, TVXSimpleAnimationGetTypeID()))
        if (std::optional<SimpleChannel> channel = resolveSimple(cx, simple)) simples.push_back(std::move(*channel));
    if (any || !simples.empty()) {
        xml.start("library_animations");
        for (TVXAnimationGroup* group : groups) writeAnimationGroup(cx, group, resolved);
        for (const SimpleChannel& simple : simples) {
            // The key is the better stem for identifiers, since simple animations often play
            // without a name.
            cx.namePath.push_back(simple.key.empty() ? std::string("animation") : cleanName(simple.key));
            writeKeyframedAnimation(cx, simple.keys.get(), simple.resolved, simple.animation, simple.key);
            cx.namePath.pop_back();
        }
        xml.end();
    }
    cx.namePath.pop_back();

    // Writes a library element only around a non-empty list, as the schema wants at least one
    // child in it.
    auto library = [&](const char* name, const auto& list, auto write) {
        if (list.empty()) return;
        xml.start(name);
        for (auto* item : list) write(cx, item);
        xml.end();
    };
    library("library_cameras", entries<TVXCamera>(cx.library, TVXCameraGetTypeID()), writeCamera);
    library("library_lights", entries<TVXLight>(cx.library, TVXLightGetTypeID()), writeLight);
    library("library_images", entries<TVXImage>(cx.library, TVXImageGetTypeID()), writeImage);
    std::vector<TVXMaterial*> materials;
    for (TVXMaterial* material : entries<TVXMaterial>(cx.library, TVXMaterialGetTypeID()))
        if (TVXMaterialGetEffect(material)) materials.push_back(material);
    library("library_materials", materials, writeMaterial);
    std::vector<TVXEffect*> effects;
    for (TVXEffect* effect : entries<TVXEffect>(cx.library, TVXEffectGetTypeID()))
        if (effect->commonProfile) effects.push_back(effect);
    library("library_effects", effects, writeEffect);

    // The meshes of the library, then those that skins and morphs name (which the library may have
    // left out), so that every controller's source is in the document.
    std::vector<TVXMesh*> meshes = entries<TVXMesh>(cx.library, TVXMeshGetTypeID());
    // Keeps the list free of duplicates while preserving its order: a mesh is appended only if the
    // set did not know it.
    std::set<TVXMesh*> listed(meshes.begin(), meshes.end());
    auto addMesh = [&](TVXMesh* mesh) {
        if (mesh && listed.insert(mesh).second) meshes.push_back(mesh);
    };
    TVXNode* root = VXTVX_SceneGetRootNode(cx.scene);
    Ref<RfArray> skinned = root ? TVXNodeCopyNodesWithAttribute(root, kTVXSkinnerKey, false) : nullptr;
    const auto morphs = entries<TVXMorph>(cx.library, TVXMorphGetTypeID());
    auto addMorphMeshes = [&](TVXMorph* morph) {
        if (!morph) return;
        TVXGeometry* morphed = TVXMorphGetMorphedGeometry(morph);
        if (!morphed) morphed = TVXMorphGetBaseGeometry(morph);
        if (morphed) addMesh(VXTVX_GeometryGetMesh(morphed));
        RfArrayRef targets = TVXMorphGetTargets(morph);
        for (RfIndex i = 0, n = targets ? RfArrayGetCount(targets) : 0; i < n; ++i)
            addMesh(as<TVXMesh>(RfArrayGetObjectAtIndex(targets, i)));
    };
    for (TVXMorph* morph : morphs) addMorphMeshes(morph);
    std::vector<TVXSkinner*> skinners;
    for (RfIndex i = 0, n = skinned ? RfArrayGetCount(skinned.get()) : 0; i < n; ++i) {
        auto* node = as<TVXNode>(RfArrayGetObjectAtIndex(skinned.get(), i));
        auto* skinner = node ? as<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey)) : nullptr;
        // Gizmo nodes are not written, so their skins are not needed either.
        if (!skinner || TVXNodeIsGizmo(node)) continue;
        skinners.push_back(skinner);
        TVXSkin* skin = TVXSkinnerGetSkin(skinner);
        if (!skin) continue;
        if (TVXGeometry* base = TVXSkinGetBaseGeometry(skin)) addMesh(VXTVX_GeometryGetMesh(base));
        addMorphMeshes(TVXSkinGetInfluencingMorph(skin));
    }
    // Geometries come before the controllers, which only refer to them; all meshes have been
    // gathered by now.
    if (!meshes.empty()) {
        xml.start("library_geometries");
        for (TVXMesh* mesh : meshes) writeMesh(cx, mesh);
        xml.end();
    }
    if (!morphs.empty() || !skinners.empty()) {
        xml.start("library_controllers");
        // Library morphs come first. One that a skin needs as well is then found already written.
        for (TVXMorph* morph : morphs) writeMorphController(cx, morph);
        for (TVXSkinner* skinner : skinners) writeSkinController(cx, skinner);
        xml.end();
    }

    // Asked for once and used twice, for the scene's element and for the reference to it;
    // skeletons at the root have used the same identifier through the map.
    const std::string sceneID = cx.idForEntity(cx.scene);
    xml.start("library_visual_scenes");
    xml.start("visual_scene");
    xml.attribute("id", sceneID);
    for (RfIndex i = 0, n = root ? TVXNodeGetChildNodesCount(root) : 0; i < n; ++i)
        writeNode(cx, TVXNodeGetChildNodeAtIndex(root, i));
    xml.end();
    xml.end();
    xml.start("scene");
    xml.start("instance_visual_scene");
    xml.attribute("url", hashURL(sceneID));
    xml.end();
    xml.end();
    xml.end();
}

void fail(Ref<KsError>* error, const std::string& text) {
    // Logs in any case, so a caller that passes no error object still leaves a trace of the
    // failure.
    TVXIO_LOG_ERROR("%s", text);
    if (error) *error = TVXErrorCreate(0, text, "");
}

}  // namespace

std::string TVXIO_COLLADA_CreateDocumentText(TVXScene* scene, TVXLibraryRef library, const KsDictionary*,
                                             Ref<KsError>* error) {
    if (!scene || !library) {
        TVXIO_ASSERT(scene && library, "null argument");
        fail(error, "Error creating the xml writer");
        return std::string();
    }
    // Fresh for each call: identifiers, sids and counters do not carry over from one document to
    // the next.
    Context cx;
    cx.scene = scene;
    cx.library = library;
    if (!cx.xml.created()) {
        fail(error, "Error creating the xml writer");
        return std::string();
    }
    if (!cx.xml.startDocument()) {
        fail(error, "Error at xmlTextWriterStartDocument");
        return std::string();
    }
    writeDocument(cx);
    if (!cx.xml.endDocument()) {
        fail(error, "Error at xmlTextWriterEndDocument");
        return std::string();
    }
    // Covers the many calls in between whose results were only noted. A document with a failed
    // call is thrown away as a whole.
    if (!cx.xml.ok()) {
        fail(error, "Error while writing the COLLADA document");
        return std::string();
    }
    return cx.xml.result();
}

bool TVXIO_COLLADA_WriteScene(TVXScene* scene, const KsURL* url, TVXLibraryRef library, const KsDictionary* options,
                              Ref<KsError>* error) {
    if (!url || !url->isFileURL()) {
        fail(error, "The scene can only be written to a file");
        return false;
    }
    // The whole text is built in memory before the file is touched, so a failed export leaves an
    // existing file as it was.
    const std::string document = TVXIO_COLLADA_CreateDocumentText(scene, library, options, error);
    // The error has already been set and logged by the call above, so nothing is added here.
    if (document.empty()) return false;
    std::string reason;
    // Written atomically, so a reader sees either the old file or the complete new one. The mode
    // lets the owner write and everyone else read.
    if (!KsFileManager::writeAtomically(url->path(), document.data(), document.size(), 0644, &reason)) {
        fail(error, "failed to write scene : " + reason);
        return false;
    }
    return true;
}

bool TVXIO_COLLADA_CanWriteSceneLossLess(TVXLibraryRef library) {
    if (!library) return true;
    // The writer knows only an effect's common profile, so a GLSL profile in the library would be
    // lost. A missing library has nothing to lose.
    for (TVXEffect* effect : entries<TVXEffect>(library, TVXEffectGetTypeID()))
        if (TVXEffectGetProfile(effect, kTVXProfileGLSL, 0)) return false;
    return true;
}
