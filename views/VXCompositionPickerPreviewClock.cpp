/*
 * Maps layer time to composition time through an offset that grows by the length of each pause.
 */
#include "views/VXCompositionPickerPreviewClock.h"

#include <cmath>

void VXPickerPreviewClock::pause() {
    if (paused_) return;
    paused_ = true;
    pausedTime_ = -1;
}

void VXPickerPreviewClock::resume() { paused_ = false; }

double VXPickerPreviewClock::timeForTime(double layerTime) {
    const double local = layerTime - delayTime_;
    double answer;
    if (paused_) {
        if (pausedTime_ < 0) pausedTime_ = local;
        answer = pausedTime_;
    } else if (pausedTime_ >= 0) {
        // Frozen at 10 and resumed at 14, the delay grows by 4 and playback goes on from 10.
        delayTime_ += local - pausedTime_;
        answer = pausedTime_;
        pausedTime_ = -1;
    } else {
        answer = local;
    }
    if (!transition_) return answer;
    if (paused_) return 0.5;
    // A triangle wave 4 seconds long: 1 gives 0.5, and 3 gives 1.5, folded back to 0.5.
    double r = std::fmod(answer * 0.5, 2.0);
    if (r > 1) r = 2 - r;
    return r;
}

double VXPickerPreviewClock::throttledFrameRate(double expectedRate, double elapsed, double previews) {
    const double budget = 1.0 / expectedRate;
    if (elapsed > budget) return expectedRate / (previews * elapsed / budget);
    return expectedRate;
}
