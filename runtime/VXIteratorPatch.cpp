/*
 * Runs the subpatches of an iterator once per iteration and publishes the current index, position
 * and count to patches nested in it. With a rendering manager the iterations run while the next
 * execution time is being computed, and execution is left to the base class; without one,
 * execution runs them directly. Both paths share one helper that keeps the count pushed on the
 * context's iteration manager for the length of the loop. The variables patch finds its iterator
 * during setup and reads from it at each execution.
 */
#include "runtime/VXIteratorPatch.h"

#include <algorithm>
#include <limits>

#include "runtime/VXContext.h"
#include "runtime/VXPatchRenderingInfo.h"

VX_REGISTER_PATCH_CLASS(VXIterator)
VX_REGISTER_PATCH_CLASS(VXIteratorVariables)

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Saturates instead of truncating: a plain cast would turn 2^32 into 0.
inline uint32_t asCount(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }
}  // namespace

bool VXIterator::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    if (inputCount) inputCount->setIndexValue(10);
    return true;
}

double VXIterator::iterationTime(uint64_t, uint64_t, double time) const { return time; }

double VXIterator::nextExecutionTimeForSubpatches(VXContext* context, double time, const KsDictionary& arguments) {
    const uint64_t n = countValue();
    if (n != 0 && !runIterations(context, n, time, arguments)) {
        // The answer cannot carry the failure: the frame the evaluation belongs to fails.
        VXPatchRenderingInfo* info = _renderingInfo();
        // An abort also ends the iterations early, but it is not recorded as a failed evaluation.
        if (info && !info->isAborted()) info->evaluationFailed = true;
        return kInfinity;
    }
    const double m = renderingManager() ? renderingManager()->nextExecutionTime(time, arguments) : 0;
    // An updated count asks for execution no later than the current time, even if the recorded
    // subpatches need to run only later.
    return inputCount && inputCount->wasUpdated() ? std::min(m, time) : m;
}

bool VXIterator::execute(VXContext* context, double time, const KsDictionary& arguments) {
    if (renderingManager()) return VXPatch::execute(context, time, arguments);
    // Without a rendering manager each iteration's subpatches run as the base steps run them.
    const uint64_t n = countValue();
    return n == 0 || runIterations(context, n, time, arguments);
}

bool VXIterator::runIterations(VXContext* context, uint64_t count, double time, const KsDictionary& arguments) {
    VXIterationManager* im = context->iterationManager();
    VXIterationManagerPushIterationCount(im, asCount(count));
    const bool ok = executeSubpatchesPerIteration(this, im, count, time, arguments);
    // Popped on failure too, so that the levels of enclosing iterators stay balanced.
    VXIterationManagerPopIterationCount(im);
    return ok;
}

bool VXIteratorVariables::setup(VXContext*) {
    _iterator = nullptr;
    // Walks outwards and stops at the first match, so with nested iterators the innermost one
    // supplies the values.
    for (VXPatch* p = parentPatch(); p; p = p->parentPatch())
        if (auto* iterator = ksCast<VXIterator>(p)) {
            _iterator = iterator;
            break;
        }
    return true;
}

bool VXIteratorVariables::_execute(double time, const KsDictionary& arguments) {
    // The outputs are left as they are when they already carry this iteration's index and the
    // patch has run before. Index 0 never takes this shortcut.
    if (_iterator && outputIndex && outputIndex->indexValue() != 0 &&
        outputIndex->indexValue() == _iterator->_currentIndex && _executionInfo()->lastExecutionTime >= 0)
        return true;
    return VXPatch::_execute(time, arguments);
}

bool VXIteratorVariables::execute(VXContext*, double, const KsDictionary&) {
    if (!_iterator) return true;
    const uint64_t i = _iterator->_currentIndex;
    const uint64_t n = _iterator->countValue();
    outputIndex->setIndexValue(i);
    // Spreads the iterations over 0 to 1: with 5 of them, index 2 gives 0.5 and index 4 gives 1. A
    // single iteration sits in the middle, which also avoids 0 / 0.
    outputPosition->setDoubleValue(n == 1 ? 0.5 : static_cast<double>(i) / static_cast<double>(n - 1));
    outputCount->setIndexValue(n);
    return true;
}
