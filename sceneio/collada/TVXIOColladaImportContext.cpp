/*
 * Asks the caller's status handler whether to go on, turns option values into the context's flags,
 * and records the messages of a load. The flags are a snapshot: one pass reads them from the
 * options dictionary, so a later change of the dictionary does not reach them until that pass runs
 * again. A message is formatted first, logged next and kept last, under a cap; the text search
 * sees the kept ones only.
 */
#include "sceneio/collada/TVXIOColladaImportContext.h"

#include <cstdio>
#include <vector>

#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOLog.h"

bool TVXIOStatusReporter::report(float progress, int status, KsError* error) {
    if (!handler) return false;
    bool stop = false;
    handler(progress, status, error, &stop, info);
    // The request is sticky: `stopped` stays true even when a later report answers false, so a
    // caller that ignored one answer can still find it.
    if (stop) stopped = true;
    return stop;
}

const char* TVXIOColladaImportResultName(TVXIOColladaImportResult result) {
    switch (result) {
        case TVXIOColladaImportResult::kImported: return "imported";
        case TVXIOColladaImportResult::kNotImported: return "not imported";
        case TVXIOColladaImportResult::kFailed: return "failed";
    }
    return "unknown";
}

bool TVXIOColladaContextBoolOption(const TVXIOColladaImportContext* context, const char* key, bool defaultValue) {
    if (!context || !context->options) return defaultValue;
    bool found = false;
    auto value = static_cast<RfTypeRef>(context->options->getString(key, &found));
    if (!found || !value) return defaultValue;
    RfTypeID type = RfGetTypeID(value);
    if (type == RfBooleanGetTypeID()) return RfBooleanGetValue(value);
    if (type == RfNumberGetTypeID()) {
        double number = 0;
        RfNumberGetValue(value, kRfNumberDoubleType, &number);
        return number != 0;
    }
    // A value of any other type counts as absent: the string "false" with a default of true
    // answers true.
    return defaultValue;
}

void TVXIOColladaContextReadOptions(TVXIOColladaImportContext* context) {
    if (!context) return;
    // Must be read before allowDocumentPrograms, which tests it: safe mode keeps document programs
    // off even when the options allow them.
    context->safeMode = TVXIOColladaContextBoolOption(context, kTVXIOSceneSourceUseSafeMode, false);
    context->strictConformance = TVXIOColladaContextBoolOption(context, kTVXIOSceneSourceStrictConformance, false);
    context->invertOpacity = TVXIOColladaContextBoolOption(context, kTVXIOSceneSourceInvertMaterialOpacity, false);
    context->useVertex4 = TVXIOColladaContextBoolOption(context, kTVXIOUseVertex4, true);
    context->forceMorphNormals = TVXIOColladaContextBoolOption(context, kTVXIOSceneSourceForceMorphNormals, false);
    context->allowDocumentPrograms =
        !context->safeMode && TVXIOColladaContextBoolOption(context, kTVXIOSceneSourceAllowDocumentPrograms, false);
}

void TVXIOColladaContextLog(TVXIOColladaImportContext* context, TVXIOColladaLogEntry::Level level, const char* format,
                            ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the writing pass reads
    // the original. A negative length is a formatting error: the text stays empty and is still
    // logged.
    va_copy(copy, arguments);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(arguments);
    switch (level) {
        case TVXIOColladaLogEntry::kError: TVXIO_LOG_ERROR("%@", RfStringCreateWithText(text).get()); break;
        case TVXIOColladaLogEntry::kWarning: TVXIO_LOG_WARNING("%@", RfStringCreateWithText(text).get()); break;
        case TVXIOColladaLogEntry::kDebug: TVXIO_LOG_DEBUG("%@", RfStringCreateWithText(text).get()); break;
    }
    // A document can make a message per element: past the cap the load keeps no more of them (the
    // import log still has each).
    if (!context || context->log.size() > kTVXIOColladaKeptLogEntries) return;
    // Message 10001 is replaced by this note; the size is then 10001, the test above drops what
    // follows, and the note appears once.
    if (context->log.size() == kTVXIOColladaKeptLogEntries)
        context->log.push_back({TVXIOColladaLogEntry::kWarning, "further messages of the load are not kept"});
    else
        context->log.push_back({level, std::move(text)});
}

bool TVXIOColladaContextLogContains(const TVXIOColladaImportContext* context, std::string_view text) {
    if (!context) return false;
    for (const TVXIOColladaLogEntry& entry : context->log)
        if (entry.text.find(text) != std::string::npos) return true;
    return false;
}
