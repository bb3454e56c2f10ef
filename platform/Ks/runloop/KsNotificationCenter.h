#pragma once
// Named notifications with an object and user info, delivered synchronously on the posting thread
// to the observers registered for that name (or any) and that object (or any), in registration
// order. No lock is held while an observer runs, so observers may post, add and remove; a removal
// takes effect at once, also for a post that is under way.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Ks/core/KsValue.h"

class VX_EXPORT KsNotification : public KsObject {
    KS_DECLARE_CLASS(KsNotification)
public:
    // The object is retained for the notification's life, unless it is being destroyed.
    KsNotification(std::string name, KsObject* object, KsDictionary userInfo = {});
    static Ref<KsNotification> make(std::string name, KsObject* object, KsDictionary userInfo = {});
    const std::string& name() const { return name_; }
    KsObject* object() const { return object_; }
    const KsDictionary& userInfo() const { return userInfo_; }
    std::string description() const override;

private:
    std::string name_;
    KsObject* object_;
    Ref<KsObject> keep_;
    KsDictionary userInfo_;
};

class VX_EXPORT KsNotificationCenter : public KsObject {
    KS_DECLARE_CLASS(KsNotificationCenter)
public:
    using Callback = std::function<void(const KsNotification&)>;

    KsNotificationCenter();
    // The process's default centre.
    static KsNotificationCenter& defaultCenter();

    // Registers `observer` (any pointer that identifies it) for `name` (nullopt: any name) posted
    // by `object` (null: any object). The same observer, name and object are registered once: a
    // second registration is ignored. Neither the observer nor the object is retained.
    void addObserver(const void* observer, std::optional<std::string> name, const KsObject* object, Callback callback);
    // Registers a closure; answers the token that identifies it for removeObserver.
    Ref<KsObject> addObserverForName(std::optional<std::string> name, const KsObject* object, Callback callback);
    // Removes the observer's registrations that match `name` and `object` (nullopt / null: all).
    void removeObserver(const void* observer, std::optional<std::string> name = std::nullopt,
                        const KsObject* object = nullptr);

    void post(const KsNotification& notification);
    void post(const std::string& name, KsObject* object = nullptr, const KsDictionary& userInfo = {});

    // The number of registrations (tests and leak checks).
    size_t observerCount() const;

protected:
    ~KsNotificationCenter() override;

private:
    struct Registration {
        uint64_t seq;
        const void* observer;
        std::optional<std::string> name;
        const KsObject* object;
        Callback callback;
        std::atomic<bool> removed{false};
    };
    using RegistrationPtr = std::shared_ptr<Registration>;

    void addRegistration(const void* observer, std::optional<std::string> name, const KsObject* object,
                         Callback callback);

    mutable std::mutex lock_;
    uint64_t nextSeq_ = 0;
    std::unordered_map<std::string, std::vector<RegistrationPtr>> byName_;
    std::vector<RegistrationPtr> anyName_;
};
