/*
 * Settles a modal alert's answer as a button code. runModal asks the process-wide responder first,
 * and without one either takes the last button when headless or has runAlertPanel show a panel.
 * Codes follow the order of buttons_.
 */
#include "platform/KsApp/KsAlert.h"

#include <algorithm>
#include <mutex>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsDialogPanelPrivate.h"

KS_DEFINE_CLASS(KsAlert, KsObject, nullptr)

namespace {
std::mutex gResponderMutex;
KsAlert::Responder& responder() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static auto* r = new KsAlert::Responder();
    return *r;
}
}  // namespace

KsAlert::~KsAlert() = default;

void KsAlert::setResponder(Responder r) {
    std::lock_guard<std::mutex> lock(gResponderMutex);
    responder() = std::move(r);
}

int64_t KsAlert::runModal() {
    if (buttons_.empty()) buttons_.push_back("OK");
    // Copied under the lock but called after its release: a responder that calls setResponder
    // would otherwise deadlock.
    Responder r;
    {
        std::lock_guard<std::mutex> lock(gResponderMutex);
        r = responder();
    }
    const int64_t last = KsAlertFirstButtonReturn + int64_t(buttons_.size()) - 1;
    int64_t answer = r ? r(this) : KsApplication::shared()->isHeadless() ? last : runAlertPanel();
    // With two buttons, an answer of 1005 becomes 1001.
    return std::clamp(answer, int64_t(KsAlertFirstButtonReturn), last);
}

int64_t KsAlert::runAlertPanel() {
    Ref<KsDialogPanel> panel = makeRef<KsDialogPanel>(message_, DySize{420, 150});
    panel->addLabel(message_, DyRect{{20, 100}, {380, 36}}, 14);
    panel->addLabel(informative_, DyRect{{20, 50}, {380, 44}}, 12);
    int64_t cancel = KsAlertFirstButtonReturn + int64_t(buttons_.size()) - 1;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        panel->addButton(buttons_[i], KsAlertFirstButtonReturn + int64_t(i));
        // An exact match replaces the last-button default: "Cancel", "Delete" moves it from 1001
        // to 1000.
        if (buttons_[i] == "Cancel") cancel = KsAlertFirstButtonReturn + int64_t(i);
    }
    panel->setDefaultResponse(KsAlertFirstButtonReturn);
    panel->setCancelResponse(cancel);
    return panel->run(nullptr);
}
