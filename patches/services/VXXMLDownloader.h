#pragma once
// Downloads an XML document (a news feed, typically) and outputs it as a structure (see
// VXXMLStructure.h). A rising edge of the signal or a new URL starts a download, in the
// background or, in synchronous mode, inside the execution; the document reaches the output at
// the first execution after it arrived, with a one-frame signal.

#include <string>

#include "patches/services/VXXMLStructure.h"
#include "runtime/VXDownloadPatch.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"

class VXXMLDownloader : public VXDownloadPatch {
    VX_PATCH_CLASS(VXXMLDownloader, VXDownloadPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXXMLDownloaderUI");
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateKeys({"synchronousMode"});
        c.port("inputURL", &VXXMLDownloader::inputURL);
        c.port("inputSignal", &VXXMLDownloader::inputSignal);
        c.port("outputStructure", &VXXMLDownloader::outputStructure);
        c.port("outputProgress", &VXXMLDownloader::outputProgress);
        c.port("outputSignal", &VXXMLDownloader::outputSignal);
    }
    static void defineProperties();
    static constexpr const char* kDefaultURL = "https://www.debian.org/News/news";

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    KsValue createResourceWithDownloadedData(const KsBytes& data, const KsURL* sourceURL) override;

    bool synchronousMode() const { return _synchronousMode.load(); }
    void setSynchronousMode(bool synchronous);

    VXStringPort* inputURL = nullptr;
    VXBooleanPort* inputSignal = nullptr;
    VXStructurePort* outputStructure = nullptr;
    VXNumberPort* outputProgress = nullptr;
    VXBooleanPort* outputSignal = nullptr;

private:
    // The URL of the input as the resource policy allows it; in safe mode without a host's
    // validator only http and https, and files inside the composition's own folder.
    Ref<KsURL> documentURL(const std::string& text);

    std::atomic<bool> _synchronousMode{false};
    std::atomic<bool> _debug{false};
};
