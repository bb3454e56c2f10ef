#pragma once
// Processor patches that each do one operation on strings. Lengths, indices and ranges count
// UTF-16 code units, as everywhere in the library's strings.

#include <string>

#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

// Every occurrence of the search string replaced, from the start, without overlap.
class VXStringReplace : public VXPatch {
    VX_PATCH_CLASS(VXStringReplace, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputSourceString", &VXStringReplace::inputSourceString);
        c.port("inputSearchString", &VXStringReplace::inputSearchString);
        c.port("inputReplaceString", &VXStringReplace::inputReplaceString);
        c.port("inputCaseSensitive", &VXStringReplace::inputCaseSensitive);
        c.port("outputString", &VXStringReplace::outputString);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputSourceString = nullptr;
    VXStringPort* inputSearchString = nullptr;
    VXStringPort* inputReplaceString = nullptr;
    VXBooleanPort* inputCaseSensitive = nullptr;
    VXStringPort* outputString = nullptr;
};

// Mode 0 capitalises every word, 1 upper-cases, 2 lower-cases (root locale).
class VXStringCase : public VXPatch {
    VX_PATCH_CLASS(VXStringCase, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputString", &VXStringCase::inputString);
        c.port("inputMode", &VXStringCase::inputMode);
        c.port("outputString", &VXStringCase::outputString);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputString = nullptr;
    VXIndexPort* inputMode = nullptr;
    VXStringPort* outputString = nullptr;
};

// 0 when the strings are equal ignoring case, 1 when the first orders before, 2 after.
class VXStringCompare : public VXPatch {
    VX_PATCH_CLASS(VXStringCompare, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputString1", &VXStringCompare::inputString1);
        c.port("inputString2", &VXStringCompare::inputString2);
        c.port("outputResult", &VXStringCompare::outputResult);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputString1 = nullptr;
    VXStringPort* inputString2 = nullptr;
    VXIndexPort* outputResult = nullptr;
};

// The string split at every occurrence of the separator (or into code units for an empty one),
// as a structure; its members are keyless unless the state key "keylessStructures" is false.
class VXStringComponents : public VXPatch {
    VX_PATCH_CLASS(VXStringComponents, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.stateKeys({"keylessStructures"});
        c.port("inputString", &VXStringComponents::inputString);
        c.port("inputSeparator", &VXStringComponents::inputSeparator);
        c.port("outputComponents", &VXStringComponents::outputComponents);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    bool keylessStructures() const { return keylessStructures_; }
    void setKeylessStructures(bool keyless);

    VXStringPort* inputString = nullptr;
    VXStringPort* inputSeparator = nullptr;
    VXStructurePort* outputComponents = nullptr;

private:
    static void defineProperties();
    bool keylessStructures_ = true;
};

class VXStringLength : public VXPatch {
    VX_PATCH_CLASS(VXStringLength, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputString", &VXStringLength::inputString);
        c.port("outputLength", &VXStringLength::outputLength);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputString = nullptr;
    VXIndexPort* outputLength = nullptr;
};

// The part of the string from an index and of a length, cut at the end of the string.
class VXStringRange : public VXPatch {
    VX_PATCH_CLASS(VXStringRange, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputString", &VXStringRange::inputString);
        c.port("inputIndex", &VXStringRange::inputIndex);
        c.port("inputLength", &VXStringRange::inputLength);
        c.port("outputString", &VXStringRange::outputString);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputString = nullptr;
    VXIndexPort* inputIndex = nullptr;
    VXIndexPort* inputLength = nullptr;
    VXStringPort* outputString = nullptr;
};

// The string cut to at most `maximum` characters (mode 0) or words (mode 1), at the end
// (direction 0), in the middle (1) or at the start (2), the token marking the cut. Words are
// runs of characters that are neither white space, line breaks nor punctuation.
std::string _TruncateString(const std::string& string, const std::string& token, uint64_t maximum, uint64_t direction,
                            uint64_t mode);

class VXStringTruncate : public VXPatch {
    VX_PATCH_CLASS(VXStringTruncate, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputString", &VXStringTruncate::inputString);
        c.port("inputDirection", &VXStringTruncate::inputDirection);
        c.port("inputMode", &VXStringTruncate::inputMode);
        c.port("inputMax", &VXStringTruncate::inputMax);
        c.port("inputToken", &VXStringTruncate::inputToken);
        c.port("outputString", &VXStringTruncate::outputString);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputString = nullptr;
    VXIndexPort* inputDirection = nullptr;
    VXIndexPort* inputMode = nullptr;
    VXIndexPort* inputMax = nullptr;
    VXStringPort* inputToken = nullptr;
    VXStringPort* outputString = nullptr;
};

// "HH:MM:SS.mmm" of a time in seconds. Fails, leaving the output empty, for a time that is not
// finite.
class VXStringTimecode : public VXPatch {
    VX_PATCH_CLASS(VXStringTimecode, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputTime", &VXStringTimecode::inputTime);
        c.port("outputString", &VXStringTimecode::outputString);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXNumberPort* inputTime = nullptr;
    VXStringPort* outputString = nullptr;
};

// The MD5 digest of the string's UTF-16 code units (low byte first), in 32 upper-case
// hexadecimal digits, whatever the length of the string.
class VXStringMD5 : public VXPatch {
    VX_PATCH_CLASS(VXStringMD5, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputString", &VXStringMD5::inputString);
        c.port("outputString", &VXStringMD5::outputString);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStringPort* inputString = nullptr;
    VXStringPort* outputString = nullptr;
};
