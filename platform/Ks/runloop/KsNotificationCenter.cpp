/*
 * Keeps registrations in one list per observed name, plus one list for observers of any name, and
 * calls the matching ones when a notification is posted. Adding, removing and counting work on
 * these lists under one mutex. Posting copies the matches under that mutex, releases it, then runs
 * the callbacks on the calling thread. Registrations are shared pointers, so one removed during a
 * post stays alive in the copy.
 */
#include "platform/Ks/runloop/KsNotificationCenter.h"

#include <algorithm>

#include "platform/Ks/core/KsException.h"

KS_DEFINE_CLASS(KsNotification, KsObject, nullptr)
KS_DEFINE_CLASS(KsNotificationCenter, KsObject, nullptr)

namespace {

// The token of a closure registration: its address identifies the registration.
class KsNotificationObserverToken : public KsObject {};

}  // namespace

// object_ keeps the address even when the retain fails, so observers of that object still match;
// only keep_ holds a reference.
KsNotification::KsNotification(std::string name, KsObject* object, KsDictionary userInfo)
    : name_(std::move(name)), object_(object), userInfo_(std::move(userInfo)) {
    // An object in its destructor may still post; it is then not retained.
    if (object_ && object_->tryRetain()) keep_ = Ref<KsObject>::adopt(object_);
}

Ref<KsNotification> KsNotification::make(std::string name, KsObject* object, KsDictionary userInfo) {
    return makeRef<KsNotification>(std::move(name), object, std::move(userInfo));
}

std::string KsNotification::description() const {
    return KsFormat("<KsNotification: %p> {name = %@; object = %@; userInfo = %@}", static_cast<const void*>(this),
                    name_, object_, KsValue(userInfo_));
}

KsNotificationCenter::KsNotificationCenter() = default;
KsNotificationCenter::~KsNotificationCenter() = default;

KsNotificationCenter& KsNotificationCenter::defaultCenter() {
    // Never destroyed: observers may still unregister while the process exits.
    static KsNotificationCenter* center = makeRef<KsNotificationCenter>().leak();
    return *center;
}

// The duplicate check and the insertion share one lock, so two threads cannot both add the same
// registration. A duplicate keeps the first callback and drops the new one.
void KsNotificationCenter::addRegistration(const void* observer, std::optional<std::string> name,
                                           const KsObject* object, Callback callback) {
    if (!callback) throw KsException(KsInvalidArgumentException, "Argument \"callback\" cannot be null");
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<RegistrationPtr>& list = name ? byName_[*name] : anyName_;
    for (const RegistrationPtr& r : list)
        if (r->observer == observer && r->object == object && r->name == name) return;
    auto reg = std::make_shared<Registration>();
    // One counter serves the named lists and the any-name list, which lets post restore
    // registration order across them.
    reg->seq = nextSeq_++;
    reg->observer = observer;
    reg->name = std::move(name);
    reg->object = object;
    reg->callback = std::move(callback);
    list.push_back(std::move(reg));
}

void KsNotificationCenter::addObserver(const void* observer, std::optional<std::string> name, const KsObject* object,
                                       Callback callback) {
    if (!observer) throw KsException(KsInvalidArgumentException, "Argument \"observer\" cannot be null");
    addRegistration(observer, std::move(name), object, std::move(callback));
}

// The centre stores only the token's address. Keep the token until it has been passed to
// removeObserver: once it is freed, a later token could get the same address and be taken for it.
Ref<KsObject> KsNotificationCenter::addObserverForName(std::optional<std::string> name, const KsObject* object,
                                                       Callback callback) {
    Ref<KsObject> token = makeRef<KsNotificationObserverToken>();
    addRegistration(token.get(), std::move(name), object, std::move(callback));
    return token;
}

// A given name reaches that name's list only: an observer registered for "A" and for any name
// keeps the second registration when removed with "A".
void KsNotificationCenter::removeObserver(const void* observer, std::optional<std::string> name,
                                          const KsObject* object) {
    if (!observer) return;
    std::lock_guard<std::mutex> guard(lock_);
    auto prune = [&](std::vector<RegistrationPtr>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const RegistrationPtr& r) {
                                      bool match = r->observer == observer && (!object || r->object == object);
                                      // Erasing from the list does not reach a copy that a running
                                      // post already holds; the flag does.
                                      if (match) r->removed = true;
                                      return match;
                                  }),
                   list.end());
    };
    if (name) {
        auto it = byName_.find(*name);
        if (it != byName_.end()) {
            prune(it->second);
            if (it->second.empty()) byName_.erase(it);
        }
        return;
    }
    prune(anyName_);
    for (auto it = byName_.begin(); it != byName_.end();) {
        prune(it->second);
        // erase invalidates the iterator, so the loop goes on from the one it returns.
        it = it->second.empty() ? byName_.erase(it) : std::next(it);
    }
}

void KsNotificationCenter::post(const KsNotification& notification) {
    std::vector<RegistrationPtr> targets;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto matches = [&](const RegistrationPtr& r) { return !r->object || r->object == notification.object(); };
        auto it = byName_.find(notification.name());
        if (it != byName_.end())
            for (const RegistrationPtr& r : it->second)
                if (matches(r)) targets.push_back(r);
        for (const RegistrationPtr& r : anyName_)
            if (matches(r)) targets.push_back(r);
    }
    // Named matches were collected before any-name ones. With any-name registrations 0 and 2 and a
    // named one 1, targets holds 1, 0, 2 and is called as 0, 1, 2.
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a->seq < b->seq; });
    // The flag is read just before each call, so a callback can cancel a later one in this post. A
    // registration added by a callback is not in targets and first hears a later post.
    for (const RegistrationPtr& r : targets)
        if (!r->removed) r->callback(notification);
}

void KsNotificationCenter::post(const std::string& name, KsObject* object, const KsDictionary& userInfo) {
    // The temporary reference lives until the end of this statement, so the notification outlasts
    // every callback.
    post(*KsNotification::make(name, object, userInfo));
}

size_t KsNotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = anyName_.size();
    for (const auto& [name, list] : byName_) n += list.size();
    return n;
}
