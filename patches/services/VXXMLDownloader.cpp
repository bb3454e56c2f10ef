/*
 * Fetches an XML document and publishes it as a structure, through the base class's download or by
 * a direct read inside the execution. Both ways turn the bytes into a structure in
 * createResourceWithDownloadedData, where a null value stands for failure. Each execution first
 * delivers a finished download, then looks for a trigger, then sets the progress.
 * nextExecutionTime keeps the patch running while a download is under way and for one more
 * execution after a signal, so that the signal falls again.
 */
#include "patches/services/VXXMLDownloader.h"

#include <limits>

#include "graph/GFLog.h"
#include "patches/common/VXServiceURLPolicy.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXXMLDownloader)

void VXXMLDownloader::defineProperties() {
    static const bool defined = [] {
        KsProperties<VXXMLDownloader>(VXXMLDownloader::staticClass())
            .add(
                "synchronousMode", [](const VXXMLDownloader& p) { return KsValue(p.synchronousMode()); },
                [](VXXMLDownloader& p, const KsValue& v) { p.setSynchronousMode(v.boolValue()); });
        return true;
    }();
    (void)defined;
}

bool VXXMLDownloader::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXDownloadPatch::initWithIdentifier(identifier)) return false;
    inputURL->setStringValue(kDefaultURL);
    inputSignal->setBooleanValue(true);
    return true;
}

void VXXMLDownloader::setSynchronousMode(bool synchronous) {
    if (synchronous == _synchronousMode.load()) return;
    _synchronousMode = synchronous;
    // A download begun in the background would otherwise go on after the switch, although execute
    // no longer collects it in synchronous mode.
    if (isRendering()) cancelDownload();
}

bool VXXMLDownloader::setup(VXContext* context) {
    if (!VXDownloadPatch::setup(context)) return false;
    outputStructure->setStructureValue(KsValue());
    // A copy for createResourceWithDownloadedData, which reads this flag instead of asking for the
    // debugging mode itself; execute refreshes it.
    _debug = debuggingMode();
    return true;
}

KsValue VXXMLDownloader::createResourceWithDownloadedData(const KsBytes& data, const KsURL* sourceURL) {
    const std::string where = sourceURL ? sourceURL->loggableString() : std::string();
    std::string error;
    // Empty data never reaches the parser, so no error text exists and the log shows "(null)".
    Ref<VXStructure> structure = data.empty() ? Ref<VXStructure>() : VXStructureFromXMLData(data, &error);
    if (!structure) {
        GFLog("XML parsing for URL \"%@\" failed with error: %@", where, error.empty() ? "(null)" : error);
        return KsValue();
    }
    if (_debug.load()) GFLog("Done parsing XML from URL \"%@\"", where);
    return KsValue(structure);
}

Ref<KsURL> VXXMLDownloader::documentURL(const std::string& text) { return VXServiceDocumentURL(this, text); }

bool VXXMLDownloader::execute(VXContext*, double, const KsDictionary&) {
    const bool debug = debuggingMode();
    _debug = debug;
    // Deliver.
    std::optional<KsValue> resource = synchronousMode() ? std::nullopt : getDownloadedResource();
    if (resource) {
        // A null resource is a finished download that gave no structure; an absent one means there
        // is nothing to deliver, and the previous structure stays.
        if (resource->isNull()) {
            outputStructure->setStructureValue(KsValue());
            outputSignal->setBooleanValue(false);
        } else {
            outputStructure->setStructureValue(*resource);
            outputSignal->setBooleanValue(true);
            if (debug) GFLog("XML downloaded");
        }
    } else {
        outputSignal->setBooleanValue(false);
    }
    // Trigger.
    if ((inputSignal->wasUpdated() && inputSignal->booleanValue()) || inputURL->wasUpdated()) {
        // Delivery comes before this, so a document that has already arrived is still published
        // when a new trigger falls in the same execution.
        cancelDownload();
        const std::string text = inputURL->stringValue();
        Ref<KsURL> url = documentURL(text);
        if (!url) {
            outputStructure->setStructureValue(KsValue());
        } else if (!synchronousMode() && !url->isFileURL()) {
            // A successful start leaves the old structure on the output until the new document is
            // delivered.
            if (downloadResource(url.get())) {
                if (debug) GFLog("Downloading xml data from URL \"%@\"", url->loggableString());
            } else {
                GFLog("Failed starting xml download for URL \"%@\"", url->loggableString());
                outputStructure->setStructureValue(KsValue());
            }
        } else {
            // Synchronous mode, and files (read directly, the download connection fetches only
            // http and https).
            Ref<KsError> error;
            std::optional<KsBytes> data = dataWithContentsOfURL(url.get(), &error);
            KsValue structure = data ? createResourceWithDownloadedData(*data, url.get()) : KsValue();
            if (!structure.isNull()) {
                if (debug) GFLog("Downloaded xml data from URL \"%@\"", url->loggableString());
                outputStructure->setStructureValue(structure);
                outputSignal->setBooleanValue(true);
            } else {
                outputStructure->setStructureValue(KsValue());
            }
        }
    }
    // Progress.
    if (isDownloading())
        outputProgress->setDoubleValue(downloadProgress());
    else
        outputProgress->setDoubleValue(outputStructure->structureValue() ? 1 : 0);
    return true;
}

double VXXMLDownloader::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    // A raised signal asks for another execution even in synchronous mode, because only execute
    // can lower it.
    if (!inputURL->stringValue().empty() && ((!synchronousMode() && isDownloading()) || outputSignal->booleanValue()))
        return time;
    if (inputURL->wasUpdated()) return time;
    // With the signal low and the URL unchanged nothing can start a download, so no further
    // execution is asked for.
    if (!inputSignal->booleanValue()) return std::numeric_limits<double>::infinity();
    if (inputSignal->wasUpdated()) return time;
    return VXDownloadPatch::nextExecutionTime(context, time, arguments);
}
