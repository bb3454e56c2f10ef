// Saving and restoring a graph's content: nodes, connections and published ports.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "graph/GFClassRenamingsPrivate.h"
#include "graph/GFGraph.h"
#include "graph/GFListView.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsScopeGuard.h"

namespace {

// Nesting depth of graph restores on this thread: states come from files, and a deep enough
// nesting of graphs would otherwise exhaust the stack.
thread_local int gRestoreDepth = 0;

struct RestoreDepth {
    RestoreDepth() { ++gRestoreDepth; }
    ~RestoreDepth() { --gRestoreDepth; }
};

// Names files keep from earlier releases, and classes saved as variants of another class.
constexpr detail::GFClassRenaming kRenamings[] = {
    {{"VXSyndication", nullptr}, {"VXRSSDownloader", nullptr}},
    {{"VXSphere", nullptr}, {"VXQuadric", "sphere"}},
    {{"VXImageMatrix", nullptr}, {"VXImageTexturingProperties", nullptr}},
    {{"VXImageFilter", "FmCrop"}, {"VXImageCrop", nullptr}},
    {{"VXImageFilter", "FmAffineTransform"}, {"VXImageTransform", nullptr}},
};

constexpr detail::GFRenamedPortKeys kPortKeyRenamings[] = {
    {"VXOpenCLConverter", "_"},
};

// The class names of the table as views, their lengths measured once.
struct RenamingNames {
    std::string_view stored, current;
};
constexpr auto kRenamingNames = [] {
    std::array<RenamingNames, std::size(kRenamings)> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = {kRenamings[i].stored.className, kRenamings[i].current.className};
    return names;
}();

// Whether the table holds a stored class name `className`.
bool renamedOnLoading(std::string_view className) {
    for (const RenamingNames& names : kRenamingNames)
        if (className == names.stored) return true;
    return false;
}

// The name across the table from `from` to `to`, or the name itself when no entry holds it.
detail::GFNodeClassName renamed(const std::string& className, const GFIdentifier& identifier,
                                detail::GFRenamedClass detail::GFClassRenaming::*from,
                                detail::GFRenamedClass detail::GFClassRenaming::*to) {
    const bool loading = from == &detail::GFClassRenaming::stored;
    for (size_t i = 0; i < std::size(kRenamings); ++i) {
        const detail::GFClassRenaming& renaming = kRenamings[i];
        const detail::GFRenamedClass& f = renaming.*from;
        const detail::GFRenamedClass& t = renaming.*to;
        // Lengths first: names of other lengths are passed over without comparing their text.
        const std::string_view name = loading ? kRenamingNames[i].stored : kRenamingNames[i].current;
        if (std::string_view(className) != name || (f.identifier && identifier != f.identifier)) continue;
        if (t.identifier) return {t.className, std::string(t.identifier)};
        return {t.className, f.identifier ? std::nullopt : identifier};
    }
    return {className, identifier};
}

KsValue orNull(const std::optional<std::string>& s) { return s ? KsValue(*s) : KsValue(); }

GFPort* storedPort(GFNode* node, const std::string* key, bool inputs, bool outputs) {
    if (!node || !key) return nullptr;
    if (inputs)
        if (GFPort* p = GFListView<GFPort>(node->_inputPorts()).forKey(*key)) return p;
    if (outputs)
        if (GFPort* p = GFListView<GFPort>(node->_outputPorts()).forKey(*key)) return p;
    if (std::optional<std::string> current = detail::GFLoadingPortKey(node->className(), *key))
        return storedPort(node, &*current, inputs, outputs);
    return nullptr;
}

KsValue textOrNull(const std::string* s) { return s ? KsValue(*s) : KsValue(); }

// The values a record holds under `names` (sorted as dictionary keys are, each given once), found
// in one walk along its sorted entries instead of one search per name; null for a name it lacks.
// An entry is matched against the names after the last one found, length first.
template <size_t N>
std::array<const KsValue*, N> fieldsOf(const KsDictionary& record, const std::array<std::string_view, N>& names) {
    std::array<const KsValue*, N> found{};
    size_t next = 0;
    for (const auto& [key, value] : record) {
        for (size_t k = next; k < N; ++k)
            if (names[k].size() == key.size() && std::memcmp(names[k].data(), key.data(), key.size()) == 0) {
                found[k] = &value;
                next = k + 1;
                break;
            }
        if (next == N) break;
    }
    return found;
}

const std::string* textOf(const KsValue* v) { return v ? v->getIfString() : nullptr; }

// Restores a saved "state" with `restore`: true without one; a state of another kind than a
// dictionary restores nothing and fails.
template <class Restore>
bool restoreSaved(const KsValue* state, Restore restore) {
    if (!state) return true;
    const KsDictionary* saved = state->getIfDictionary();
    return saved && restore(*saved);
}

// The index of `object` in `list`, or GFList::kNotFound.
size_t indexIn(const GFList* list, const KsObject* object) {
    return list ? list->indexOfIdenticalObject(object) : GFList::kNotFound;
}

// The texts that many entries of one save repeat (class names, port keys), each made once and
// shared by the entries that hold it.
class SharedTexts {
public:
    KsValue operator()(const std::string& text) {
        auto [it, added] = texts_.try_emplace(text);
        if (added) it->second = KsValue(text);
        return it->second;
    }

private:
    std::unordered_map<std::string, KsValue> texts_;
};

// Where each node of a save went among the graph's nodes, by the node's address: a link finds its
// nodes here without reading them (open addressing, at most half full). A graph of a few nodes
// has no table: its list is searched.
class SavedPositions {
public:
    explicit SavedPositions(size_t n) {
        if (n <= kSearched) return;
        size_t slots = 16;
        while (slots < 2 * n) slots *= 2;
        slots_.assign(slots, Slot{});
        mask_ = slots - 1;
    }
    void add(const void* node, size_t index) {
        if (slots_.empty()) return;
        size_t h = hashOf(node);
        while (slots_[h].node && slots_[h].node != node) h = (h + 1) & mask_;
        slots_[h] = Slot{node, index};
    }
    size_t find(const void* node) const {
        if (slots_.empty()) return GFList::kNotFound;
        for (size_t h = hashOf(node); slots_[h].node; h = (h + 1) & mask_)
            if (slots_[h].node == node) return slots_[h].index;
        return GFList::kNotFound;
    }

private:
    static constexpr size_t kSearched = 8;
    struct Slot {
        const void* node = nullptr;
        size_t index = 0;
    };
    size_t hashOf(const void* p) const {
        const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9e3779b97f4a7c15ull;
        return size_t(h >> 32) & mask_;
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// A port's key in its node, or null. A link's source is looked for among the outputs first, its
// destination among the inputs.
KsValue portKey(const GFPort* port, bool source, SharedTexts& texts) {
    GFNode* node = port->node();
    if (!node) return KsValue();
    const GFList* inputs = node->_inputPorts();
    const GFList* outputs = node->_outputPorts();
    for (const GFList* list : {source ? outputs : inputs, source ? inputs : outputs})
        if (size_t i = indexIn(list, port); i != GFList::kNotFound) return texts(*list->_keys()[i].getIfString());
    return KsValue();
}

// Sorts entries into the order of a dictionary's keys. The keys are ordered by the
// eight bytes after the prefix they all share, as numbers, and only keys equal there are compared
// whole; then each entry moves once.
void sortByKey(KsDictionary::Storage& entries) {
    const size_t n = entries.size();
    if (n < 2) return;
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i) sorted = KsDictionary::keyLess(entries[i - 1].first, entries[i].first);
    if (sorted) return;
    size_t shared = entries[0].first.size();
    for (size_t i = 1; i < n && shared; ++i) {
        const std::string& a = entries[0].first;
        const std::string& b = entries[i].first;
        size_t j = 0;
        const size_t most = std::min(shared, b.size());
        while (j < most && a[j] == b[j]) ++j;
        shared = j;
    }
    struct Order {
        uint64_t word;
        size_t index;
    };
    std::vector<Order> order(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string& k = entries[i].first;
        char bytes[8] = {};
        if (k.size() > shared) std::memcpy(bytes, k.data() + shared, std::min<size_t>(8, k.size() - shared));
        order[i] = {detail::leadingBytes(bytes), i};
    }
    std::sort(order.begin(), order.end(), [&](const Order& a, const Order& b) {
        if (a.word != b.word) return a.word < b.word;
        const std::string& x = entries[a.index].first;
        const std::string& y = entries[b.index].first;
        // Of repeated keys the first in the list stays first, as a stable sort keeps it.
        return KsDictionary::keyLess(x, y) || (!KsDictionary::keyLess(y, x) && a.index < b.index);
    });
    KsDictionary::Storage result;
    result.reserve(n);
    for (const Order& o : order) result.push_back(std::move(entries[o.index]));
    entries.swap(result);
}

}  // namespace

// The nodes one load restored, by the key the stored state gave each: the key the node got and
// where it went among the nodes, so that links and published ports find it without a search.
// Entries live in one array and are found through a table of their positions (open addressing,
// at most half full) once there are more than a few; nothing is allocated per node.
class GFGraph::StoredKeys {
public:
    void reserve(size_t n) {
        if (n > kFirst) more_.reserve(n - kFirst);
        if (n > kScanned && 2 * n > slots_.size()) rehash(slotsFor(n));
    }

    // The node stored as `storedKey` got `key` and went to `index` among the nodes; a stored key
    // given again names the later node.
    void add(const std::string& storedKey, std::string key, size_t index) {
        const size_t hash = std::hash<std::string_view>()(storedKey);
        if (const size_t at = find(storedKey, hash); at != kAbsent) {
            entry(at).key = std::move(key);
            entry(at).index = index;
            return;
        }
        Entry added{storedKey, std::move(key), index, hash};
        if (firstUsed_ < kFirst)
            first_[firstUsed_++] = std::move(added);
        else
            more_.push_back(std::move(added));
        if (size() <= kScanned && slots_.empty()) return;
        if (2 * size() > slots_.size())
            rehash(slotsFor(size()));
        else
            place(size() - 1);
    }

    // The node of `graph` restored for a key of the stored state, or null.
    GFNode* node(const GFGraph* graph, const std::string* storedKey) const {
        if (!storedKey) return nullptr;
        const size_t at = find(*storedKey, std::hash<std::string_view>()(*storedKey));
        if (at == kAbsent) return nullptr;
        const Entry& found = entry(at);
        // Where the node went, while it is still there under its key; else a look-up by key.
        if (const GFList* nodes = graph->_nodes(); nodes && found.index < nodes->count())
            if (const std::string* key = nodes->_keys()[found.index].getIfString(); key && *key == found.key)
                return static_cast<GFNode*>(nodes->objectPtrAtIndex(found.index));
        return graph->nodeForKey(found.key);
    }

private:
    struct Entry {
        std::string stored, key;
        size_t index = 0, hash = 0;
    };
    static constexpr uint32_t kFree = 0;
    // The first entries live in the object itself (a macro patch often holds one node).
    static constexpr size_t kFirst = 2;
    // Up to this many entries are scanned, without a table.
    static constexpr size_t kScanned = 8;
    static constexpr size_t kAbsent = static_cast<size_t>(-1);

    size_t size() const { return firstUsed_ + more_.size(); }
    Entry& entry(size_t i) { return i < kFirst ? first_[i] : more_[i - kFirst]; }
    const Entry& entry(size_t i) const { return i < kFirst ? first_[i] : more_[i - kFirst]; }

    static size_t slotsFor(size_t n) {
        size_t slots = 16;
        while (slots < 2 * n) slots *= 2;
        return slots;
    }
    // The position of the entry of `storedKey`, or kAbsent.
    size_t find(std::string_view storedKey, size_t hash) const {
        if (slots_.empty()) {
            for (size_t i = 0; i < size(); ++i)
                if (entry(i).hash == hash && entry(i).stored == storedKey) return i;
            return kAbsent;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            if (slots_[i] == kFree) return kAbsent;
            const Entry& e = entry(slots_[i] - 1);
            if (e.hash == hash && e.stored == storedKey) return slots_[i] - 1;
        }
    }
    void place(size_t position) {
        const size_t mask = slots_.size() - 1;
        size_t i = entry(position).hash & mask;
        while (slots_[i] != kFree) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(position + 1);
    }
    void rehash(size_t slots) {
        slots_.assign(slots, kFree);
        for (size_t i = 0; i < size(); ++i) place(i);
    }

    std::array<Entry, kFirst> first_;
    size_t firstUsed_ = 0;
    std::vector<Entry> more_;
    std::vector<uint32_t> slots_;  // an entry's position plus one, or kFree
};

std::span<const detail::GFClassRenaming> detail::GFClassRenamings() { return kRenamings; }

detail::GFNodeClassName detail::GFLoadingName(const std::optional<std::string>& className,
                                              const GFIdentifier& identifier) {
    if (!className) return {std::nullopt, identifier};
    return renamed(*className, identifier, &GFClassRenaming::stored, &GFClassRenaming::current);
}

std::span<const detail::GFRenamedPortKeys> detail::GFPortKeyRenamings() { return kPortKeyRenamings; }

std::optional<std::string> detail::GFLoadingPortKey(const std::string& className, const std::string& storedKey) {
    for (const GFRenamedPortKeys& renaming : kPortKeyRenamings)
        if (className == renaming.className && storedKey.rfind(renaming.prefix, 0) != 0)
            return renaming.prefix + storedKey;
    return std::nullopt;
}

std::optional<std::string> detail::GFEarlierPortKey(const std::string& className, const std::string& key) {
    for (const GFRenamedPortKeys& renaming : kPortKeyRenamings) {
        const size_t length = std::char_traits<char>::length(renaming.prefix);
        if (className == renaming.className && key.size() > length && key.rfind(renaming.prefix, 0) == 0)
            return key.substr(length);
    }
    return std::nullopt;
}

detail::GFNodeClassName detail::GFSavingName(const std::string& className, const GFIdentifier& identifier) {
    return renamed(className, identifier, &GFClassRenaming::current, &GFClassRenaming::stored);
}

std::optional<KsDictionary> GFGraph::state() const {
    std::optional<KsDictionary> state = GFNode::state();
    if (!state || (_flags() & kStateless)) return state;
    bool byName = _userInfo() && _userInfo()->contains(".className");
    if (_flags() & kFlattenWhileSaving) {
        if (!_saveState(*state, nullptr, true)) return std::nullopt;
    } else if (byName) {
        KsDictionary custom;
        for (GFPort* port : _portsFromList(_inputPorts(), 0, GFPort::kIvarPort)) {
            std::optional<KsDictionary> s = port->state();
            if (!s) return std::nullopt;
            s->remove("userInfo");
            if (!s->empty()) custom.set(*keyForPort(port), *s);
        }
        if (!custom.empty()) state->set("customInputPortStates", custom);
    } else if (!_saveState(*state, nullptr, false)) {
        return std::nullopt;
    }
    return state;
}

bool GFGraph::_saveState(KsDictionary& state, const StateFilter& filter, bool flatten) const {
    // The entries of a large graph are made, written out and freed together.
    detail::BulkStorageScope bulk;
    auto accepted = [&](KsObject* item) { return !filter || filter(item); };
    SharedTexts texts;
    // The key saved for each node, by its index in the list: the links name their nodes with it.
    std::vector<KsValue> nodeKeys;
    SavedPositions positions(nodes_ ? nodes_->count() : 0);
    if (nodes_ && nodes_->count()) {
        KsArray entries;
        entries.reserve(nodes_->count());
        nodeKeys.resize(nodes_->count());
        // By index, with each key taken from the list as it is stored: no look-up of the node.
        for (size_t i = 0; i < nodes_->count(); ++i) {
            GFNode* node = static_cast<GFNode*>(nodes_->objectPtrAtIndex(i));
            if (!accepted(node)) continue;
            if (flatten) node->_setFlags(kFlattenWhileSaving);
            std::optional<KsDictionary> nodeState = node->state();
            if (flatten) node->_unsetFlags(kFlattenWhileSaving);
            if (!nodeState) return false;
            if (filter) nodeState->set("copy", true);
            KsDictionary entry;
            const std::string* registryName = node->_userInfo() ? node->_userInfo()->findString(".className") : nullptr;
            if (!flatten && registryName) {
                entry.reserve(3);
                entry.set("class", texts(*registryName));
            } else {
                detail::GFNodeClassName stored = detail::GFSavingName(node->className(), node->identifier());
                // Class, key and state, and the identifier when there is one.
                entry.reserve(stored.identifier ? 4 : 3);
                entry.set("class", texts(*stored.className));
                if (stored.identifier) entry.set("identifier", *stored.identifier);
            }
            if (!nodeState->empty()) entry.set("state", std::move(*nodeState));
            if (i < nodeKeys.size()) {
                // The list's own key value, shared rather than copied.
                nodeKeys[i] = nodes_->_keys()[i];
                positions.add(node, i);
                entry.set("key", nodeKeys[i]);
            } else {
                entry.set("key", *keyForNode(node));
            }
            entries.push_back(std::move(entry));
        }
        if (!entries.empty()) state.set("nodes", std::move(entries));
    }
    // The key a link saves for a node of this graph.
    auto savedNodeKey = [&](const GFNode* node) {
        size_t i = positions.find(node);
        if (i == GFList::kNotFound) i = indexIn(nodes_.get(), node);
        if (i == GFList::kNotFound) return KsValue();
        if (i < nodeKeys.size() && !nodeKeys[i].isNull()) return nodeKeys[i];
        return KsValue(*nodes_->_keys()[i].getIfString());
    };
    if (connections_ && connections_->count()) {
        // Gathered in list order and sorted once: a sorted insertion per link would move the
        // entries after it every time.
        KsDictionary::Storage entries;
        entries.reserve(connections_->count());
        for (size_t i = 0; i < connections_->count(); ++i) {
            GFConnection* c = static_cast<GFConnection*>(connections_->objectPtrAtIndex(i));
            if (!accepted(c)) continue;
            std::optional<KsDictionary> connectionState = c->state();
            if (!connectionState) return false;
            GFPort* s = c->sourcePort();
            GFPort* d = c->destinationPort();
            if (!s || !d) continue;
            // The entry's keys in their sorted order, each appended in place.
            KsDictionary entry;
            entry.reserve(connectionState->empty() ? 4 : 5);
            entry.appendInOrder("destinationNode").second = savedNodeKey(d->node());
            entry.appendInOrder("destinationPort").second = portKey(d, false, texts);
            entry.appendInOrder("sourceNode").second = savedNodeKey(s->node());
            entry.appendInOrder("sourcePort").second = portKey(s, true, texts);
            if (!connectionState->empty()) entry.appendInOrder("state").second = std::move(*connectionState);
            entries.emplace_back(*connections_->_keys()[i].getIfString(), std::move(entry));
        }
        sortByKey(entries);
        if (!entries.empty()) state.set("connections", KsDictionary(std::move(entries)));
    }
    for (bool input : {true, false}) {
        KsArray entries;
        for (GFPort* port : input ? proxyInputPorts() : proxyOutputPorts()) {
            if (!accepted(port)) continue;
            std::optional<KsDictionary> portState = port->state();
            if (!portState) return false;
            GFPort* original = port->originalPort();
            if (!original || !original->node()) continue;
            KsDictionary entry{{"node", orNull(keyForNode(original->node()))}, {"port", orNull(original->key())}};
            if (!portState->empty()) entry.set("state", *portState);
            entry.set("key", *keyForPort(port));
            entries.push_back(entry);
        }
        if (!entries.empty()) state.set(input ? "publishedInputPorts" : "publishedOutputPorts", entries);
    }
    return true;
}

// Connections and nodes leave first to last. Without an undo manager each list is turned round,
// as in the destructor, so that every entry leaves from the end, which keeps clearing linear in the
// list's length; should an entry refuse to go, what is left is turned back into its order. Undo
// actions record positions in the list as it is (a consumer's rank), so with an undo manager the
// entries leave from the front of the list in its own order.
void GFGraph::clearContent() {
    const bool turn = !undoManager();
    auto removeAll = [turn](const Ref<GFList>& list, const auto& remove) {
        if (!list || !list->count()) return;
        if (!turn) {
            while (list && list->count()) {
                std::string key = *list->_keys()[0].getIfString();
                remove(key);
            }
            return;
        }
        list->reverse();
        KsScopeExit restore([&list] {
            if (list && list->count()) list->reverse();
        });
        while (list && list->count()) {
            std::string key = *list->_keys()[list->count() - 1].getIfString();
            remove(key);
        }
    };
    removeAll(connections_, [this](const std::string& key) { deleteConnectionForKey(key); });
    for (bool input : {true, false}) {
        GFList* list = input ? _inputPorts() : _outputPorts();
        for (size_t i = list ? list->count() : 0; i-- > 0;) {
            auto* p = static_cast<GFPort*>(list->objectPtrAtIndex(i));
            if (p && (p->_flags() & GFPort::kPublishedPort)) deleteProxyPortForKey(*list->_keys()[i].getIfString());
        }
    }
    removeAll(nodes_, [this](const std::string& key) { removeNodeForKey(key); });
}

bool GFGraph::setState(const KsDictionary& state) {
    if (_flags() & kStateless) return true;
    RestoreDepth depth;
    if (gRestoreDepth > kMaxStateDepth) {
        logMessage("State restoration failed: graphs are nested more than %i levels deep", kMaxStateDepth);
        return false;
    }
    if (_flags() & kUserInfoNotRestoredBelow) _setFlags(kUserInfoNotRestored);
    std::optional<KsValue> className, customAttributes;
    if (const KsDictionary* info = _userInfo()) {
        if (const KsValue* v = info->find(".className")) className = *v;
        if (const KsValue* v = info->find(".customAttributes")) customAttributes = *v;
    }
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    bool ok = GFNode::setState(state);
    if (className) {
        userInfo().set(".className", *className);
        if (state.contains("customInputPortStates")) {
            std::vector<GFPort*> ports = _portsFromList(_inputPorts(), 0, GFPort::kIvarPort);
            bool keepNames = !(_flags() & kUserInfoNotRestored);
            std::vector<std::optional<KsValue>> names;
            if (keepNames)
                for (GFPort* p : ports) names.push_back(p->_userInfo() ? p->_userInfo()->get("name") : std::nullopt);
            ok = restoreCustomInputPortStates(ports, state) && ok;
            if (keepNames)
                for (size_t i = 0; i < ports.size(); ++i)
                    if (names[i]) ports[i]->userInfo().set("name", *names[i]);
        }
    } else {
        clearContent();
        ok = _loadState(state) && ok;
    }
    if (customAttributes) userInfo().set(".customAttributes", *customAttributes);
    return ok;
}

bool GFGraph::_loadState(const KsDictionary& state) {
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    StoredKeys keys;
    if (const KsArray* nodes = state.findArray("nodes")) keys.reserve(nodes->size());
    bool ok = loadNodes(state, keys);
    ok = loadConnections(state, keys) && ok;
    ok = loadPublishedPorts(state, keys, true) && ok;
    return loadPublishedPorts(state, keys, false) && ok;
}

bool GFGraph::loadNodes(const KsDictionary& state, StoredKeys& keys) {
    bool ok = true;
    const KsArray* entries = savedArray(state, "nodes", &ok);
    if (!entries) return ok;
    for (const KsValue& value : *entries) {
        const KsDictionary* entry = value.getIfDictionary();
        const auto [classValue, identifierValue, storedKeyValue, stateValue] =
            entry ? fieldsOf<4>(*entry, {"class", "identifier", "key", "state"}) : std::array<const KsValue*, 4>{};
        const std::string* storedKey = textOf(storedKeyValue);
        if (!storedKey) {
            logMessage("Cannot create node without a key property");
            ok = false;
            continue;
        }
        const std::string* cls = textOf(classValue);
        const std::string* ident = textOf(identifierValue);
        // A class the table does not rename loads under its stored name, which is not copied.
        detail::GFNodeClassName name{std::nullopt, ident && !ident->empty() ? GFIdentifier(*ident) : std::nullopt};
        const std::string* className = cls;
        if (cls && renamedOnLoading(*cls)) {
            name = detail::GFLoadingName(*cls, name.identifier);
            className = name.className ? &*name.className : nullptr;
        }
        if (!className) {
            logMessage("Cannot create node of class \"%@\" and identifier \"%@\"", KsValue(), orNull(name.identifier));
            ok = false;
            continue;
        }
        Ref<GFNode> node = GFNodeManager::instantiateNodeWithClassName(*className, name.identifier);
        if (!node) {
            logMessage("Cannot create node of class \"%@\" and identifier \"%@\"", *className, orNull(name.identifier));
            ok = false;
            continue;
        }
        if (_flags() & kUserInfoNotRestoredBelow) node->_setFlags(kUserInfoNotRestored | kUserInfoNotRestoredBelow);
        if (!restoreSaved(stateValue, [&node](const KsDictionary& state) {
                node->disableNotifications();
                KsScopeExit enable([&node] { node->enableNotifications(); });
                return node->setState(state);
            })) {
            logMessage("State restoration failed on node \"%@\" %@", *storedKey, node);
            ok = false;
        }
        std::string key = _isNodeKeyInUse(*storedKey) ? _uniqueKeyFromNode(node.get()) : *storedKey;
        detail::GFOfferedKey offered(storedKeyValue);
        if (addNode(node.get(), key)) {
            keys.add(*storedKey, std::move(key), nodes_ ? nodes_->count() - 1 : 0);
        } else {
            logMessage("Cannot add node \"%@\" %@", *storedKey, node);
            ok = false;
        }
    }
    return ok;
}

bool GFGraph::loadConnections(const KsDictionary& state, const StoredKeys& keys) {
    bool ok = true;
    const KsDictionary* entries = savedDictionary(state, "connections", &ok);
    if (!entries) return ok;
    for (const auto& [dictionaryKey, value] : *entries) {
        const KsDictionary* entry = value.getIfDictionary();
        KsDictionary empty;
        if (!entry) entry = &empty;
        const auto [destNodeValue, destPortValue, keyOverrideValue, sourceNodeValue, sourcePortValue, stateValue] =
            fieldsOf<6>(*entry, {"destinationNode", "destinationPort", "key", "sourceNode", "sourcePort", "state"});
        const std::string* keyOverride = textOf(keyOverrideValue);
        std::string key = keyOverride ? *keyOverride : dictionaryKey;
        const std::string* sourceNodeKey = textOf(sourceNodeValue);
        const std::string* sourcePortKey = textOf(sourcePortValue);
        const std::string* destNodeKey = textOf(destNodeValue);
        const std::string* destPortKey = textOf(destPortValue);
        GFPort* source = storedPort(keys.node(this, sourceNodeKey), sourcePortKey, true, true);
        GFPort* dest = storedPort(keys.node(this, destNodeKey), destPortKey, true, true);
        GFConnection* connection = nullptr;
        if (source && dest) {
            if (_isConnectionKeyInUse(key)) key = _uniqueConnectionKey();
            detail::GFOfferedKey offered(keyOverride ? keyOverrideValue : nullptr);
            connection = createConnectionFromPort(source, dest, key);
            if (connection && !restoreSaved(stateValue, [connection](const KsDictionary& state) {
                    return connection->setState(state);
                })) {
                logMessage("State restoration failed on connection \"%@\" %@", key, connection);
                ok = false;
            }
        }
        if (!connection) {
            logMessage("Cannot create connection from [\"%@\" @ \"%@\"] to [\"%@\" @ \"%@\"]",
                       textOrNull(sourcePortKey), textOrNull(sourceNodeKey), textOrNull(destPortKey),
                       textOrNull(destNodeKey));
            ok = false;
        }
    }
    return ok;
}

bool GFGraph::loadPublishedPorts(const KsDictionary& state, const StoredKeys& keys, bool input) {
    bool ok = true;
    const KsArray* entries = savedArray(state, input ? "publishedInputPorts" : "publishedOutputPorts", &ok);
    if (!entries) return ok;
    for (const KsValue& value : *entries) {
        const KsDictionary* entry = value.getIfDictionary();
        const auto [keyValue, nodeValue, portValue, stateValue] =
            entry ? fieldsOf<4>(*entry, {"key", "node", "port", "state"}) : std::array<const KsValue*, 4>{};
        const std::string* key = textOf(keyValue);
        if (!key) {
            logMessage(input ? "Cannot publish input port without a key property"
                             : "Cannot publish output port without a key property");
            ok = false;
            continue;
        }
        const std::string* nodeKey = textOf(nodeValue);
        const std::string* portKey = textOf(portValue);
        GFPort* original = storedPort(keys.node(this, nodeKey), portKey, input, !input);
        GFPort* proxy = nullptr;
        if (original) {
            std::string proxyKey = _isPortKeyInUse(*key) ? _uniqueProxyPortKeyFromPort(original) : *key;
            detail::GFOfferedKey offered(keyValue);
            proxy = createProxyPortWithOriginalPort(original, proxyKey);
            if (proxy &&
                !restoreSaved(stateValue, [proxy](const KsDictionary& state) { return proxy->setState(state); })) {
                logMessage(input ? "State restoration failed on published input port \"%@\" %@"
                                 : "State restoration failed on published output port \"%@\" %@",
                           proxyKey, proxy);
                ok = false;
            }
        }
        if (!proxy) {
            logMessage(
                input ? "Cannot publish input port [\"%@\" @ \"%@\"]" : "Cannot publish output port [\"%@\" @ \"%@\"]",
                textOrNull(portKey), textOrNull(nodeKey));
            ok = false;
        }
    }
    return ok;
}
