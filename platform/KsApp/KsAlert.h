#pragma once
// Alerts: a message, an informative text and buttons, run modally. The installed responder (a
// scripted answer in tests) always answers; without one, a backend that shows windows shows a
// panel whose first button answers Return and whose "Cancel" (or last) button answers Escape, and
// headless the last button answers, so that no run waits for a person.

#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"

enum : int64_t {
    KsAlertFirstButtonReturn = 1000,
    KsAlertSecondButtonReturn = 1001,
    KsAlertThirdButtonReturn = 1002,
};

class KsAlert : public KsObject {
    KS_DECLARE_CLASS(KsAlert)
public:
    KsAlert() = default;
    static Ref<KsAlert> alert() { return makeRef<KsAlert>(); }

    const std::string& messageText() const { return message_; }
    void setMessageText(std::string text) { message_ = std::move(text); }
    const std::string& informativeText() const { return informative_; }
    void setInformativeText(std::string text) { informative_ = std::move(text); }
    void addButtonWithTitle(std::string title) { buttons_.push_back(std::move(title)); }
    const std::vector<std::string>& buttonTitles() const { return buttons_; }

    // Answers KsAlertFirstButtonReturn plus the index of the chosen button.
    using Responder = std::function<int64_t(KsAlert* alert)>;
    static void setResponder(Responder responder);
    // An alert without buttons gets "OK".
    int64_t runModal();
    // The toolkit's alert panel, run modally: the message, the informative text and the buttons
    // from the right in order; Return answers the first, Escape the "Cancel" (or last) button.
    int64_t runAlertPanel();

protected:
    ~KsAlert() override;

private:
    std::string message_;
    std::string informative_;
    std::vector<std::string> buttons_;
};
