#pragma once
// One boolean output per watched key (at most 64): on while the key is down. Keys are UTF-16 code
// units, the first unit of the text a key produces (function keys from 0xF700); the outputs are
// in ascending code order under "key_%04X". The patch runs only when an event concerns one of its
// keys. The watched keys are saved as "keys", two bytes per code, most significant byte first.
// Editing the keys from another thread is serialised with execution.

#include <mutex>
#include <string>
#include <vector>

#include "runtime/VXPatch.h"

class VXBooleanPort;

class VXKeyboard : public VXPatch {
    VX_PATCH_CLASS(VXKeyboard, VXPatch)
public:
    static constexpr size_t kMaxKeys = 64;
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXKeyboardUI");
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeNone);
        c.safe();
        c.stateKeys({"observedKeys"});
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // The display text of a key: a symbol for the editing and arrow keys, "F1".."F15", or the
    // code unit itself.
    static std::string stringWithKey(char16_t key);
    // The name and description of a key's output from the class's "keyName" and "keyDescription"
    // formats ("%@" without them).
    static KsDictionary keyPortAttributes(const KsDictionary* formats, char16_t key);
    size_t keyCount() const { return keys_.size(); }
    const std::vector<char16_t>& keys() const { return keys_; }
    VXBooleanPort* portForKeyCode(char16_t key) const;
    // One one-character string per watched key, ascending.
    std::vector<std::string> observedKeys() const;
    // Watches the first character of each string, and only those.
    void setObservedKeys(const std::vector<std::string>& keys);
    bool _addKey(char16_t key);
    void _removeKey(char16_t key);

    // The watched keys are saved as "keys", not through the state key.
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

protected:
    ~VXKeyboard() override;

private:
    static void defineProperties();
    std::vector<GFPort*> keyPorts() const;
    bool watches(char16_t key) const;

    // The inspector edits the keys on the main thread while the patch executes on the rendering
    // thread: the key list and its ports change only under this lock.
    mutable std::recursive_mutex lock_;
    std::vector<char16_t> keys_;
    std::vector<VXBooleanPort*> ports_;
};
