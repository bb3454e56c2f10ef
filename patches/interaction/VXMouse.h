#pragma once
// The mouse over the playing view: its position in the context's units, three buttons, the
// scroll wheel (integrated into running totals by default, with a factor and a reset), and in
// multitouch mode the rotation, magnification and swipe gestures. The position follows a change
// of the context's bounds so that it stays put on screen.
//
// The tablet: the same position, and the pen's tilt, pressure and buttons from pen events only.

#include <mutex>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXMouse : public VXPatch {
    VX_PATCH_CLASS(VXMouse, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXMouseUI");
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeNone);
        c.safe();
        c.stateKeys({"integrate", "multitouch", "integrateRotation", "integrateMagnification"});
        c.stateVersion(1);
        c.port("outputX", &VXMouse::outputX);
        c.port("outputY", &VXMouse::outputY);
        c.port("outputButton1", &VXMouse::outputButton1);
        c.port("outputButton2", &VXMouse::outputButton2);
        c.port("outputButton3", &VXMouse::outputButton3);
        c.port("outputScrollX", &VXMouse::outputScrollX);
        c.port("outputScrollY", &VXMouse::outputScrollY);
        c.port("outputScrollZ", &VXMouse::outputScrollZ);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;

    bool integrate() const { return integrate_; }
    void setIntegrate(bool on);
    bool multitouch() const { return multitouch_; }
    void setMultitouch(bool on);
    bool integrateRotation() const { return integrateRotation_; }
    void setIntegrateRotation(bool on);
    bool integrateMagnification() const { return integrateMagnification_; }
    void setIntegrateMagnification(bool on);
    const DyRect& bounds() const { return bounds_; }

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;

    VXNumberPort* outputX = nullptr;
    VXNumberPort* outputY = nullptr;
    VXBooleanPort* outputButton1 = nullptr;
    VXBooleanPort* outputButton2 = nullptr;
    VXBooleanPort* outputButton3 = nullptr;
    VXNumberPort* outputScrollX = nullptr;
    VXNumberPort* outputScrollY = nullptr;
    VXNumberPort* outputScrollZ = nullptr;
    // Present only with their options.
    VXNumberPort* _outputRotation = nullptr;
    VXNumberPort* _outputMagnification = nullptr;
    VXNumberPort* _outputSwipeX = nullptr;
    VXNumberPort* _outputSwipeY = nullptr;
    VXBooleanPort* _inputResetScroll = nullptr;
    VXNumberPort* _inputScrollFactor = nullptr;
    VXBooleanPort* _inputResetRotation = nullptr;
    VXBooleanPort* _inputResetMagnification = nullptr;

protected:
    ~VXMouse() override;

private:
    static void defineProperties();
    VXPort* make(KsClass* cls, const char* key, bool output);
    template <class P>
    void drop(P*& field, bool output);
    std::vector<GFPort*> ownInputs() const;

    // The option setters create and delete ports on the editor's thread while the patch may
    // execute on the rendering thread.
    mutable std::recursive_mutex lock_;
    DyRect bounds_{};
    bool integrate_ = false, multitouch_ = false, integrateRotation_ = false, integrateMagnification_ = false;
};

class VXTablet : public VXPatch {
    VX_PATCH_CLASS(VXTablet, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeNone);
        c.safe();
        c.port("outputX", &VXTablet::outputX);
        c.port("outputY", &VXTablet::outputY);
        c.port("outputTiltX", &VXTablet::outputTiltX);
        c.port("outputTiltY", &VXTablet::outputTiltY);
        c.port("outputPressure", &VXTablet::outputPressure);
        c.port("outputTipButton", &VXTablet::outputTipButton);
        c.port("outputLowerButton", &VXTablet::outputLowerButton);
        c.port("outputUpperButton", &VXTablet::outputUpperButton);
    }
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    const DyRect& bounds() const { return bounds_; }

    VXNumberPort* outputX = nullptr;
    VXNumberPort* outputY = nullptr;
    VXNumberPort* outputTiltX = nullptr;
    VXNumberPort* outputTiltY = nullptr;
    VXNumberPort* outputPressure = nullptr;
    VXBooleanPort* outputTipButton = nullptr;
    VXBooleanPort* outputLowerButton = nullptr;
    VXBooleanPort* outputUpperButton = nullptr;

protected:
    ~VXTablet() override;

private:
    DyRect bounds_{};
};
