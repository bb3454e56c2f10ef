/*
 * Turns a COLLADA document, given as a URL or as bytes, into a scene, and can also check a
 * document for coherency without building one. A load prepares the text, parses it into a document
 * model, validates it if asked, runs three conditioners over the model, reads the asset data and
 * then fills the scene. These later steps share one context that holds the model, its root, the
 * scene and a private copy of the caller's options, so what one step sets there is in place for
 * the next. Progress and errors go to an optional status reporter, whose answer can also stop the
 * load.
 */
#include "sceneio/collada/TVXIOColladaImport.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <dae.h>
#include <dae/daeErrorHandler.h>
#include <dom/domCOLLADA.h>
#include <libxml/parser.h>

#include "engine/core/TVXFileLoading.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfMutableData.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/Deindexer.h"
#include "sceneio/conditioners/Polygons2Triangles.h"
#include "sceneio/conditioners/Polylist2Triangles.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, both GMT.
constexpr double kReferenceDateOffset = 978307200.0;

Ref<RfString> str(std::string_view text) { return RfStringCreateWithText(text); }

// Takes any value, not just strings. A null dictionary or value makes it do nothing, which is why
// callers can pass optional property dictionaries and freshly created values without testing them
// first.
void setString(RfMutableDictionaryRef dictionary, const char* key, RfTypeRef value) {
    if (dictionary && value) dictionary->set(str(key).get(), value);
}

// Passes -1 where the progress reports pass a positive number, and does not look at the reporter's
// answer, since the caller is giving up anyway. Without a reporter the error is dropped.
bool fail(TVXIOStatusReporter* status, float progress, const Ref<KsError>& error) {
    if (status) status->report(progress, -1, error.get());
    return false;
}

// The folder of the document: the parent folder of a file URL, the URL without its last path
// component otherwise.
Ref<KsURL> enclosingFolderOf(const KsURL* url) {
    if (!url) return nullptr;
    Ref<KsURL> folder = url->URLByDeletingLastPathComponent();
    // A URL whose parent has no path gives null, so callers have a single test for "no folder".
    if (!folder || folder->path().empty()) return nullptr;
    return folder;
}

// Unique folders by their text.
bool arrayHoldsURL(RfArrayRef array, const KsURL* url) {
    // Compares the full text exactly, so two spellings of one folder, such as with and without a
    // final slash, count as different. Entries that are not URLs are passed over.
    for (RfIndex i = 0; i < RfArrayGetCount(array); ++i) {
        auto* held = dynamic_cast<const KsURL*>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(array, i)));
        if (held && held->absoluteString() == url->absoluteString()) return true;
    }
    return false;
}

// Looks at the first entry alone: if that one is not a URL the result is null, even when a later
// entry is. The type test comes before the cast because the value comes from the caller's options.
const KsURL* firstURL(RfTypeRef array) {
    if (!array || RfGetTypeID(array) != RfArrayGetTypeID()) return nullptr;
    auto* a = static_cast<RfArrayRef>(array);
    if (RfArrayGetCount(a) < 1) return nullptr;
    return dynamic_cast<const KsURL*>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(a, 0)));
}

// Runs the coherency test on the loaded document; its schema validation may already have been
// made (`schemaProblems`, the problems it found; null when not).
bool validateDOM(Coherencytest& test, const uint64_t* schemaProblems, TVXIOStatusReporter* status) {
    if (status && status->report(0.1f, 8)) return false;
    Ref<KsError> error;
    // The pointer, not the number, tells whether the schema pass was made: a pointer to 0 means it
    // ran and found nothing, while null makes the test run all of its checks here.
    if (schemaProblems ? test.runChecksAfterSchema(*schemaProblems, &error) : test.runChecks(&error)) return true;
    fail(status, 1.0f, error);
    TVXIO_LOG_ERROR("Found errors while checking the document for coherency:");
    // The detailed errors are optional at each level: no error object, no list under the key, or
    // entries of another type simply add no text. Each reason found takes one line of a single log
    // message.
    if (error) {
        std::string details;
        if (const KsValue* value = error->userInfo().find(VXKMV_DetailedErrorsKey))
            if (const KsArray* list = value->getIfArray())
                for (size_t i = 0; i < list->size(); ++i)
                    if (auto* detail = (*list)[i].getIfObject<KsError>())
                        details += detail->localizedFailureReason() + "\n";
        TVXIO_LOG_ERROR("%@", str(details).get());
    }
    TVXIO_LOG_ERROR("The DOM could not be loaded");
    return false;
}

// Whether the caller asks for the coherency test: "kSceneSourceCheckConsistency", else the older
// "kSceneSourceSkipConsistencyCheck" (false asks for it); off without either.
bool consistencyCheckAsked(RfDictionaryRef options) {
    TVXIOColladaImportContext reading;
    // The option reader works on a context, so a temporary one is filled with the options alone.
    // The cast is needed because that field holds a mutable dictionary.
    reading.options = const_cast<RfMutableDictionaryRef>(options);
    bool found = false;
    // The lookup is made only for its found flag, and the comma drops the text it returns.
    // Presence therefore decides: if the newer key is there, even as false, the older one is not
    // consulted.
    if (options && (options->getString(kTVXIOSceneSourceCheckConsistency, &found), found))
        return TVXIOColladaContextBoolOption(&reading, kTVXIOSceneSourceCheckConsistency, false);
    if (options && (options->getString(kTVXIOSceneSourceSkipConsistencyCheck, &found), found)) {
        TVXIO_LOG_DEBUG(
            "kTVXIOSceneSourceSkipConsistencyCheck is deprecated - use kTVXIOSceneSourceCheckConsistency instead");
        return !TVXIOColladaContextBoolOption(&reading, kTVXIOSceneSourceSkipConsistencyCheck, true);
    }
    return false;
}

template <class C>
int runConditioner(DAE* dae) {
    C conditioner;
    conditioner.setDAE(dae);
    conditioner.init();
    return conditioner.execute();
}

// Whether the tool's version is at most the threshold; a version that does not read counts as
// newer.
bool toolVersionAtMost(const std::string& tool, const int threshold[3]) {
    size_t end = tool.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return false;
    // The version is taken to be the last word: "SketchUp 7.1.0" gives "7.1.0". Trailing blanks
    // were skipped first, so they cannot yield an empty word, and text of a single word is used
    // whole.
    size_t begin = tool.find_last_of(" \t\r\n", end);
    std::string word =
        tool.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    // Parts that are absent stay 0, so "7.1" compares as 7.1.0 and is still at most a threshold of
    // {7, 1, 0}.
    long parts[3] = {0, 0, 0};
    size_t position = 0;
    // The bound includes the word's size because a final dot, as in "7.", leaves the position
    // exactly at the end, where substr is still valid and gives an empty part that reads as 0.
    for (int i = 0; i < 3 && position <= word.size(); ++i) {
        size_t dot = word.find('.', position);
        std::string part = word.substr(position, dot == std::string::npos ? std::string::npos : dot - position);
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise reject a good number. Values beyond the int range make the version count as
        // newer.
        errno = 0;
        long value = std::strtol(part.c_str(), nullptr, 10);
        if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
        parts[i] = value;
        if (dot == std::string::npos) break;
        position = dot + 1;
    }
    // The first part that differs decides. Against {7, 1, 0}, 7.0.9 is older because 0 < 1,
    // whatever its third part, and 8.0 is newer at once. Equal versions fall through to true.
    for (int i = 0; i < 3; ++i) {
        if (parts[i] < threshold[i]) return true;
        if (parts[i] > threshold[i]) return false;
    }
    return true;
}

bool containsIgnoringCase(const std::string& text, const char* needle) {
    std::string lower(text), n(needle);
    // tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(n) != std::string::npos;
}

std::string textOf(daeElement* element) { return element ? element->getCharData() : std::string(); }

// Writes what it finds to the properties, but also changes the context: the scene's up axis, and
// the opacity setting for some authoring tools. It must therefore run before the scene is filled.
// Elements the document lacks leave their keys unset.
void readAsset(TVXIOColladaImportContext* context, RfMutableDictionaryRef properties) {
    domAsset* asset = context->root->getAsset();
    if (!asset) return;
    if (domAsset::domUp_axis* up = asset->getUp_axis()) {
        // Y is the starting value and only X_UP and Z_UP replace it. Z_UP, for example, gives the
        // scene (0, 0, 1) and the property the text "0.0 0.0 1.0".
        TVXVector3 axis{0, 1, 0};
        if (up->getValue() == UPAXISTYPE_X_UP) axis = {1, 0, 0};
        if (up->getValue() == UPAXISTYPE_Z_UP) axis = {0, 0, 1};
        TVXSceneSetUpAxis(context->scene, &axis);
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %.1f %.1f", axis.x, axis.y, axis.z);
        setString(properties, kTVXIOSceneSourceAssetUpAxis, str(text).get());
    }
    if (domAsset::domUnit* unit = asset->getUnit()) {
        Ref<RfDictionary> dictionary = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                                 &kRfTypeDictionaryValueCallBacks);
        if (unit->getName()) setString(dictionary.get(), kTVXIOSceneSourceAssetUnitName, str(unit->getName()).get());
        // The number is created from a pointer, so the variable's type has to match the Float32
        // type named in the call.
        float meter = static_cast<float>(unit->getMeter());
        setString(dictionary.get(), kTVXIOSceneSourceAssetUnitMeter,
                  RfNumberCreate(kRfAllocatorDefault, kRfNumberFloat32Type, &meter).get());
        setString(properties, kTVXIOSceneSourceAssetUnit, dictionary.get());
    }
    if (asset->getContributor_array().getCount() > 0) {
        Ref<RfArray> contributors = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
        std::string lastTool;
        for (size_t i = 0; i < asset->getContributor_array().getCount(); ++i) {
            domAsset::domContributor* contributor = asset->getContributor_array()[i];
            if (!contributor) continue;
            Ref<RfDictionary> entry = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                                &kRfTypeDictionaryValueCallBacks);
            std::string tool = contributor->getAuthoring_tool() ? textOf(contributor->getAuthoring_tool()) : "";
            std::string author = contributor->getAuthor() ? textOf(contributor->getAuthor()) : "";
            if (!tool.empty()) setString(entry.get(), kTVXIOSceneSourceAssetAuthoringTool, str(tool).get());
            if (!author.empty()) setString(entry.get(), kTVXIOSceneSourceAssetAuthor, str(author).get());
            // Added even when it has neither tool nor author, so the list keeps one entry for each
            // contributor that is present.
            RfArrayAppendValue(contributors.get(), entry.get());
            // The last contributor wins, even when its tool is empty, so an earlier tool has no
            // say in the opacity decision below.
            lastTool = tool;
        }
        setString(properties, kTVXIOSceneSourceAssetContributors, contributors.get());
        bool sketch = containsIgnoringCase(lastTool, "SketchUp");
        if (sketch || containsIgnoringCase(lastTool, "Blender")) {
            static const int kSketchThreshold[3] = {7, 1, 0};
            static const int kBlenderThreshold[3] = {0, 3, 108};
            // If the text names both tools, the SketchUp threshold applies.
            if (toolVersionAtMost(lastTool, sketch ? kSketchThreshold : kBlenderThreshold)) {
                // The context has already read its options by the time this runs, so the flag is
                // set directly as well as the option. The dictionary is the load's own copy, which
                // leaves the caller's options unchanged.
                setString(context->options, kTVXIOSceneSourceInvertMaterialOpacity, RfBooleanGetShared(true));
                context->invertOpacity = true;
            }
        }
    }
    // Shared by both dates: each is stored only if its own parse succeeded, so a created date
    // cannot turn up as the modified one.
    double time = 0;
    if (asset->getCreated() && TVXIOCreateDateWithISO8601String(textOf(asset->getCreated()).c_str(), &time))
        setString(properties, kTVXIOSceneSourceAssetCreated, RfDateCreate(kRfAllocatorDefault, time).get());
    if (asset->getModified() && TVXIOCreateDateWithISO8601String(textOf(asset->getModified()).c_str(), &time))
        setString(properties, kTVXIOSceneSourceAssetModified, RfDateCreate(kRfAllocatorDefault, time).get());
}

Ref<RfDictionary> newMutableDictionary() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

}  // namespace

Ref<KsError> TVXSceneSourceCreateError(int64_t code, const char* reason) {
    return TVXErrorCreate(code, "Could not load the scene", reason ? reason : "");
}

// Parses in steps: date and time, or a time alone, then an optional fraction, then an optional
// zone offset. Example: "2001-01-01T01:00:00+01:00" is 978310800 seconds as GMT, less 3600 for the
// offset gives 978307200, and less the reference offset gives 0. On failure the output is left
// untouched.
bool TVXIOCreateDateWithISO8601String(const char* text, double* absoluteTime) {
    if (!text) return false;
    struct tm parts {};
    const char* rest = nullptr;
    for (const char* format : {"%Y%m%dT%H%M%S", "%Y-%m-%dT%H:%M:%S"}) {
        // Cleared before each try because a format that fails halfway may already have filled some
        // fields.
        parts = tm{};
        rest = strptime(text, format, &parts);
        if (rest) break;
    }
    if (!rest) {
        for (const char* format : {"%H%M%S", "%H:%M:%S"}) {
            parts = tm{};
            rest = strptime(text, format, &parts);
            if (rest) break;
        }
        if (!rest) return false;
        time_t now = time(nullptr);
        struct tm today {};
        // A time without a date is placed on the current day in GMT, so the result depends on when
        // the call is made.
        gmtime_r(&now, &today);
        parts.tm_year = today.tm_year;
        parts.tm_mon = today.tm_mon;
        parts.tm_mday = today.tm_mday;
    }
    double fraction = 0;
    if (*rest == '.' || *rest == ',') {
        double scale = 0.1;
        ++rest;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01. A comma is
        // accepted as the separator too.
        while (std::isdigit(static_cast<unsigned char>(*rest))) {
            fraction += (*rest - '0') * scale;
            scale /= 10;
            ++rest;
        }
    }
    // timegm reads the fields as GMT, whatever the machine's time zone. Text without a numeric
    // offset keeps this reading.
    double seconds = static_cast<double>(timegm(&parts)) + fraction;
    if (*rest == '+' || *rest == '-') {
        // A positive offset means the local clock is ahead of GMT, so it is subtracted:
        // 12:00+02:00 is 10:00 GMT.
        int sign = *rest == '+' ? -1 : 1;
        ++rest;
        struct tm offset {};
        const char* end = nullptr;
        // The hours-only form has to come last: it would match the start of "0530" or "05:30" and
        // lose the minutes.
        for (const char* format : {"%H%M", "%H:%M", "%H"}) {
            offset = tm{};
            end = strptime(rest, format, &offset);
            if (end) break;
        }
        if (!end) return false;
        seconds += sign * (offset.tm_hour * 3600.0 + offset.tm_min * 60.0);
    }
    if (absoluteTime) *absoluteTime = seconds - kReferenceDateOffset;
    return true;
}

// If both data and a URL are given, the bytes come from the data and the URL serves only as the
// base. Options, status and properties may each be null.
Ref<TVXScene> TVXIO_COLLADA_LoadScene(const KsURL* url, RfTypeRef data, TVXLibraryRef library, RfDictionaryRef options,
                                      TVXIOStatusReporter* status, RfMutableDictionaryRef properties) {
    // A true answer from the reporter asks for a stop. The load then returns null without
    // reporting an error.
    if (status && status->report(0.0f, 4)) return nullptr;
    if (options) {
        bool verbose = false;
        auto* value = static_cast<RfTypeRef>(options->getString(kTVXIOSceneSourceVerboseMode));
        // Only a real Boolean can turn verbose mode on, and any other type counts as false.
        // Without options the model's current setting is not touched.
        if (value && RfGetTypeID(value) == RfBooleanGetTypeID()) verbose = RfBooleanGetValue(value);
        TVXIOCOLLADASetDocumentModelVerbose(verbose);
    }
    if (!url && !data) {
        fail(status, 0.0f, TVXSceneSourceCreateError(-2, "No data or file to load from"));
        return nullptr;
    }

    std::string text;
    std::string documentURI;
    Ref<KsURL> base;
    if (data) {
        if (RfGetTypeID(data) != RfDataGetTypeID() && RfGetTypeID(data) != RfMutableDataGetTypeID()) {
            fail(status, 0.0f, TVXSceneSourceCreateError(-2, "No data or file to load from"));
            return nullptr;
        }
        text.assign(reinterpret_cast<const char*>(RfDataGetBytePtr(data)), static_cast<size_t>(RfDataGetLength(data)));
        if (url) {
            base = KsURL::URLWithString(url->absoluteString());
        } else if (options) {
            // Data without a URL has no folder of its own; the first asset folder stands in.
            const KsURL* folder =
                firstURL(static_cast<RfTypeRef>(options->getString(kTVXIOSceneSourceAssetDirectoryURLs)));
            // The made-up file name makes the asset folder the parent of the base, just as with a
            // document that really lies in that folder.
            if (folder) base = folder->URLByAppendingPathComponent("document.dae");
        }
    } else {
        Ref<KsError> error;
        Ref<RfData> content = TVXCreateDataWithContentOfURL(url, &error);
        if (!content) {
            fail(status, 0.0f, error ? error : KsError::make(KsPOSIXErrorDomain, 2, "No such file or directory"));
            return nullptr;
        }
        text.assign(reinterpret_cast<const char*>(RfDataGetBytePtr(content.get())),
                    static_cast<size_t>(RfDataGetLength(content.get())));
        base = KsURL::URLWithString(url->absoluteString());
    }
    // The document model needs a document URI; a document without a base gets one that names no
    // folder on the machine. References are resolved by the importers, never by the model.
    documentURI = base ? base->absoluteString() : std::string("vexilo-memory:/document.dae");
    // Shortens only the name handed to the model and the schema check. The enclosing folder is
    // worked out from the base, which keeps its full length.
    if (documentURI.size() > 1023) documentURI.resize(1023);

    // Both passes must be done before the text is shared: the validator and the parser read the
    // same bytes at the same time below, so nothing may change them from then on.
    TVXIOCOLLADAReadCommaDecimals(&text);
    TVXIOCOLLADAEscapeFragmentReferences(&text);
    TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
    // The schema validation of the coherency test reads the text alone: it runs while the model
    // reads the text, and the rest of the test waits for both.
    const bool check = consistencyCheckAsked(options);
    std::optional<Coherencytest> test;
    // Declared after the text, the URI and the test so that it is destroyed first. A future from
    // std::async waits for its task when destroyed, so the thread cannot outlive what it refers
    // to, even if an exception leaves the function.
    std::future<uint64_t> schema;
    if (check) {
        // libxml2 wants its global setup done by one thread before others use the library, so this
        // comes before the task starts.
        xmlInitParser();
        test.emplace(dae.get(), text.data(), text.size());
        // The explicit launch policy is needed for a real second thread: with the default one the
        // work could be put off until get() is called.
        schema = std::async(std::launch::async, [&test, &documentURI] { return test->CHECK_xmlfile(documentURI); });
    }
    Ref<KsError> parseError;
    domCOLLADA* root = TVXIOCOLLADAOpenFromMemory(dae.get(), documentURI, text, &parseError);
    // Waits for the validation before the root is tested, so the failure return below leaves no
    // work running. The future is valid only if the check was asked for, and get() can be called
    // on it just once.
    const uint64_t schemaProblems = schema.valid() ? schema.get() : 0;
    if (!root) {
        TVXIO_LOG_ERROR("The DOM could not be loaded");
        fail(status, 0.0f,
             TVXSceneSourceCreateError(
                 -1, "An error occurred while parsing the COLLADA file. Please check that it has not been corrupted."));
        return nullptr;
    }

    Ref<RfDictionary> contextOptions =
        options ? RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, options) : newMutableDictionary();
    // Copied into a new array for the same reason as the options: the document's folder may be
    // appended, and the caller's array must not grow.
    Ref<RfArray> folders;
    if (auto* given = static_cast<RfTypeRef>(contextOptions->getString(kTVXIOSceneSourceAssetDirectoryURLs));
        given && RfGetTypeID(given) == RfArrayGetTypeID())
        folders = RfArrayCreateMutableCopy(kRfAllocatorDefault, 0, static_cast<RfArrayRef>(given));
    else
        folders = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    Ref<KsURL> folder = url ? enclosingFolderOf(base.get()) : nullptr;
    if (folder) {
        contextOptions->set(str(kTVXIOEnclosingDirectoryURL).get(), folder.get());
        // Appended last, so the folders the caller named keep their places ahead of the document's
        // own.
        if (!arrayHoldsURL(folders.get(), folder.get())) RfArrayAppendValue(folders.get(), folder.get());
    }
    contextOptions->set(str(kTVXIOSceneSourceAssetDirectoryURLs).get(), folders.get());
    // These entries start empty for each load and replace whatever the caller's options held under
    // the same keys, so nothing carries over from an earlier import.
    contextOptions->set(str(kTVXIONodeToSIDKey).get(), newMutableDictionary().get());
    Ref<RfDictionary> skinning = newMutableDictionary();
    skinning->set(str(kTVXIOSkinningUsedGeometriesKey).get(),
                  RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).get());
    contextOptions->set(str(kTVXIOSkinningImportKey).get(), skinning.get());
    contextOptions->set(str(kTVXIOMorphingImportKey).get(), newMutableDictionary().get());
    TVXIO_LOG_DEBUG("dom successfully loaded");

    Ref<TVXScene> scene = TVXSceneCreate();
    // The context is given raw pointers to the model, scene and options. Their owners are declared
    // above it and so live longer than it does.
    TVXIOColladaImportContext context;
    context.dae = dae.get();
    context.root = root;
    context.scene = scene.get();
    context.library = library;
    context.options = contextOptions.get();
    context.enclosingFolder = folder;
    context.status = status;
    // Needs the options set just above, and has to come before readAsset, which may switch the
    // opacity flag on afterwards.
    TVXIOColladaContextReadOptions(&context);

    // Done before the conditioners run, so the test judges the model as it was loaded. Passing the
    // count keeps the schema validation from being run a second time.
    if (check && !validateDOM(*test, &schemaProblems, status)) return nullptr;
    if (status && status->stopped) return nullptr;

    if (status && status->report(0.5f, 12)) return nullptr;
    // Only this conditioner can end the load. The results of the two triangle conditioners that
    // follow are not looked at.
    if (runConditioner<Deindexer>(dae.get()) != 0) {
        TVXIO_LOG_ERROR("Could not deindex.");
        fail(status, 1.0f, TVXSceneSourceCreateError(-5, "The meshes in the document appear to be corrupted."));
        return nullptr;
    }
    runConditioner<Polylist2Triangles>(dae.get());
    runConditioner<Polygons2Triangles>(dae.get());
    if (status && status->report(0.7f, 12)) return nullptr;

    readAsset(&context, properties);
    Ref<KsError> error;
    if (!TVXIOFillSceneFromDOM(&context, &error)) return nullptr;
    // The answer is ignored here: the scene is complete, so a stop asked for at this point comes
    // too late.
    if (status) status->report(1.0f, 16);
    return scene;
}

// The outcome goes only to the reporter and the log, as nothing is returned. No scene is created
// and no conditioner runs.
void TVXIO_COLLADA_PerformConsistencyCheck(const KsURL* url, TVXIOStatusReporter* status) {
    if (!url) return;
    Ref<RfData> content = TVXCreateDataWithContentOfURL(url, nullptr);
    if (!content) return;
    std::string text(reinterpret_cast<const char*>(RfDataGetBytePtr(content.get())),
                     static_cast<size_t>(RfDataGetLength(content.get())));
    TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
    // The same two passes as in a load, in the same order, so that the check judges the text a
    // load would parse.
    TVXIOCOLLADAReadCommaDecimals(&text);
    TVXIOCOLLADAEscapeFragmentReferences(&text);
    // A document the load refuses (an entity, a document type, text that does not parse) fails the
    // check: what is left of it after the refusal is not what the file holds.
    Ref<KsError> refused;
    if (!TVXIOCOLLADAOpenFromMemory(dae.get(), url->absoluteString(), text, &refused)) {
        TVXIO_LOG_ERROR("The DOM could not be loaded");
        fail(status, 1.0f,
             refused ? refused
                     : TVXSceneSourceCreateError(-1,
                                                 "An error occurred while parsing the COLLADA file. Please check "
                                                 "that it has not been corrupted."));
        return;
    }
    // Built only after the text has its final form and the model has been opened, since it is
    // given both.
    Coherencytest test(dae.get(), text.data(), text.size());
    // No schema pass was made beforehand, so null is passed and the test does its whole work here,
    // on the calling thread.
    validateDOM(test, nullptr, status);
}
