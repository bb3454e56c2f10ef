#pragma once
// Helpers of the mesh tests: sources and elements made from plain values, the will-die notices of
// the process-local centre, and scene documents written through a library, stored as a binary
// property list and read back into a new library.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMesh.h"

namespace vxtest {

Ref<RfData> floatData(const std::vector<float>& values);
// A primary float source of `components` components per value.
Ref<TVXMeshSource> floatSource(uint32_t semantic, int64_t components, const std::vector<float>& values);
// A mutable one, over its own packed buffer.
Ref<TVXMeshSource> mutableFloatSource(uint32_t semantic, int64_t components, const std::vector<float>& values);
// An element of the type and width over the indices, with `primitives` primitives.
Ref<TVXMeshElement> makeElement(uint32_t type, uint32_t width, const std::vector<uint32_t>& indices,
                                uint32_t primitives);
std::vector<uint32_t> indicesOf(TVXMeshElement* element);
// The first `components` components of every value of a source, read as doubles.
std::vector<double> valuesOf(TVXMeshSource* source);

// The addresses posted with a will-die notice of that name on the process-local centre, while it
// lives.
class LocalDeaths {
public:
    explicit LocalDeaths(const char* name);
    ~LocalDeaths();
    LocalDeaths(const LocalDeaths&) = delete;
    LocalDeaths& operator=(const LocalDeaths&) = delete;
    std::vector<const void*> addresses;

private:
    std::string name_;
};

// A document holding `root` and what it refers to, as a scene file would store it (through a
// binary property list).
KsValue writeDocument(RfTypeRef root, const KsDictionary* options = nullptr);
// The library read back; null when reading or finishing it fails (with the error).
Ref<TVXLibrary> readDocument(const KsValue& document, Ref<KsError>* error = nullptr,
                             const KsDictionary* options = nullptr);
// The document's entry of a kind under a number, for tests that alter it: the document with the
// entry replaced by what `edit` makes of it.
template <class F>
KsValue editEntry(const KsValue& document, const char* kind, int64_t number, F&& edit) {
    KsValue copy = document;
    KsDictionary& storage = copy.mutableDictionary();
    KsValue kinds = *storage.find(kTVXLibraryStorageKey);
    KsValue entries = *kinds.getIfDictionary()->find(kind);
    KsValue entry = *entries.getIfDictionary()->find(std::to_string(number));
    edit(entry.mutableDictionary());
    entries.mutableDictionary().set(std::to_string(number), entry);
    kinds.mutableDictionary().set(kind, entries);
    storage.set(kTVXLibraryStorageKey, kinds);
    return copy;
}

}  // namespace vxtest
