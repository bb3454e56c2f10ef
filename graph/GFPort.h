#pragma once
// The generic port of a node: its owner, attributes and user info, and for a published (proxy)
// port of a graph, the port it stands for and the end of that chain (the root port).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class GFNode;

class VX_EXPORT GFPort : public KsObject {
    KS_DECLARE_CLASS(GFPort)
public:
    enum Flags : uint64_t {
        kIvarPort = 1,       // declared by the node class; protected against deletion
        kPublishedPort = 2,  // a proxy of a subnode's port
    };

    GFPort();

    // Designated initializer: `arguments` may hold "attributes" (dictionary) and ".originalPort"
    // (the published port). Answers false when the port cannot be made.
    virtual bool initWithNode(GFNode* node, const KsDictionary& arguments);

    GFNode* node() const { return owner_; }
    // The owner's key for this port, or null when the owner does not hold it.
    virtual std::optional<std::string> key() const;
    GFPort* originalPort() const { return originalPort_.get(); }
    GFPort* _rootPort() const { return rootPort_; }
    // A published port answers its original port's attributes.
    virtual std::optional<KsDictionary> attributes() const;

    KsDictionary& userInfo();
    const KsDictionary* _userInfo() const { return userInfo_ ? &*userInfo_ : nullptr; }
    void setUserInfo(std::optional<KsDictionary> userInfo) { userInfo_ = std::move(userInfo); }

    uint64_t _flags() const { return flags_; }
    void _setFlags(uint64_t bits) { flags_ |= bits; }
    void _unsetFlags(uint64_t bits) { flags_ &= ~bits; }

    // Never null at this level.
    virtual std::optional<KsDictionary> state() const;
    virtual bool setState(const KsDictionary& state);
    void stateUpdated();
    virtual void portWillDeleteFromNode();
    std::string description() const override;

    // Editor hooks; the editor's port classes give them content. The text of the port's tooltip,
    // as the function the editor installs writes it (empty while none is installed).
    virtual std::string tooltipString() const;
    using TooltipStringFunction = std::string (*)(const GFPort* port);
    static void setTooltipStringFunction(TooltipStringFunction function);
    virtual void setupTooltipView() {}
    virtual void resetTooltipView() {}

protected:
    ~GFPort() override;
    uint64_t flags_ = 0;

private:
    GFNode* owner_ = nullptr;
    Ref<GFPort> originalPort_;
    std::optional<KsDictionary> attributes_;
    std::optional<KsDictionary> userInfo_;
    GFPort* rootPort_ = this;
};

// User info in states: "userInfo" holds a sequential archive (KsArchiver) of the user info
// without its private entries. Reading it decodes property-list values only; a value of any
// other class, or malformed data, fails the read. Failures are logged with `sender`.
namespace detail {
// The archive of the user info, or nothing when it holds a value that cannot be archived.
std::optional<KsBytes> archiveUserInfo(const KsDictionary& userInfo, const KsObject* sender);
// The user info from an archive, or nothing when the data is not an archive of a dictionary.
std::optional<KsDictionary> unarchiveUserInfo(const KsBytes& data, const KsObject* sender);
// Stores the archived user info (without private entries) under "userInfo" when there is any.
// False when it cannot be archived.
bool storeUserInfo(KsDictionary& state, const KsDictionary* userInfo, const KsObject* sender);
// The state of ports and connections: just their user info; null when it cannot be archived.
std::optional<KsDictionary> stateWithUserInfo(const KsDictionary* userInfo, const KsObject* sender);
std::optional<KsDictionary> userInfoFromState(const KsDictionary& state, const KsObject* sender);
// A dictionary without the entries whose keys begin with ".".
KsDictionary stripDotEntries(const KsDictionary& dictionary);
}  // namespace detail
