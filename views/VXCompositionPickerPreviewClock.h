#pragma once
// The time a picker preview shows: playback that freezes at the local time it was paused at and
// resumes from there, transitions that loop forward and back, and the frame-rate ceiling a
// preview sets itself when its frames overrun their budget.

class VXPickerPreviewClock {
public:
    // A preview starts paused. `transition`: the composition follows the transition protocol.
    explicit VXPickerPreviewClock(bool transition) : transition_(transition) {}

    bool isPaused() const { return paused_; }
    void pause();
    void resume();
    // The composition time for a layer time; called once per frame by each of the two frame
    // steps (asking whether to render, rendering), as a paused preview records its frozen time
    // on its first frame and a resumed one shifts its clock on its first frame.
    double timeForTime(double layerTime);

    // 0 stands for 60 frames per second.
    static double expectedFrameRate(double requested) { return requested == 0 ? 60.0 : requested; }
    // The ceiling after a frame that took `elapsed` seconds, with `previews` previews on the
    // page: lowered in proportion to the overrun and to the previews sharing the machine, and
    // back to the expected rate once a frame fits its budget.
    static double throttledFrameRate(double expectedRate, double elapsed, double previews);

private:
    bool transition_;
    bool paused_ = true;
    double pausedTime_ = -1;
    double delayTime_ = 0;
};
