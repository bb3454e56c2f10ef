// COLLADA text through the document model, the coherency test and the conditioners: any bytes are
// opened, checked and conditioned without crashing, and a deindexing that fails leaves the
// document exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/Deindexer.h"
#include "sceneio/conditioners/Polygons2Triangles.h"
#include "sceneio/conditioners/Polylist2Triangles.h"

namespace {

const char* const kURI = "file:///vexilo-fuzz/input.dae";

std::string written(DAE* dae) {
    std::vector<char> out;
    if (!dae->writeToMemory(kURI, out)) return {};
    return std::string(out.begin(), out.end());
}

// The groups after the schema validation, which parses the schema anew on every call and would
// take most of each run; the fuzzer reaches the schema's tolerance rules through the inputs without
// an XML declaration.
void check(DAE* dae, const std::string& text) {
    Coherencytest test(dae, text.data(), text.size());
    if (text.rfind("<?xml", 0) != 0) {
        Ref<KsError> error;
        (void)test.runChecks(&error);
        return;
    }
    if (test.CHECK_counts() == 0 && test.CHECK_unique_id() + test.CHECK_links() == 0)
        (void)(test.CHECK_texture() + test.CHECK_skin() + test.CHECK_Circular_Reference());
}

void condition(DAE* dae, bool generic) {
    const std::string before = written(dae);
    Deindexer deindexer;
    deindexer.setUsesGenericVertexSetsForTesting(generic);
    deindexer.setDAE(dae);
    deindexer.init();
    if (deindexer.execute() != 0) {
        if (written(dae) != before) std::abort();  // a failed deindexing changed the document
        return;
    }
    Polylist2Triangles polylists;
    polylists.setDAE(dae);
    polylists.init();
    polylists.execute();
    Polygons2Triangles polygons;
    polygons.setDAE(dae);
    polygons.init();
    polygons.execute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        // As the import runs it: the coherency test, then the conditioners.
        TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
        if (!TVXIOCOLLADAOpenFromMemory(dae.get(), kURI, text)) return 0;
        check(dae.get(), text);
        condition(dae.get(), false);
    }
    {
        // Without the test (it is off by default), through the generic vertex sets.
        TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
        if (TVXIOCOLLADAOpenFromMemory(dae.get(), kURI, text)) condition(dae.get(), true);
    }
    return 0;
}
