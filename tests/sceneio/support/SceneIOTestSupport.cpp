/*
 * Builds COLLADA 1.4.1 text by joining strings, from single inputs and sources up to a whole
 * document, and opens it in a document model to be inspected or written back. The builders nest:
 * geometry() wraps two sources and a <vertices> element around the primitives it is given, and
 * library() passes geometries on to colladaDocument(). ColladaConversion wraps its body in the
 * same envelope and ties an import context to the objects it holds; its options are read before
 * the scene is filled. Ids and text go in unescaped, so callers pass valid XML.
 */
#include "tests/sceneio/support/SceneIOTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/core/TVXNodeAttributes.h"
#include "platform/Rf/RfValue.h"
#include "platform/Sys/SysLog.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "tests/support/TestSupport.h"

using namespace ColladaDOM141;

namespace vxtest {

std::string colladaDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><created>2024-01-01T00:00:00Z</created><modified>2024-01-01T00:00:00Z</modified></asset>\n" +
           body + "\n</COLLADA>\n";
}

std::string colladaGeometry(const std::string& id, const std::string& meshBody) {
    return "<geometry id=\"" + id + "\"><mesh>" + meshBody + "</mesh></geometry>";
}

std::string colladaFloatSource(const std::string& id, const std::vector<double>& values, int stride) {
    std::ostringstream out;
    out << "<source id=\"" << id << "\"><float_array id=\"" << id << "-array\" count=\"" << values.size() << "\">";
    for (size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
    // The accessor's count is in whole elements: 6 values at stride 3 give 2, and a remainder is
    // dropped. Stride 0 gives count 0 instead of a division by zero.
    out << "</float_array><technique_common><accessor source=\"#" << id << "-array\" count=\""
        << (stride ? values.size() / stride : 0) << "\" stride=\"" << stride << "\">";
    static const char* names[] = {"X", "Y", "Z", "W", "A", "B", "C", "D"};
    // There are eight names, so a larger stride is still written in the attribute but gets eight
    // params.
    for (int i = 0; i < stride && i < 8; ++i) out << "<param name=\"" << names[i] << "\" type=\"float\"/>";
    out << "</accessor></technique_common></source>";
    return out.str();
}

std::vector<double> positions(int n) {
    std::vector<double> v;
    // Each component tells the index by itself: position 2 is (2, 20, 200).
    for (int i = 0; i < n; ++i) v.insert(v.end(), {double(i), 10.0 * i, 100.0 * i});
    return v;
}

std::string vertexInput(const std::string& vertices, int offset) {
    return "<input semantic=\"VERTEX\" source=\"#" + vertices + "\" offset=\"" + std::to_string(offset) + "\"/>";
}

std::string input(const std::string& semantic, const std::string& source, int offset) {
    return "<input semantic=\"" + semantic + "\" source=\"#" + source + "\" offset=\"" + std::to_string(offset) +
           "\"/>";
}

std::string geometry(const std::string& id, int n, const std::string& primitives) {
    return colladaGeometry(id, colladaFloatSource(id + "-pos", positions(n), 3) +
                                   colladaFloatSource(id + "-nrm", {0, 0, 1, 1, 0, 0}, 3) + "<vertices id=\"" + id +
                                   "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>" +
                                   primitives);
}

std::string triangles(const std::string& inputs, const std::string& p, int count) {
    // The count is written as given and not worked out from `p`, so the two can be made to
    // disagree.
    return "<triangles count=\"" + std::to_string(count) + "\">" + inputs + "<p>" + p + "</p></triangles>";
}

std::string library(const std::string& geometries, const std::string& more) {
    return colladaDocument("<library_geometries>" + geometries + "</library_geometries>" + more);
}

ColladaFixture::ColladaFixture(const std::string& text, const std::string& uri)
    : text_(text), uri_(uri), dae_(TVXIOCOLLADACreateDocumentModel()) {
    // Text that does not open leaves root_ null, which written() and byID() allow for.
    root_ = TVXIOCOLLADAOpenFromMemory(dae_.get(), uri_, text_);
}

std::string ColladaFixture::written() const {
    std::vector<char> out;
    // A failed open and a failed write both answer the empty string.
    if (!root_ || !dae_->writeToMemory(uri_, out)) return {};
    return std::string(out.begin(), out.end());
}

std::vector<double> floatValues(domSource* source) {
    std::vector<double> out;
    // A missing source or array reads as no values.
    if (!source || !source->getFloat_array()) return out;
    const domListOfFloats& v = source->getFloat_array()->getValue();
    for (size_t i = 0; i < v.getCount(); ++i) out.push_back(v[i]);
    return out;
}

std::vector<uint64_t> pValues(domP* p) {
    std::vector<uint64_t> out;
    if (!p) return out;
    for (size_t i = 0; i < p->getValue().getCount(); ++i) out.push_back(p->getValue()[i]);
    return out;
}

bool rerunInChildProcess(const std::string& environment) {
    return rerunInChildProcess("VX_SCENEIO_TEST_CHILD",
                               {"TVXIOEnableLogging", "TVXIOEnableDebugLogging", "UseIOStrictMode"}, environment);
}

ColladaConversion::ColladaConversion(const std::string& body, const std::string& uri)
    : fixture(colladaDocument(body), uri) {
    context.dae = fixture.dae();
    context.root = fixture.root();
    context.scene = scene.get();
    context.library = library.get();
    // The options are only attached here; their values count from readOptions() on, so a test can
    // fill them after construction.
    context.options = options.get();
}

void ColladaConversion::readOptions() { TVXIOColladaContextReadOptions(&context); }

bool ColladaConversion::fill() {
    // The error object goes away on return; what stays is the answer, in `converted`.
    Ref<KsError> error;
    converted = TVXIOFillSceneFromDOM(&context, &error);
    return converted;
}

TVXNode* ColladaConversion::root() const { return VXTVX_SceneGetRootNode(scene.get()); }

TVXNode* ColladaConversion::node(const char* id) const {
    return TVXNodeGetNodeWithID(root(), RfStringCreateWithText(id).get());
}

bool ColladaConversion::logged(const std::string& text) const { return TVXIOColladaContextLogContains(&context, text); }

}  // namespace vxtest
