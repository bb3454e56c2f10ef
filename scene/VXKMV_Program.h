#pragma once
// A material's own GLSL shaders in place of the engine's lighting profile. A program holds the
// vertex and fragment sources, a name, and one parameter (a semantic and options) per shader
// symbol; symbols the engine does not supply are bound by the program's delegate when the engine
// binds the program. A program knows nothing of the materials that use it: they observe its
// notifications and rebuild their engine profile on the thread that changed it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/core/KsWeakRef.h"

class VXKMV_Program;

// Posted on the default centre with the program as object and, as user info, nothing (the shaders
// changed), {"parameter": symbol} or, for did-change only, {"shouldUpdateDelegate": true}.
extern const char* const VXKMV_ProgramWillChangeNotification;  // "VXKMV_ProgramWillChangeNotification"
extern const char* const VXKMV_ProgramDidChangeNotification;   // "VXKMV_ProgramDidChangeNotification"
// A parameter option naming the texture-coordinate mapping channel of a symbol.
extern const char* const VXKMV_ProgramMappingChannelKey;  // "mappingChannel"
// The domain of the errors a program's delegate hears (code 1).
extern const char* const VXKMV_ErrorDomain;  // "VXKMV_ErrorDomain"

// The delegate's four optional messages, each its own interface: the engine is asked to call only
// those the delegate has. Without an opacity answer the program counts as opaque.
class VXKMV_ProgramBindDelegate {
public:
    virtual ~VXKMV_ProgramBindDelegate() = default;
    // `renderer` is the object that drives the engine context (the renderer).
    virtual bool programBindValueForSymbol(VXKMV_Program* program, const std::string& symbol, int64_t location,
                                           uint32_t programID, void* renderer) = 0;
};
class VXKMV_ProgramUnbindDelegate {
public:
    virtual ~VXKMV_ProgramUnbindDelegate() = default;
    virtual void programUnbindValueForSymbol(VXKMV_Program* program, const std::string& symbol, int64_t location,
                                             uint32_t programID, void* renderer) = 0;
};
class VXKMV_ProgramErrorDelegate {
public:
    virtual ~VXKMV_ProgramErrorDelegate() = default;
    virtual void programHandleError(VXKMV_Program* program, KsError* error) = 0;
};
class VXKMV_ProgramOpacityDelegate {
public:
    virtual ~VXKMV_ProgramOpacityDelegate() = default;
    virtual bool programIsOpaque(VXKMV_Program* program) = 0;
};

class VXKMV_Parameter : public KsObject {
    KS_DECLARE_CLASS(VXKMV_Parameter)
public:
    static Ref<VXKMV_Parameter> parameter() { return makeRef<VXKMV_Parameter>(); }
    static Ref<VXKMV_Parameter> parameterWithSemantic(std::optional<std::string> semantic,
                                                      std::optional<KsDictionary> options);
    const std::optional<std::string>& semantic() const { return semantic_; }
    void setSemantic(std::optional<std::string> semantic) { semantic_ = std::move(semantic); }
    const std::optional<KsDictionary>& options() const { return options_; }
    void setOptions(std::optional<KsDictionary> options) { options_ = std::move(options); }

private:
    std::optional<std::string> semantic_;
    std::optional<KsDictionary> options_;
};

class VXKMV_Program : public KsObject {
    KS_DECLARE_CLASS(VXKMV_Program)
public:
    static Ref<VXKMV_Program> program() { return makeRef<VXKMV_Program>(); }

    // Each set posts will-change and did-change, even with the same source.
    const std::optional<std::string>& vertexShader() const { return vertexShader_; }
    void setVertexShader(std::optional<std::string> source);
    const std::optional<std::string>& fragmentShader() const { return fragmentShader_; }
    void setFragmentShader(std::optional<std::string> source);
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    // A null parameter removes the symbol's entry.
    void setParameter(VXKMV_Parameter* parameter, const std::string& symbol);
    Ref<VXKMV_Parameter> parameterForSymbol(const std::string& symbol);
    void setSemantic(std::optional<std::string> semantic, const std::string& symbol,
                     std::optional<KsDictionary> options = std::nullopt);
    std::optional<std::string> semanticForSymbol(const std::string& symbol);
    std::optional<KsDictionary> optionsForSymbol(const std::string& symbol);
    // Null until a parameter was first set or asked for.
    std::optional<std::vector<std::string>> allSymbols() const;
    std::map<std::string, Ref<VXKMV_Parameter>> parameters() const;
    // Replaces every entry, without notification.
    void setParameters(const std::map<std::string, Ref<VXKMV_Parameter>>& parameters);

    // Not retained; setting another object posts did-change with "shouldUpdateDelegate".
    Ref<KsObject> delegate() const { return delegate_.lock(); }
    void setDelegate(KsObject* delegate);

    // Sources, name and the same parameter objects; not the delegate.
    Ref<VXKMV_Program> copy() const;

private:
    void post(const char* name, const KsDictionary& info);
    void _createParametersIfNeeded();

    std::optional<std::string> vertexShader_, fragmentShader_, name_;
    WeakRef<KsObject> delegate_;
    const KsObject* delegateIdentity_ = nullptr;  // compared, never used
    std::optional<std::map<std::string, Ref<VXKMV_Parameter>>> parameters_;
};
