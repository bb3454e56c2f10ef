#include "platform/KsApp/KsSavePanel.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(KsSavePanel, KsObject, ksFactory<KsSavePanel>())

namespace fs = std::filesystem;

namespace {
std::mutex gChooserMutex;
KsSavePanel::Chooser& chooser() {
    static auto* c = new KsSavePanel::Chooser();
    return *c;
}

constexpr double kWidth = 460, kHeight = 100;

// The dialog: the path to write, Cancel and Save; Return saves, Escape or closing cancels.
class SaveDialog : public KsPanel {
public:
    explicit SaveDialog(const std::string& path)
        : KsPanel(DyRect{{0, 0}, {kWidth, kHeight}}, KsTitledWindowMask | KsClosableWindowMask) {
        setTitle("Save");
        setHidesOnDeactivate(false);
        path_ = KsTextField::make(DyRect{{10, kHeight - 36}, {kWidth - 20, 22}});
        path_->setStringValue(path);
        path_->setTarget(this);
        path_->setAction("save:");
        contentView()->addSubview(path_.get());
        for (auto [title, action, x] :
             {std::tuple{"Cancel", "cancel:", kWidth - 190}, std::tuple{"Save", "save:", kWidth - 94}}) {
            Ref<KsButton> b = KsButton::make(DyRect{{x, 12}, {84, 28}});
            b->setTitle(title);
            b->setTarget(this);
            b->setAction(action);
            contentView()->addSubview(b.get());
            buttons_.push_back(b);
        }
    }
    std::optional<std::string> run() {
        Ref<SaveDialog> self(this);
        KsApplication* app = KsApplication::shared();
        Ref<KsWindow> previous(app->keyWindow());
        makeFirstResponder(path_.get());
        int64_t response = app->runModalForWindow(this);
        close();
        if (previous && !previous->isClosed() && previous->isVisible()) previous->makeKeyWindow();
        if (response != KsModalResponseOK) return std::nullopt;
        return path_->stringValue();
    }
    bool performAction(const std::string& selector, KsObject* sender) override {
        if (selector == "save:") {
            KsApplication::shared()->stopModalWithCode(KsModalResponseOK);
            return true;
        }
        if (selector == "cancel:" || selector == "cancelOperation:") {
            KsApplication::shared()->stopModalWithCode(KsModalResponseCancel);
            return true;
        }
        return KsPanel::performAction(selector, sender);
    }

private:
    Ref<KsTextField> path_;
    std::vector<Ref<KsButton>> buttons_;
};
}  // namespace

KsSavePanel::~KsSavePanel() = default;

void KsSavePanel::setChooser(Chooser c) {
    std::lock_guard<std::mutex> lock(gChooserMutex);
    chooser() = std::move(c);
}

std::string KsSavePanel::proposedPath() const {
    std::error_code error;
    fs::path folder = directory_.empty() ? fs::current_path(error) : fs::path(directory_);
    return (folder / name_).string();
}

std::optional<std::string> KsSavePanel::runSaveDialog() {
    Ref<SaveDialog> dialog = makeRef<SaveDialog>(proposedPath());
    return dialog->run();
}

int64_t KsSavePanel::runModal() {
    chosen_.clear();
    Chooser c;
    {
        std::lock_guard<std::mutex> lock(gChooserMutex);
        c = chooser();
    }
    if (!c && KsApplication::shared()->isHeadless()) return KsModalResponseCancel;
    std::optional<std::string> path = c ? c(this) : runSaveDialog();
    std::error_code error;
    if (!path || path->empty() || fs::is_directory(*path, error)) return KsModalResponseCancel;
    chosen_ = *path;
    return KsModalResponseOK;
}
