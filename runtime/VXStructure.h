#pragma once
// The composite value of a composition: an ordered collection of members, each with an optional
// string key. Made from and turned into lists and dictionaries (nested to any depth), turned into
// typed numeric arrays, archived with keyed archiving and described as indented text.

#include <optional>
#include <string>
#include <vector>

#include "graph/GFList.h"
#include "platform/Ks/plist/KsCoding.h"
#include "runtime/VXArray.h"
#include "runtime/VXObject.h"

class VX_EXPORT VXStructure : public VXObject, public KsCoding {
    KS_DECLARE_CLASS(VXStructure)
public:
    // The option flags of the member list: unique keys, copied keys, key hash cache, null keys.
    static constexpr uint64_t kListFlags =
        GFList::kUniqueKeys | GFList::kCopyKeys | GFList::kKeyHashCache | GFList::kNullKeys;  // 86
    // At most this many members are reserved from an archive's announced count before the
    // members themselves have been read.
    static constexpr size_t kMaxArchiveReserve = 1024;
    // Walks over nested members (array and dictionary forms, equality, descriptions) go no deeper
    // than kMaxWalkDepth and visit at most kMaxWalkMembers members in all (descriptions, which
    // are for people, kMaxDescribedMembers), a structure shared by several members counting once
    // per use: structures that contain themselves, or small graphs of shared structures that would
    // unfold into huge trees, exhaust neither the stack nor the memory nor the time. The array and
    // dictionary forms raise beyond the bounds; equality answers false there unless both are the
    // same object; a description shows "..." in place of what it leaves out.
    static constexpr unsigned kMaxWalkDepth = 512;
    static constexpr size_t kMaxWalkMembers = size_t(1) << 20;
    static constexpr size_t kMaxDescribedMembers = size_t(1) << 12;

    VXStructure();

    // Initializers (a subclass builds its own list: the ones that need the list raise there).
    void init();
    void initWithMembers(const KsValue* members, const KsValue* keys, size_t count);
    void initWithStructure(const VXStructure* structure);
    void initWithMembersKeyPrefix(const KsArray& members, const std::optional<std::string>& prefix);
    void initWithMembersAndKeys(const KsArray& membersAndKeys);
    void initWithArray(const KsArray& array);
    void initWithDictionary(const KsDictionary& dictionary);

    static Ref<VXStructure> make();
    static Ref<VXStructure> makeWithMembers(const KsValue* members, const KsValue* keys, size_t count);
    static Ref<VXStructure> makeWithStructure(const VXStructure* structure);
    static Ref<VXStructure> makeWithMembers(const KsArray& members);
    static Ref<VXStructure> makeWithMembersKeyPrefix(const KsArray& members, const std::optional<std::string>& prefix);
    static Ref<VXStructure> makeWithMembersAndKeys(const KsArray& membersAndKeys);
    static Ref<VXStructure> makeWithArray(const KsArray& array);
    static Ref<VXStructure> makeWithDictionary(const KsDictionary& dictionary);

    // Reading.
    virtual size_t count() const;
    virtual KsValue memberAtIndex(size_t index) const;
    KsValue objectAtIndex(size_t index) const { return memberAtIndex(index); }
    virtual KsValue memberForKey(const std::string& key) const;
    // The key at a position, or null.
    virtual KsValue keyAtIndex(size_t index) const;
    GFList* _list() const { return list_.get(); }
    KsArray arrayRepresentation() const;
    KsDictionary dictionaryRepresentation() const;
    Ref<VXArray> arrayRepresentationOfType(int32_t type) const;
    std::string description() const override;
    std::string descriptionWithDepth(unsigned depth) const;
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;

    // Changing.
    void addMember(const KsValue& member, const KsValue& key);
    void setMember(const KsValue& member, const std::string* key);
    void removeMemberForKey(const std::string* key);
    void removeMemberAtIndex(size_t index);
    void removeAllMembers();
    void replaceMemberAtIndex(size_t index, const KsValue& member);
    void _setList(GFList* list);

    // Keyed archiving: the integer "count", then each member and its key (null for none) as
    // consecutive keyless objects. A member that refers back to a structure still being decoded
    // (a structure that would contain itself) fails the decode.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

protected:
    ~VXStructure() override;
    // The member list every member operation goes through; raises "Function not implemented"
    // when there is none. A subclass that makes its members on first access does it here.
    virtual GFList* list(const char* selector) const;
    // Called after every change of members.
    virtual void _membersDidChange() {}

private:
    struct Walk;
    std::string describe(unsigned depth, Walk& walk) const;
    KsValue represent(bool asArray, const char* selector, Walk& walk) const;
    bool equals(const VXStructure& other, Walk& walk) const;
    bool isCodedClass() const;
    Ref<GFList> list_;
};

// Dictionaries and lists become structures (recursively); anything else is answered as it is.
VX_EXPORT KsValue VXStructureMemberFromValue(const KsValue& value);
