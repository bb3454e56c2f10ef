#pragma once
// Internal: the modal panel of alerts and save panels: a centred titled panel with a row of buttons
// along its bottom right. Return presses the default button, Escape the cancel button; a button
// press ends the modal run with its response.

#include <string>
#include <vector>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsWindow.h"

class KsDialogPanel : public KsPanel {
public:
    KsDialogPanel(const std::string& title, DySize size);
    // Buttons are laid out from the right in the order added.
    KsButton* addButton(const std::string& title, int64_t response);
    void setDefaultResponse(int64_t response) { default_ = response; }
    void setCancelResponse(int64_t response) { cancel_ = response; }
    KsTextField* addLabel(const std::string& text, DyRect frame, double fontSize);
    // Runs the panel modally and closes it; the response of the button pressed.
    int64_t run(KsResponder* firstResponder);

    bool performAction(const std::string& selector, KsObject* sender) override;
    void sendEvent(KsEvent* event) override;

protected:
    ~KsDialogPanel() override = default;

private:
    std::vector<Ref<KsButton>> buttons_;
    std::vector<Ref<KsTextField>> labels_;
    double nextRight_;
    int64_t default_ = 0;
    int64_t cancel_ = 0;
};
