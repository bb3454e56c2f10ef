// Conditions a COLLADA 1.4.1 file as the import does before converting it, and writes it back:
//
//   collada_condition [--check] [--generic] <input.dae> <output.dae>
//
// --check runs the coherency test first and prints its detailed errors (one a line: code, element
// type, ID or line, reason), exiting with 2 when it fails; --generic makes the deindexer take the
// generic vertex set everywhere. Exits with 3 when deindexing fails, 1 when the input cannot be
// read or the output written.
#include <cstdio>
#include <filesystem>
#include <string>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "platform/Ks/core/KsError.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/Deindexer.h"
#include "sceneio/conditioners/Polygons2Triangles.h"
#include "sceneio/conditioners/Polylist2Triangles.h"
#include "tests/support/TestSupport.h"

namespace {

std::string field(const KsDictionary& info, const char* key) {
    const KsValue* v = info.find(key);
    if (!v) return "-";
    if (const std::string* s = v->getIfString()) return *s;
    if (std::optional<int64_t> i = v->getIfInt()) return std::to_string(*i);
    return "-";
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    bool generic = false;
    std::string paths[2];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check")
            check = true;
        else if (a == "--generic")
            generic = true;
        else if (count < 2)
            paths[count++] = a;
    }
    if (count != 2) {
        std::fprintf(stderr, "usage: collada_condition [--check] [--generic] <input.dae> <output.dae>\n");
        return 1;
    }
    const std::string input = std::filesystem::absolute(paths[0]).string();
    const std::string text = vxtest::readFile(input);
    TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
    const std::string uri = "file://" + input;
    Ref<KsError> error;
    if (!TVXIOCOLLADAOpenFromMemory(dae.get(), uri, text, &error)) {
        std::fprintf(stderr, "%s: %s\n", paths[0].c_str(), error ? error->localizedRecoverySuggestion().c_str() : "");
        return 1;
    }
    if (check) {
        Coherencytest test(dae.get(), text.data(), text.size());
        Ref<KsError> failure;
        if (!test.runChecks(&failure)) {
            for (const Ref<KsError>& e : test.errors()) {
                const KsDictionary& info = e->userInfo();
                const std::string where = info.find(VXKMV_ConsistencyLineNumberErrorKey)
                                              ? "line " + field(info, VXKMV_ConsistencyLineNumberErrorKey)
                                              : field(info, VXKMV_ConsistencyElementIDErrorKey);
                std::fprintf(stdout, "%lld %s %s %s\n", static_cast<long long>(e->code()),
                             field(info, VXKMV_ConsistencyElementTypeErrorKey).c_str(), where.c_str(),
                             field(info, KsLocalizedFailureReasonErrorKey).c_str());
            }
            return 2;
        }
    }
    Deindexer deindexer;
    deindexer.setUsesGenericVertexSetsForTesting(generic);
    deindexer.setDAE(dae.get());
    deindexer.init();
    if (deindexer.execute() != 0) {
        std::fprintf(stderr, "Could not deindex.\n");
        return 3;
    }
    Polylist2Triangles polylists;
    polylists.setDAE(dae.get());
    polylists.init();
    polylists.execute();
    Polygons2Triangles polygons;
    polygons.setDAE(dae.get());
    polygons.init();
    polygons.execute();
    const std::string output = std::filesystem::absolute(paths[1]).string();
    if (!dae->writeTo(uri, "file://" + output)) {
        std::fprintf(stderr, "%s: cannot be written\n", paths[1].c_str());
        return 1;
    }
    return 0;
}
