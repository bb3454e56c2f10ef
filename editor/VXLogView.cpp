/*
 * Collects log messages from patches and shows them as lines in a scrolling text view. _message
 * runs on the logging thread: it filters by the root patch, formats the line and queues it under a
 * lock, and the line that finds the queue empty schedules flushPending on the main thread. That
 * takes the whole queue at once and passes it to appendLines, which trims old lines and adds the
 * new. Queue and root live in the locked Shared block, while the text and its table of line
 * lengths have no lock and must change together on the main thread.
 */
#include "editor/VXLogView.h"

#include <cmath>
#include <ctime>

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsTextEscaping.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "runtime/VXPatch.h"

KS_DEFINE_CLASS(VXLogView, KsView, ksFactory<VXLogView>())

const char* const VXLogViewNewMessageNotification = "VXLogViewNewMessageNotification";

// The interface "VXLogView": a top view holding the scroll view with the log's text view.
struct VXLogViewInterface {
    static void build(VXLogView& owner, KsInterfaceContents& contents) {
        Ref<KsView> top = KsView::make(DyRect{{0, 0}, {400, 200}});
        Ref<KsScrollView> scroll = KsScrollView::make(DyRect{{0, 0}, {400, 200}});
        scroll->setHasVerticalScroller(true);
        scroll->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
        Ref<KsTextView> text = KsTextView::make(DyRect{{0, 0}, {385, 200}});
        text->setEditable(false);
        text->setSelectable(true);
        text->setAutoresizingMask(KsViewWidthSizable);
        text->setTypingAttributes(TxTextAttributes{"DejaVuSansMono", 10, {0, 0, 0, 1}});
        scroll->setDocumentView(text.get());
        top->addSubview(scroll.get());
        owner.insideView_ = top;
        contents.add(top);
    }
};

namespace {
void registerInterfaces() { VXLogView::registerInterfaces(); }
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXLogView::registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXLogView>("VXLogView", &VXLogViewInterface::build);
}

VXLogView::VXLogView(DyRect frame) : KsView(frame) {
    KsInterfaceContents contents;
    // The builder fills insideView_ through its owner argument, so both it and its first subview
    // are checked here. Past these throws the other methods use textView_ without a null check.
    if (!KsInterfaceRegistry::loadInterface("VXLogView", this, &contents) || !insideView_ ||
        insideView_->subviews().empty())
        GFThrowException(this, "_finishInitialization", KsGenericException, "Cannot find nib file");
    // The top view's first subview takes its place.
    scrollView_ = Ref<KsScrollView>(dynamic_cast<KsScrollView*>(insideView_->subviews()[0].get()));
    if (!scrollView_ || !dynamic_cast<KsTextView*>(scrollView_->documentView()))
        GFThrowException(this, "_finishInitialization", KsGenericException, "Cannot load nib file");
    textView_ = Ref<KsTextView>(static_cast<KsTextView*>(scrollView_->documentView()));
    // The scroll view changes parents here. scrollView_ already holds a reference, so it survives
    // the removal and the release of the old top view when insideView_ is reassigned.
    scrollView_->removeFromSuperviewWithoutNeedingDisplay();
    insideView_ = scrollView_;
    insideView_->setFrame(bounds());
    addSubview(insideView_.get());

    std::shared_ptr<Shared> shared = shared_;
    // A strong reference in the observer would keep the view alive, and the destructor that
    // unregisters the observer would never run. Locking the weak one holds the view for the length
    // of one message.
    WeakRef<VXLogView> self(this);
    observer_ = KsNotificationCenter::defaultCenter().addObserverForName(std::string(VXPatchLogMessageNotification),
                                                                         nullptr, [self](const KsNotification& n) {
                                                                             if (Ref<VXLogView> view = self.lock())
                                                                                 view->_message(n);
                                                                         });
}

VXLogView::~VXLogView() { KsNotificationCenter::defaultCenter().removeObserver(observer_.get()); }

Ref<VXPatch> VXLogView::rootPatch() const {
    std::shared_ptr<const Ref<VXPatch>> root = shared_->loadRoot();
    return root ? *root : nullptr;
}

void VXLogView::setRootPatch(VXPatch* patch) {
    if (patch == rootPatch().get()) return;
    // The root is stored before the clear, so lines already queued under the old filter are
    // dropped along with the old text.
    shared_->storeRoot(patch ? std::make_shared<const Ref<VXPatch>>(Ref<VXPatch>(patch)) : nullptr);
    clear();
}

std::string VXLogView::valueClassForBinding(const std::string& binding) const {
    return binding == "rootPatch" ? "VXPatch" : std::string();
}

void VXLogView::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (binding != "rootPatch") return;
    Ref<KsObject> object = value.object();
    // An object that is no patch casts to null, which lifts the filter.
    setRootPatch(dynamic_cast<VXPatch*>(object.get()));
}

// A flush already scheduled may still run after this. It then finds an empty queue, or just the
// newer lines, and appendLines ignores an empty batch.
void VXLogView::clear() {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->pending.clear();
    }
    lineLengths_.clear();
    firstLine_ = 0;
    textView_->setString(std::string());
}

std::string VXLogView::displayName(const VXPatch* patch) {
    if (!patch) return "(null)";
    if (const KsDictionary* info = patch->_userInfo())
        if (const std::string* name = info->findString("name"); name && !name->empty()) return *name;
    if (std::optional<KsDictionary> attributes = patch->attributes())
        if (const std::string* name = attributes->findString("name"); name && !name->empty()) return *name;
    return patch->className();
}

std::string VXLogView::formatLine(double time, const VXPatch* patch, const std::string& message) {
    double unix = time + kKsAbsoluteTimeEpochOffset;
    // Rounding down rather than towards zero keeps the fraction positive before the epoch as well:
    // -0.25 gives -1 and 750 milliseconds.
    double whole = std::floor(unix);
    auto seconds = static_cast<time_t>(whole);
    struct tm local {};
    localtime_r(&seconds, &local);
    // A hair of tolerance so that a time given in milliseconds keeps its last digit.
    int milliseconds = std::min(999, static_cast<int>((unix - whole) * 1000 + 1e-6));
    const VXPatch* parent = patch ? dynamic_cast<const VXPatch*>(patch->graph()) : nullptr;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02i:%02i:%02i.%03i", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    // A line reads like 12:03:07.045 ["Blur" @ "Scene"] > text. The line break is added after the
    // escaping, so it stays a real one.
    return std::string(stamp) + " [\"" + KsEscapeText(displayName(patch), KsTextDialect::LogLine) + "\" @ \"" +
           KsEscapeText(displayName(parent), KsTextDialect::LogLine) + "\"] > " +
           KsEscapeText(message, KsTextDialect::LogLine) + "\n";
}

void VXLogView::_message(const KsNotification& notification) {
    const auto* patch = dynamic_cast<const VXPatch*>(notification.object());
    std::shared_ptr<const Ref<VXPatch>> root = shared_->loadRoot();
    // The message passes if its patch is the root or lies at any depth inside it. With a root set,
    // a sender that is no patch is dropped; without one it is logged as "(null)". The local
    // snapshot keeps the root alive during the walk.
    if (root && *root) {
        const GFNode* node = patch;
        while (node && node != root->get()) node = node->graph();
        if (!node) return;
    }
    const std::string* text = notification.userInfo().findString("message");
    std::string line = formatLine(KsClock::absoluteTime(), patch, text ? *text : std::string());
    bool first = false;
    {
        // The test and the push share one lock. Otherwise a flush could empty the queue between
        // them and leave this line waiting with no hand-off scheduled.
        std::lock_guard<std::mutex> hold(shared_->lock);
        first = shared_->pending.empty();
        shared_->pending.push_back(std::move(line));
    }
    // One hand-off carries every line that arrives before the main thread takes them.
    if (first) {
        WeakRef<VXLogView> self(this);
        KsRunLoop::performOnMainThread(
            [self] {
                if (Ref<VXLogView> view = self.lock()) view->flushPending();
            },
            false);
    }
}

void VXLogView::flushPending() {
    std::vector<std::string> lines;
    {
        // Swapping keeps the lock short, so logging threads don't wait while the text is laid out.
        std::lock_guard<std::mutex> hold(shared_->lock);
        lines.swap(shared_->pending);
    }
    appendLines(lines);
}

void VXLogView::_appendLog(const std::string& line) { appendLines({line}); }

void VXLogView::appendLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string added;
    for (const std::string& line : lines) {
        added += line;
        lineLengths_.push_back(line.size());
    }
    // firstLine_ is the table index of the oldest line still shown. With 9,999 lines shown and 3
    // added, the two oldest lengths are summed into drop.
    size_t drop = 0;
    while (lineLengths_.size() - firstLine_ > kVXLogViewMaxLines) drop += lineLengths_[firstLine_++];
    // The table of lengths is compacted once its dropped part outweighs the rest.
    if (firstLine_ > kVXLogViewMaxLines) {
        lineLengths_.erase(lineLengths_.begin(), lineLengths_.begin() + static_cast<ptrdiff_t>(firstLine_));
        firstLine_ = 0;
    }
    // Only the new lines are laid out, and the dropped ones leave without touching the rest.
    const size_t kept = textView_->string().size();
    // A batch over the limit outgrows the old text. With an empty view and 10,002 lines of 50
    // bytes, drop is 100 and kept is 0, so the text becomes the batch without its first 100 bytes.
    if (drop <= kept) {
        textView_->removeLeadingCharacters(drop);
        textView_->appendString(added);
    } else {
        textView_->setString(added.substr(drop - kept));
    }
    textView_->scrollToEndOfDocument();
    // Observers get one notification per line, but the text already holds the whole batch at the
    // first of them.
    for (size_t i = 0; i < lines.size(); ++i)
        KsNotificationCenter::defaultCenter().post(VXLogViewNewMessageNotification, this);
}
