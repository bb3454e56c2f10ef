/*
 * Looks up display texts in two ways. Composition and parameter names come from a property list
 * that is loaded once into shared tables under a mutex, together with a digest of its path and
 * date. The framework's own texts are asked of its bundle at each call, the bundle itself being
 * looked up once per function.
 */
#include "graph/VXLocalization.h"

#include <atomic>
#include <mutex>

#include "graph/GFLog.h"
#include "graph/VXMD5.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace {

// The mutex guards the tables and the digest. Once tablesReady is set, both tables hold a value,
// possibly an empty dictionary.
struct LocalizationState {
    std::mutex mutex;
    std::optional<KsDictionary> nameTable, parameterTable;
    std::optional<std::string> digest;
    std::atomic<bool> tablesReady{false};
};

LocalizationState& localization() {
    static LocalizationState state;
    return state;
}

const KsDictionary* localizableTable(const KsDictionary& root, const char* key) {
    const KsDictionary* table = root.findDict(key);
    return table ? table->findDict("_LOCALIZABLE_") : nullptr;
}

}  // namespace

std::optional<std::string> GetLocalizedString(const std::optional<std::string>& name, bool isParameter) {
    LocalizationState& st = localization();
    std::unique_lock<std::mutex> lock(st.mutex);
    // A known digest is answered without touching the file again, so a later change to the file
    // goes unseen until a reset.
    if (!name && st.digest) return st.digest;
    // A call without a name comes in here only to make the digest; it leaves the tables unloaded
    // and tablesReady false, so the first call with a name still loads them.
    if (!st.tablesReady.load(std::memory_order_acquire)) {
        std::vector<std::string> domains = KsLibraryDomains::folders("Compositions/.Localization.bundle");
        std::optional<std::string> resource;
        if (!domains.empty())
            if (Ref<KsBundle> bundle = KsBundle::bundleWithPath(domains.back()))
                resource = bundle->pathForResource("Localizable", "plist");
        bool failed = false;
        if (resource) {
            std::optional<KsDate> date = KsFileManager::modificationDate(*resource);
            KsValue when = date ? KsValue(*date) : KsValue::null();
            // Path and modification date are digested, not the content, so touching the file
            // changes the digest even if its texts stay the same.
            VXMD5 d = VXMD5WithString(KsFormat("%@\n%@", *resource, when));
            st.digest = VXMD5ToString(&d);
            if (name) {
                std::optional<KsBytes> data = KsFileManager::readFile(*resource);
                std::optional<KsValue> plist;
                if (data)
                    plist =
                        KsPropertyListSerialization::propertyListWithData(*data, KsPropertyListMutability::Immutable);
                const KsDictionary* root = plist ? plist->getIfDictionary() : nullptr;
                if (root) {
                    if (const KsDictionary* t = localizableTable(*root, "nameTable")) st.nameTable = *t;
                    if (const KsDictionary* t = localizableTable(*root, "parameterTable")) st.parameterTable = *t;
                } else {
                    failed = true;
                }
            }
        }
        if (name) {
            // Empty tables stand in for whatever could not be loaded. The lookup below
            // dereferences them unchecked, and marking them ready means a failed load is not tried
            // again.
            if (!st.nameTable) st.nameTable = KsDictionary();
            if (!st.parameterTable) st.parameterTable = KsDictionary();
            st.tablesReady.store(true, std::memory_order_release);
        }
        if (failed) {
            // The mutex is not recursive, so it is released while logging; otherwise a log handler
            // that asked for a localised name would deadlock.
            lock.unlock();
            GFLog("%@: Failed loading localization data", "VXCompositionRepository");
            lock.lock();
        }
    }
    if (!name) return st.digest;
    const KsDictionary& table = isParameter ? *st.parameterTable : *st.nameTable;
    const std::string* text = table.findString(*name);
    if (!text) {
        lock.unlock();
        GFDebug("Port not localized: %@", *name);
        return name;
    }
    // The text is copied out while the lock is still held, because the pointer leads into the
    // shared table.
    return *text;
}

void GetLocalizedStringResetForTesting() {
    LocalizationState& st = localization();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.nameTable.reset();
    st.parameterTable.reset();
    st.digest.reset();
    st.tablesReady.store(false);
}

std::optional<std::string> VXLocalizedString(const std::string& key) {
    // The lookup runs once, and a null result is kept as well, so a bundle that becomes available
    // later is not noticed here.
    static KsBundle* bundle = KsBundle::bundleWithIdentifier(KsFrameworkBundleIdentifier);
    if (!bundle) return std::nullopt;
    return bundle->localizedStringForKey(key, "", "Localizable");
}

std::string VXLocalizedStringUI(const std::string& key) {
    static KsBundle* bundle = KsBundle::bundleWithIdentifier(KsFrameworkBundleIdentifier);
    if (!bundle) return "";
    return bundle->localizedStringForKey(key, "", "VXUserInterface");
}
