#pragma once
// Source pairs copy items from an old <source> into the new one that replaces it while a mesh is
// deindexed: item `from` of the old source (its `stride` values) becomes item `to` of the new one.
// Values the old source does not hold are not read: the new item keeps its zeros.

#include <cstdint>
#include <memory>

#include <dae.h>
#include <dom/domCOLLADA.h>

class SourcePair {
public:
    explicit SourcePair(uint64_t stride) : stride(stride) {}
    virtual void transpose(uint64_t from, uint64_t to) = 0;
    virtual ~SourcePair() = default;

    uint64_t stride;
};

// Between the <float_array> values of two sources.
class FloatSourcePair : public SourcePair {
public:
    FloatSourcePair(uint64_t stride, ColladaDOM141::domListOfFloats& oldValues,
                    ColladaDOM141::domListOfFloats& newValues)
        : SourcePair(stride), oldValues(oldValues), newValues(newValues) {}
    void transpose(uint64_t from, uint64_t to) override;

    ColladaDOM141::domListOfFloats& oldValues;
    ColladaDOM141::domListOfFloats& newValues;
};

// Between the first typed array of the old source among <int_array>, <Name_array>,
// <IDREF_array> and <bool_array>, and the new source's array of the same kind.
class AnySourcePair : public SourcePair {
public:
    AnySourcePair(uint64_t stride, ColladaDOM141::domSource* oldSource, ColladaDOM141::domSource* newSource)
        : SourcePair(stride), oldSource(oldSource), newSource(newSource) {}
    void transpose(uint64_t from, uint64_t to) override;

    ColladaDOM141::domSource* oldSource;
    ColladaDOM141::domSource* newSource;
};

// A FloatSourcePair when the old source has a <float_array>, else an AnySourcePair; the stride
// is the old source's accessor's.
std::unique_ptr<SourcePair> MakeSourcePair(ColladaDOM141::domSource* oldSource, ColladaDOM141::domSource* newSource);

// Sets the accessor's `count` to newCount and resizes every typed array of the source to stride x
// newCount values (their `count` attributes too). Answers false, changing nothing, when that
// product overflows, exceeds kMaxSourceValues or cannot be allocated.
bool ResetSource(ColladaDOM141::domSource* source, uint64_t newCount);

// The most values one typed array of a rewritten source may hold.
inline constexpr uint64_t kMaxSourceValues = uint64_t(1) << 31;
