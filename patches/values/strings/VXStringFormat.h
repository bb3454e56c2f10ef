#pragma once
// The string printer (identifier "printer") and scanner ("scanner"). The format is plain text
// in which every "%@" is a placeholder; the patch has one string port per placeholder, keyed
// "argument_1", "argument_2" ...: inputs the printer joins with the text between the
// placeholders into "outputString", outputs the scanner fills by taking "inputString" apart.
// The format is the state key "format"; setting it adds or removes argument ports at the end.

#include <string>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXStringFormat : public VXPatch {
    VX_PATCH_CLASS(VXStringFormat, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXStringFormatUI");
        c.safe();
        c.stateKeys({"format"});
    }

    // Fails for an identifier other than "printer" or "scanner".
    bool initWithIdentifier(const GFIdentifier& identifier) override;

    const std::string& format() const { return format_; }
    void setFormat(const std::optional<std::string>& format);
    bool isScanner() const { return mode_ == 1; }
    // The whole string: the printer's output or the scanner's input.
    VXStringPort* stringPort() const { return stringPort_; }
    const std::vector<VXStringPort*>& argumentPorts() const { return argumentPorts_; }

    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

private:
    static void defineProperties();
    std::vector<GFPort*> wholeStringPorts() const;
    std::vector<GFPort*> argumentPortList() const;

    std::string format_;
    bool hasFormat_ = false;
    int32_t mode_ = 0;
    std::vector<std::string> components_;
    VXStringPort* stringPort_ = nullptr;
    std::vector<VXStringPort*> argumentPorts_;
};
