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
    std::unique_ptr<DAE> dae_;
    ColladaDOM141::domCOLLADA* root_ = nullptr;
};

// The values of a float source's array, of a <p>, and so on.
std::vector<double> floatValues(ColladaDOM141::domSource* source);
std::vector<uint64_t> pValues(ColladaDOM141::domP* p);

// Captures what is written to the system log while it lives.
class SystemLog {
public:
    SystemLog();
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    size_t countContaining(const std::string& text) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// In the test process: runs the current test again in a new process with `environment` (for
// example "TVXIOEnableLogging=1"), checks that it passed there and answers true. In that process:
// false, so that the test body runs.
bool rerunInChildProcess(const std::string& environment);

}  // namespace vxtest
