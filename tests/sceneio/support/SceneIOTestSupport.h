#pragma once
// Helpers of the scene import's tests: COLLADA documents made from small pieces, opened in a
// document model, written back and looked at; the import's log lines; tests that run again in a
// process of their own (for the switches the import reads once).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "platform/Rf/RfDictionary.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"
#include "tests/support/SysLogCapture.h"

namespace vxtest {

// A COLLADA 1.4.1 document around the given library and scene text.
std::string colladaDocument(const std::string& body);
// A <geometry> with a mesh of the given inner text.
std::string colladaGeometry(const std::string& id, const std::string& meshBody);
// A <source> of float values with an accessor of `stride` params named X, Y, Z, W... (type float).
std::string colladaFloatSource(const std::string& id, const std::vector<double>& values, int stride);

// Positions 0..n-1 at (i, 10 i, 100 i).
std::vector<double> positions(int n);
std::string vertexInput(const std::string& vertices, int offset);
std::string input(const std::string& semantic, const std::string& source, int offset);
// A geometry `id` with `n` positions in "<id>-pos", two normals in "<id>-nrm", its <vertices>
// "<id>-v", and the primitives.
std::string geometry(const std::string& id, int n, const std::string& primitives);
std::string triangles(const std::string& inputs, const std::string& p, int count);
// A document whose <library_geometries> holds the geometries, followed by `more`.
std::string library(const std::string& geometries, const std::string& more = "");

// A document model holding one document parsed from text (through the import's opener).
class ColladaFixture {
public:
    explicit ColladaFixture(const std::string& text, const std::string& uri = "file:///vexilo-test/fixture.dae");
    DAE* dae() const { return dae_.get(); }
    ColladaDOM141::domCOLLADA* root() const { return root_; }
    const std::string& text() const { return text_; }
    // The document as the model writes it.
    std::string written() const;
    template <class T>
    T* byID(const std::string& id) const {
        return daeSafeCast<T>(dae_->getDatabase()->idLookup(id, root_ ? root_->getDocument() : nullptr));
    }

private:
    std::string text_;
    std::string uri_;
    TVXIOCOLLADADocumentModel dae_;
    ColladaDOM141::domCOLLADA* root_ = nullptr;
};

// A document in a fixture, converted into a new scene and library through the load's conversion
// with options the test may fill before calling convert().
struct ColladaConversion {
    ColladaFixture fixture;
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<RfDictionary> options =
        RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    TVXIOColladaImportContext context;
    bool converted = false;

    explicit ColladaConversion(const std::string& body, const std::string& uri = "file:///vexilo-test/fixture.dae");
    // Reads the options into the context (a test may change the context after it).
    void readOptions();
    // Fills the scene from the document, after readOptions(); answers and keeps whether it did.
    bool fill();
    bool convert() {
        readOptions();
        return fill();
    }
    TVXNode* root() const;
    TVXNode* node(const char* id) const;
    bool logged(const std::string& text) const;
};

// The values of a float source's array, of a <p>, and so on.
std::vector<double> floatValues(ColladaDOM141::domSource* source);
std::vector<uint64_t> pValues(ColladaDOM141::domP* p);

using SystemLog = SysLogCapture;

// In the test process: runs the current test again in a new process with `environment` (for
// example "TVXIOEnableLogging=1"), checks that it passed there and answers true. In that process:
// false, so that the test body runs.
bool rerunInChildProcess(const std::string& environment);

}  // namespace vxtest
