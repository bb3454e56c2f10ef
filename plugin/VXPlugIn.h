#pragma once
// The base class of plug-ins: outside classes that add patches to the library. A plug-in class
// derives from VXPlugIn, declares itself with VX_PLUGIN_CLASS in its body and
// VX_REGISTER_PLUGIN_CLASS in its source file, and describes its class operations and its port
// properties in one static describePlugIn(VXPlugInClassBuilder&):
//
//   class Threshold : public VXPlugIn {
//       VX_PLUGIN_CLASS(Threshold, VXPlugIn)
//   public:
//       static void describePlugIn(VXPlugInClassBuilder& c) {
//           c.attributes({{VXPlugInAttributeNameKey, "Threshold"}});
//           c.property<double>("inputValue");
//           c.property<bool>("outputAbove");
//       }
//       VX_PLUGIN_INPUT(double, inputValue)
//       VX_PLUGIN_OUTPUT(bool, setOutputAbove)
//       bool execute(VXPlugInContext*, double, const KsDictionary&) override {
//           setOutputAbove(inputValue() > 0.5);
//           return true;
//       }
//   };
//
// Each instance lives in a host patch (VXPlugInPatch) that makes its ports, calls the instance
// operations below in the patch's life cycle and passes the plug-in itself as the context. A
// bundle ("<Name>.plugin" with "VXPlugInClasses" in its information property list) exports the
// entry point of every bundle (KsBundle.h) that defines its classes.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColor.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "plugin/VXPlugInContext.h"
#include "plugin/VXPlugInImageSources.h"
#include "runtime/VXCompositionTree.h"

class KsViewController;

class VXPlugInPatch;

// Attribute keys of `attributes`.
VX_EXPORT extern const char* const VXPlugInAttributeNameKey;           // "name"
VX_EXPORT extern const char* const VXPlugInAttributeDescriptionKey;    // "description"
VX_EXPORT extern const char* const VXPlugInAttributeCopyrightKey;      // "copyright"
VX_EXPORT extern const char* const VXPlugInAttributeCategoriesKey;     // "categories"
VX_EXPORT extern const char* const VXPlugInAttributeExamplesKey;       // "examples"
VX_EXPORT extern const char* const VXPlugInAttributeOrvanePrivateKey;  // "orvanePrivate"
// Execution arguments: the runtime's own keys.
VX_EXPORT extern const char* const VXPlugInExecutionArgumentEventKey;          // "VXRuntimeEventKey"
VX_EXPORT extern const char* const VXPlugInExecutionArgumentMouseLocationKey;  // "VXRuntimeMouseLocationKey"
// The pixel formats plug-ins see are the five VXPlugInPixelFormat… names of image/VXPixelFormat.h;
// port attribute keys and port type names are those of runtime/VXCompositionTree.h, with one
// more attribute: the default value of an input.
VX_EXPORT extern const char* const VXPortAttributeDefaultValueKey;  // "VXPortAttributeDefaultValueKey"

// Plug-in execution modes and time modes.
enum VXPlugInExecutionMode : int64_t {
    kVXPlugInExecutionModeProvider = 1,
    kVXPlugInExecutionModeProcessor = 2,
    kVXPlugInExecutionModeConsumer = 3,
};
enum VXPlugInTimeMode : int64_t {
    kVXPlugInTimeModeNone = 0,
    kVXPlugInTimeModeIdle = 1,
    kVXPlugInTimeModeTimeBase = 2,
};

// The pixel format a plug-in name stands for, in the order of the names above; null for any other
// name. And back: the name of one of those five formats, empty for any other.
VX_EXPORT VXPixelFormat* VXPlugInPixelFormatFromName(const std::string& name);
VX_EXPORT std::string VXPlugInNameFromPixelFormat(const VXPixelFormat* format);

// The declared type of a property. Only the types of the port table make ports; the mutable
// container classes and `Other` are recorded but make none.
enum class VXPlugInPropertyType : uint8_t {
    Double,
    Bool,
    UnsignedInteger,
    Color,  // a colour reference (DyColor)
    String,
    Dictionary,
    Array,
    InputImageSource,
    OutputImageProvider,
    MutableString,
    MutableDictionary,
    MutableArray,
    Other,
};

// The declared type of a C++ property type.
template <class T>
struct VXPlugInPropertyTypeOf {
    static constexpr VXPlugInPropertyType value = VXPlugInPropertyType::Other;
};
#define VX_PLUGIN_PROPERTY_TYPE(T, V, Reader, Writer)                          \
    template <>                                                                \
    struct VXPlugInPropertyTypeOf<T> {                                         \
        static constexpr VXPlugInPropertyType value = VXPlugInPropertyType::V; \
        using ReaderType = Reader;                                             \
        using WriterType = Writer;                                             \
    };
VX_PLUGIN_PROPERTY_TYPE(double, Double, double, double)
VX_PLUGIN_PROPERTY_TYPE(bool, Bool, bool, bool)
VX_PLUGIN_PROPERTY_TYPE(uint64_t, UnsignedInteger, uint64_t, uint64_t)
VX_PLUGIN_PROPERTY_TYPE(uint32_t, UnsignedInteger, uint64_t, uint64_t)
VX_PLUGIN_PROPERTY_TYPE(DyColor*, Color, Ref<DyColor>, DyColor*)
VX_PLUGIN_PROPERTY_TYPE(std::string, String, std::string, std::string)
VX_PLUGIN_PROPERTY_TYPE(KsDictionary, Dictionary, KsValue, KsValue)
VX_PLUGIN_PROPERTY_TYPE(KsArray, Array, KsValue, KsValue)
VX_PLUGIN_PROPERTY_TYPE(VXPlugInInputImageSource*, InputImageSource, VXPlugInInputImageSource*, KsValue)
VX_PLUGIN_PROPERTY_TYPE(VXPlugInOutputImageProvider*, OutputImageProvider, KsValue, KsValue)
#undef VX_PLUGIN_PROPERTY_TYPE

struct VXPlugInProperty {
    std::string name;
    VXPlugInPropertyType type;
};
// An interface a plug-in class adopts: the properties it declares, in order.
struct VXPlugInInterface {
    std::string name;
    std::vector<VXPlugInProperty> properties;
};

// The class operations of a plug-in class: a typed extension of its class record, made when the
// class is defined from its superclass's answers and its own describePlugIn.
struct VX_EXPORT VXPlugInClassRecord {
    KS_DECLARE_CLASS_EXTENSION()

    // Inherited answers (empty functions and lists: the defaults).
    std::function<KsDictionary()> attributes;
    std::function<std::optional<KsDictionary>(const std::string& key)> attributesForPropertyPortWithKey;
    std::optional<std::vector<std::string>> sortedPropertyPortKeys;
    int64_t executionMode = kVXPlugInExecutionModeProcessor;
    int64_t timeMode = kVXPlugInTimeModeNone;
    std::optional<std::vector<std::string>> plugInKeys;
    // The archivable classes a setting's keyed-archive data may decode to, besides property lists.
    std::map<std::string, std::vector<const KsClass*>> settingClasses;

    // The class's own declarations (a subclass starts without them).
    std::vector<VXPlugInInterface> ownInterfaces;
    std::vector<VXPlugInProperty> ownProperties;

    static const VXPlugInClassRecord* of(const KsClass* cls) {
        return cls ? cls->extension<VXPlugInClassRecord>() : nullptr;
    }
    static VXPlugInClassRecord* inheritedFrom(const KsClass* superclass);
};

class VX_EXPORT VXPlugInClassBuilder {
public:
    explicit VXPlugInClassBuilder(VXPlugInClassRecord& record) : record_(record) {}
    void attributes(KsDictionary attributes) {
        record_.attributes = [a = std::move(attributes)] { return a; };
    }
    void attributes(std::function<KsDictionary()> f) { record_.attributes = std::move(f); }
    void attributesForPropertyPortWithKey(std::function<std::optional<KsDictionary>(const std::string&)> f) {
        record_.attributesForPropertyPortWithKey = std::move(f);
    }
    // The same, from a table of keys.
    void propertyPortAttributes(std::map<std::string, KsDictionary> table) {
        record_.attributesForPropertyPortWithKey = [t = std::move(table)](const std::string& key) {
            auto found = t.find(key);
            return found == t.end() ? std::nullopt : std::optional<KsDictionary>(found->second);
        };
    }
    void sortedPropertyPortKeys(std::vector<std::string> keys) { record_.sortedPropertyPortKeys = std::move(keys); }
    void executionMode(int64_t mode) { record_.executionMode = mode; }
    void timeMode(int64_t mode) { record_.timeMode = mode; }
    void plugInKeys(std::vector<std::string> keys) { record_.plugInKeys = std::move(keys); }
    // Classes (archivable, KsCoding) a setting may hold and decode to from a saved composition.
    void settingClasses(const std::string& key, std::vector<const KsClass*> classes) {
        record_.settingClasses[key] = std::move(classes);
    }
    // A property of the class, in declaration order.
    template <class T>
    void property(const std::string& name) {
        record_.ownProperties.push_back({name, VXPlugInPropertyTypeOf<T>::value});
    }
    void property(const std::string& name, VXPlugInPropertyType type) { record_.ownProperties.push_back({name, type}); }
    // An interface the class adopts, in declaration order.
    void adopts(VXPlugInInterface interface) { record_.ownInterfaces.push_back(std::move(interface)); }
    VXPlugInClassRecord& record() { return record_; }

private:
    VXPlugInClassRecord& record_;
};

class VX_EXPORT VXPlugIn : public KsObject, public KsKeyValueCoding, public VXPlugInContext {
    KS_DECLARE_CLASS(VXPlugIn)
public:
    using SuperPlugIn = VXPlugIn;
    static void describePlugIn(VXPlugInClassBuilder& c);

    // ---- class operations (the answers of the class record) ----
    static KsDictionary attributes(const KsClass* cls);
    static std::optional<KsDictionary> attributesForPropertyPortWithKey(const KsClass* cls, const std::string& key);
    static std::optional<std::vector<std::string>> sortedPropertyPortKeys(const KsClass* cls);
    static int64_t executionMode(const KsClass* cls);
    static int64_t timeMode(const KsClass* cls);
    static std::optional<std::vector<std::string>> plugInKeys(const KsClass* cls);

    // ---- registry (under the node manager's lock) ----
    // Scans "Graphics/Vexilo Plug-Ins" of the user, local and system library folders.
    static void loadAndRegisterAllPlugIns();
    // Validates one bundle and registers its classes; true when at least one was registered.
    static bool loadPlugInAtPath(const std::string& path);
    // A class of the host process itself; it must derive from VXPlugIn.
    static void registerPlugInClass(KsClass* aClass);
    // The class, loading its bundle's code on first use; null when it cannot be had.
    static KsClass* classForPlugInIdentifier(const std::string& className);
    // The class's input and output property ports: (key, port class) in port order.
    static const std::vector<std::pair<std::string, KsClass*>>& inputPropertiesForClass(KsClass* cls);
    static const std::vector<std::pair<std::string, KsClass*>>& outputPropertiesForClass(KsClass* cls);

    // ---- instance operations, in the order the host patch calls them ----
    virtual bool startExecution(VXPlugInContext* context);
    virtual void enableExecution(VXPlugInContext* context);
    virtual double executionTimeForContext(VXPlugInContext* context, double time, const KsDictionary& arguments);
    virtual bool execute(VXPlugInContext* context, double time, const KsDictionary& arguments);
    virtual void disableExecution(VXPlugInContext* context);
    virtual void stopExecution(VXPlugInContext* context);
    // The controller of the plug-in's settings view, owned by the caller; null (the default) when
    // the plug-in has none.
    virtual Ref<KsViewController> createViewController();
    // Deprecated name of executionTimeForContext: reports itself once and forwards.
    double nextRecommendedExecutionTime(VXPlugInContext* context, double time, const KsDictionary& arguments);

    // The hosting patch (borrowed).
    VXPlugInPatch* patch() const { return patch_; }

    // ---- settings (the plug-in keys) ----
    // Listed keys are validated, stored with undo on the patch's undo manager and mark the patch's
    // state changed; they are kept by the plug-in unless its class's key-value table has them.
    void setValueForKey(const KsValue& value, const std::string& key) override;
    KsValue valueForKey(const std::string& key) const override;
    void setNilValueForKey(const std::string& key) override;
    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;
    virtual KsValue serializedValueForKey(const std::string& key) const;
    virtual void setSerializedValue(const KsValue& value, const std::string& key);

    // ---- ports ----
    // Only inside execute or executionTimeForContext; null or false elsewhere.
    KsValue valueForInputKey(const std::string& key) const;
    bool didValueForInputKeyChange(const std::string& key) const;
    bool setValueForOutputKey(const KsValue& value, const std::string& key);
    // Only outside every call the host patch makes (for instance in the constructor).
    void addInputPortWithType(const std::string& type, const std::optional<std::string>& key,
                              const std::optional<KsDictionary>& attributes);
    void addOutputPortWithType(const std::string& type, const std::optional<std::string>& key,
                               const std::optional<KsDictionary>& attributes);
    void removeInputPortForKey(const std::string& key);
    void removeOutputPortForKey(const std::string& key);

    // ---- the execution context (the plug-in is its own) ----
    Ref<KsURL> compositionURL() const override;
    void _logPlugInMessage(const std::string& message) const override;
    KsValue userInfoValueForKey(const std::string& key) const override;
    void setUserInfoValueForKey(const KsValue& value, const std::string& key) override;
    KsDictionary userInfo() const override;
    DyColorSpace* colorSpace() const override;
    ZGLContextObj ZGLContext() const override;
    DyRect bounds() const override;
    Ref<VXImage> outputImageProviderFromBufferWithPixelFormat(const std::string& pixelFormat, size_t pixelsWide,
                                                              size_t pixelsHigh, const void* baseAddress,
                                                              size_t rowBytes,
                                                              VXPlugInBufferReleaseCallback releaseCallback,
                                                              void* releaseContext, DyColorSpace* colorSpace,
                                                              bool shouldColorMatch) override;
    Ref<VXImage> outputImageProviderFromTextureWithPixelFormat(const std::string& pixelFormat, size_t pixelsWide,
                                                               size_t pixelsHigh, uint32_t name, bool flipped,
                                                               VXPlugInTextureReleaseCallback releaseCallback,
                                                               void* releaseContext, DyColorSpace* colorSpace,
                                                               bool shouldColorMatch) override;

    std::string description() const override;

    // ---- what the supplied accessors run on (VX_PLUGIN_INPUT, VX_PLUGIN_OUTPUT) ----
    double _readDoubleProperty(const char* reader) const;
    bool _readBoolProperty(const char* reader) const;
    uint64_t _readIndexProperty(const char* reader) const;
    Ref<DyColor> _readColorProperty(const char* reader) const;
    std::string _readStringProperty(const char* reader) const;
    KsValue _readObjectProperty(const char* reader) const;
    VXPlugInInputImageSource* _readImageProperty(const char* reader) const;
    void _writeDoubleProperty(const char* writer, double value);
    void _writeBoolProperty(const char* writer, bool value);
    void _writeIndexProperty(const char* writer, uint64_t value);
    void _writeObjectProperty(const char* writer, const KsValue& value);

    template <class T>
    typename VXPlugInPropertyTypeOf<T>::ReaderType readInputProperty(const char* reader) const {
        constexpr VXPlugInPropertyType type = VXPlugInPropertyTypeOf<T>::value;
        if constexpr (type == VXPlugInPropertyType::Double)
            return _readDoubleProperty(reader);
        else if constexpr (type == VXPlugInPropertyType::Bool)
            return _readBoolProperty(reader);
        else if constexpr (type == VXPlugInPropertyType::UnsignedInteger)
            return _readIndexProperty(reader);
        else if constexpr (type == VXPlugInPropertyType::Color)
            return _readColorProperty(reader);
        else if constexpr (type == VXPlugInPropertyType::String)
            return _readStringProperty(reader);
        else if constexpr (type == VXPlugInPropertyType::InputImageSource)
            return _readImageProperty(reader);
        else
            return _readObjectProperty(reader);
    }
    template <class T>
    void writeOutputProperty(const char* writer, typename VXPlugInPropertyTypeOf<T>::WriterType value) {
        constexpr VXPlugInPropertyType type = VXPlugInPropertyTypeOf<T>::value;
        if constexpr (type == VXPlugInPropertyType::Double)
            _writeDoubleProperty(writer, value);
        else if constexpr (type == VXPlugInPropertyType::Bool)
            _writeBoolProperty(writer, value);
        else if constexpr (type == VXPlugInPropertyType::UnsignedInteger)
            _writeIndexProperty(writer, value);
        else if constexpr (type == VXPlugInPropertyType::Color)
            _writeObjectProperty(writer, KsValue(Ref<DyColor>(value)));
        else
            _writeObjectProperty(writer, KsValue(value));
    }

    // The host patch gives the plug-in its patch (before and after the constructor runs).
    void _setPatch(VXPlugInPatch* patch) { patch_ = patch; }
    // The patch a plug-in being constructed on this thread belongs to.
    static VXPlugInPatch*& _patchBeingCreated();

protected:
    VXPlugIn();
    ~VXPlugIn() override;

private:
    VXPlugInPatch* patch_ = nullptr;
    KsDictionary settings_;
};

namespace detail {
template <class N>
bool vxDeclaresOwnPlugInDescription() {
    using Super = typename N::SuperPlugIn;
    if constexpr (std::is_same_v<N, Super>) {
        return true;
    } else {
        return &N::describePlugIn != &Super::describePlugIn;
    }
}
}  // namespace detail

// Defines the record of a plug-in class with its plug-in record attached.
VX_EXPORT KsClass* VXPlugInClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory,
                                       const VXPlugInClassRecord* record);

namespace detail {
template <class N>
KsClass* vxDefinePlugInClass(const char* name) {
    // A second copy of a bundle defines nothing new: its classes are those of the first.
    if (KsClass* existing = KsClass::named(name)) return existing;
    KsClass* superclass = N::SuperPlugIn::staticClass();
    VXPlugInClassRecord* record = VXPlugInClassRecord::inheritedFrom(superclass);
    VXPlugInClassBuilder builder(*record);
    if (vxDeclaresOwnPlugInDescription<N>()) N::describePlugIn(builder);
    return VXPlugInClassDefine(name, superclass, ksFactory<N>(), record);
}
}  // namespace detail

// In the class body: the class record and the plug-in superclass (it leaves `public:`).
#define VX_PLUGIN_CLASS(Name, Super) \
    KS_DECLARE_CLASS(Name)           \
    using SuperPlugIn = Super;
// In the source file: defines the class record (the bundle's entry point or the host calls
// Name::staticClass() to make it known).
#define VX_REGISTER_PLUGIN_CLASS(Name)                                     \
    KsClass* Name::staticClass() {                                         \
        static KsClass* record = detail::vxDefinePlugInClass<Name>(#Name); \
        return record;                                                     \
    }
// The supplied accessors of port properties: the reader named like the input property, and the
// writer "setOutput…" of an output property.
#define VX_PLUGIN_INPUT(Type, name) \
    VXPlugInPropertyTypeOf<Type>::ReaderType name() const { return this->readInputProperty<Type>(#name); }
#define VX_PLUGIN_OUTPUT(Type, writer) \
    void writer(VXPlugInPropertyTypeOf<Type>::WriterType value) { this->writeOutputProperty<Type>(#writer, value); }
