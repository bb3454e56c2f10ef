/*
 * Ties a text editor to one source text of a patch and keeps the two in step in both directions.
 * Typing restarts a timer, and when it fires _updateSource stores the text in the patch and shows
 * the compile status; changes made elsewhere arrive as notifications in _patchUpdated, which
 * reloads the text. disableUpdate_ stops the view's own write from coming back as a reload, and a
 * running typingTimer_ marks text the patch does not have yet. That pending text has to be flushed
 * before the binding changes, before undo or redo, and before the view goes away. Keyword tables
 * and status images are shared by all views through caches under one lock.
 */
#include "editor/VXProgrammablePatchView.h"

#include <map>
#include <mutex>

#include "graph/GFNode.h"
#include "patches/programmable/VXProgrammablePatch.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsImage.h"
#include "platform/KsApp/KsMenu.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXProgrammablePatchView, VXSourceTextView, ksFactory<VXProgrammablePatchView>())

namespace {

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

// Keyword tables by class and source type ("Class/type"), or by class alone for a class whose
// list serves every type. Keyed by class as well as type so that two classes with a source type
// of the same name keep their own words.
std::map<std::string, VXSourceKeywordTable>& keywordCache() {
    static std::map<std::string, VXSourceKeywordTable> cache;
    return cache;
}

// The status images, loaded from the library's resources on first use.
KsImage* statusImageNamed(const std::string& name) {
    // Entries are not removed, so the bare pointer returned stays valid after the lock is
    // released.
    static std::map<std::string, Ref<KsImage>> images;
    std::lock_guard<std::mutex> hold(cacheLock());
    auto found = images.find(name);
    if (found == images.end())
        found = images.emplace(name, KsImage::makeWithResource(KsBundle::frameworkBundle(), name)).first;
    return found->second.get();
}

}  // namespace

// The inherited setUndoManager is separate from _setUndoManager, which fills undoManager_ with the
// patch's manager when a patch is bound.
VXProgrammablePatchView::VXProgrammablePatchView(DyRect frame) : VXSourceTextView(frame) {
    // Undo goes to the patch, not to the text; the source is searched in the find bar, as typed.
    setUndoManager(nullptr);
    setUsesFindBar(true);
    setIncrementalSearchingEnabled(true);
}

// The flush needs targetPatch_ and also stops the timer. Both the timer and the observer hold a
// bare this, so neither may outlive the view.
VXProgrammablePatchView::~VXProgrammablePatchView() {
    flushPendingWriteBack();
    stopObserving();
}

// Works on the current targetPatch_, so it has to run before that member is replaced.
void VXProgrammablePatchView::stopObserving() {
    if (targetPatch_)
        KsNotificationCenter::defaultCenter().removeObserver(this, std::string(GFStateDidChangeNotification),
                                                             targetPatch_.get());
}

void VXProgrammablePatchView::flushPendingWriteBack() {
    if (!typingTimer_) return;
    // Emptying typingTimer_ first means no edit counts as pending during the write, while the
    // local reference keeps the timer alive until it is invalidated.
    Ref<KsTimer> timer = std::move(typingTimer_);
    _updateSource(timer.get());
    timer->invalidate();
}

// Runs of white space never yield empty words: "  float\tvec2\n" gives "float" and "vec2", and a
// blank string gives nothing.
std::vector<std::string> VXProgrammablePatchView::_keywordsFromString(const std::string& string) {
    std::vector<std::string> words;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < string.size()) {
        while (i < string.size() && blank(string[i])) ++i;
        size_t start = i;
        while (i < string.size() && !blank(string[i])) ++i;
        if (i > start) words.push_back(string.substr(start, i - start));
    }
    return words;
}

// Entries that are not dictionaries or have no "list" are skipped. An array without usable entries
// therefore gives an empty table, not null, and the caller caches it.
std::optional<VXSourceKeywordTable> VXProgrammablePatchView::_keywordsAndColorsFromXML(const KsValue& list) {
    const KsArray* entries = list.getIfArray();
    if (!entries) return std::nullopt;
    VXSourceKeywordTable table;
    for (const KsValue& entry : *entries) {
        const KsDictionary* d = entry.getIfDictionary();
        if (!d) continue;
        const std::string* words = d->findString("list");
        if (!words) continue;
        const std::string* colorText = d->findString("color");
        std::array<double, 4> c = ColorFromString(colorText ? *colorText : std::string());
        // Keywords are drawn opaque, whatever fourth component was parsed.
        KsRGBA color{c[0], c[1], c[2], 1};
        for (const std::string& word : _keywordsFromString(*words)) table[word] = color;
    }
    return table;
}

// A null status resets everything shown: the line highlight, the message and the icon.
void VXProgrammablePatchView::showCompileStatus(VXSourceTextView* view, KsTextField* field, KsImageView* image,
                                                const std::optional<KsDictionary>& status) {
    const KsValue* line = status ? status->find("line") : nullptr;
    // A missing, non-numeric or non-positive line counts as no line; a negative one must not reach
    // the unsigned cast below.
    int64_t n = line && line->isNumber() ? line->integerValue() : 0;
    if (n > 0)
        view->setErrorLine(static_cast<uint64_t>(n));
    else
        view->_highlightAllLinesWithColor(std::nullopt);
    const std::string* message = status ? status->findString("message") : nullptr;
    if (field) field->setStringValue(message ? *message : std::string());
    // Three cases: true shows the failure icon, false the warning icon, and a missing "error" no
    // icon.
    std::optional<bool> error = status ? status->findBool("error") : std::nullopt;
    if (image) {
        KsImage* icon = error ? statusImageNamed(*error ? "VXStatusFailure" : "VXStatusWarning") : nullptr;
        image->setImage(Ref<KsImage>(icon));
    }
}

void VXProgrammablePatchView::_setCompileResult(const std::optional<KsDictionary>& status) {
    showCompileStatus(this, statusField_.get(), statusImage_.get(), status);
}

void VXProgrammablePatchView::setProgrammablePatch(VXProgrammablePatch* patch, const std::string& sourceType) {
    // Must come first, while targetPatch_ and sourceType_ still name the place the pending text
    // belongs to.
    flushPendingWriteBack();
    if (patch != targetPatch_.get()) {
        stopObserving();
        targetPatch_ = Ref<VXProgrammablePatch>(patch);
    }
    sourceType_ = sourceType;
    _setUndoManager(patch ? patch->undoManager() : nullptr);
    // A type the patch does not know shows as empty text with no status.
    bool known = patch && patch->isSourceType(sourceType);
    setSource(known ? patch->sourceOfType(sourceType) : std::string());
    _setCompileResult(known ? patch->compileStatusForSourceOfType(sourceType) : std::nullopt);

    std::optional<VXSourceKeywordTable> keywords;
    if (patch && !sourceType.empty()) {
        const std::string className = patch->className();
        const std::string typeKey = className + "/" + sourceType;
        {
            // The lock covers only the lookup, not the patch calls and parsing below, so two
            // callers may both build a table and the later one is stored.
            std::lock_guard<std::mutex> hold(cacheLock());
            auto& cache = keywordCache();
            if (auto found = cache.find(typeKey); found != cache.end())
                keywords = found->second;
            else if (auto cls = cache.find(className); cls != cache.end())
                keywords = cls->second;
        }
        if (!keywords) {
            std::optional<KsDictionary> attributes = patch->xmlAttributes();
            const KsValue* list = attributes ? attributes->find("_sourceKeywords") : nullptr;
            bool perType = list && list->getIfDictionary();
            // From here list points into attributes, which must stay alive until the table is
            // built. A dictionary holds one list per source type; a plain array serves the whole
            // class.
            if (perType) list = list->getIfDictionary()->find(sourceType);
            if (list) keywords = _keywordsAndColorsFromXML(*list);
            if (keywords) {
                std::lock_guard<std::mutex> hold(cacheLock());
                // The key follows the form of the list: "Class/type" for a dictionary, "Class" for
                // an array. When no list is found nothing is stored, and the next binding looks
                // again.
                keywordCache()[perType ? typeKey : className] = *keywords;
            }
        }
        KsNotificationCenter::defaultCenter().addObserver(this, std::string(GFStateDidChangeNotification), patch,
                                                          [this](const KsNotification& n) { _patchUpdated(n); });
    }
    // Called even when no table was found, so that the previous binding's words are replaced.
    setKeywordColors(std::move(keywords));
}

void VXProgrammablePatchView::textDidChange() {
    VXSourceTextView::textDidChange();
    if (!targetPatch_) return;
    // Each change drops the running timer and starts a new one, so the write waits for a pause in
    // typing.
    if (typingTimer_) typingTimer_->invalidate();
    typingTimer_ = KsTimer::scheduled(kVXSourceTypingDelay, false, [this](KsTimer* timer) {
        // A timer that has since been replaced or flushed does nothing.
        if (timer != typingTimer_.get()) return;
        // Clears the pending mark, without which _patchUpdated would go on ignoring outside
        // changes, and keeps the timer alive through the call.
        Ref<KsTimer> keep = std::move(typingTimer_);
        _updateSource(timer);
    });
}

void VXProgrammablePatchView::_updateSource(KsTimer*) {
    if (!targetPatch_ || !targetPatch_->isSourceType(sourceType_)) return;
    // Storing the value can notify this view before the call returns; the flag keeps _patchUpdated
    // from reloading the text just written.
    disableUpdate_ = true;
    targetPatch_->setValueForStateKey(KsValue(source()), sourceType_);
    _setCompileResult(targetPatch_->compileStatusForSourceOfType(sourceType_));
    disableUpdate_ = false;
}

void VXProgrammablePatchView::_patchUpdated(const KsNotification&) {
    if (disableUpdate_ || !targetPatch_ || !targetPatch_->isSourceType(sourceType_)) return;
    // Typing not yet written back wins over any other change of the patch's state.
    if (typingTimer_) return;
    setSource(targetPatch_->sourceOfType(sourceType_));
    _setCompileResult(targetPatch_->compileStatusForSourceOfType(sourceType_));
    // The patch announces a new text before it compiles it: the status is read again once the
    // change is over.
    WeakRef<VXProgrammablePatchView> self(this);
    // The view may be released or bound elsewhere before this runs, hence the weak reference and
    // the repeated checks. It reads the binding of that moment, not the one at scheduling time.
    KsRunLoop::current().perform([self] {
        Ref<VXProgrammablePatchView> view = self.lock();
        if (view && view->targetPatch_ && view->targetPatch_->isSourceType(view->sourceType_))
            view->_setCompileResult(view->targetPatch_->compileStatusForSourceOfType(view->sourceType_));
    });
}

bool VXProgrammablePatchView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "undo:" || selector == "redo:") {
        // A pending edit reaches the patch first, so that undo takes it back.
        flushPendingWriteBack();
        if (undoManager_) selector == "undo:" ? undoManager_->undo() : undoManager_->redo();
        // Reported as handled even without an undo manager, so neither selector reaches the base
        // class.
        return true;
    }
    return VXSourceTextView::performAction(selector, sender);
}

bool VXProgrammablePatchView::validateMenuItem(const KsMenuItem* item) const {
    if (!item) return false;
    // A pending edit also enables undo, because performAction writes it to the patch before
    // undoing.
    if (item->action() == "undo:") return undoManager_ && (undoManager_->canUndo() || typingTimer_);
    if (item->action() == "redo:") return undoManager_ && undoManager_->canRedo();
    return true;
}
