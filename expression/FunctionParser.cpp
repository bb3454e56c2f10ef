#include "expression/FunctionParser.h"

#include <memory>
#include <new>
#include <typeinfo>

#include "expression/FunctionInterpreter.h"

// ---------------------------------------------------------------------------------------------
// One argument

FunctionParser::FunctionParser(ParseInfo* info) : argument(nullptr) {
    Parse(info, &argument);
    argument->parent = this;
}

FunctionParser::FunctionParser(Parser* node) : argument(node) {
    if (!node) RaiseParseError(kParseErrorEmptyExpression);
    node->parent = this;
}

FunctionParser::~FunctionParser() { delete argument; }

double FunctionParser::Evaluate() const { return argument->Evaluate(); }

double* FunctionParser::EvaluateMultiple(int count) const { return argument->EvaluateMultiple(count); }

double* FunctionParser::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return argument->EvaluateMultipleSafely(flags, count);
}

bool FunctionParser::IsConstant() const { return ChildrenAreConstant(); }

bool FunctionParser::HasVariable(const char* name) const { return ChildrenHaveVariable(name); }

bool FunctionParser::ReplaceArgument(Parser* old, Parser* replacement) { return ReplaceChild(old, replacement); }

void FunctionParser::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    ReplaceVariableInChildren(name, expression);
}

void FunctionParser::ReplaceVariableWithExpression(int index, const Parser& expression) {
    ReplaceVariableInChildren(index, expression);
}

void FunctionParser::SetRoot(const FunctionInterpreter* root) { SetRootOfChildren(root); }

void FunctionParser::Simplify() { SimplifyChildren(); }

Parser* FunctionParser::MakeCopy() const {
    std::unique_ptr<Parser> copy(argument ? argument->MakeCopy() : nullptr);
    return CreateNewFunction(GetFunctionType(), copy.release());
}

bool FunctionParser::operator==(const Parser& other) const {
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const FunctionParser&>(other);
    bool constant = IsConstant(), otherConstant = o.IsConstant();
    if (constant && otherConstant) return Evaluate() == o.Evaluate();
    if (constant != otherConstant) return false;
    if (!argument || !o.argument) return !argument && !o.argument;
    return *argument == *o.argument;
}

namespace {

// Calls `onComma` for each comma outside parentheses in the trimmed argument list, its last
// character excepted; a ')' without its '(' raises the unbalanced-parenthesis error.
template <class OnComma>
void ForEachSeparator(const ParseInfo& info, OnComma onComma) {
    int depth = 0;
    for (const char* p = info.segmentStart; p < info.segmentEnd; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            if (depth <= 0) RaiseParseError(kParseErrorUnbalancedParenthesis, p - info.expression, p - info.expression);
            --depth;
        } else if (*p == ',' && depth == 0) {
            onComma(p);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Two arguments

TwoArgumentFunctionParser::TwoArgumentFunctionParser(ParseInfo* info) : FunctionParser(), argument2(nullptr) {
    const char* closing = info->segmentEnd;
    const char* text = info->expression;
    TrimString(info);
    if (info->segmentStart > info->segmentEnd) RaiseParseError(kParseErrorUnbalancedParenthesis, closing - text, closing - text);
    if (info->segmentStart == info->segmentEnd)
        RaiseParseError(kParseErrorTooFewArguments, info->segmentStart - text, info->segmentStart - text);
    const char* separator = nullptr;
    ForEachSeparator(*info, [&](const char* p) {
        if (separator) RaiseParseError(kParseErrorUnknownErrorType, p - text, info->segmentEnd - text);
        separator = p;
    });
    if (!separator) RaiseParseError(kParseErrorTooFewArguments, info->segmentEnd - text, info->segmentEnd - text);
    if (separator == info->segmentStart) RaiseParseError(kParseErrorEmptyExpression, separator - text, separator - text);
    ParseInfo first = {text, info->segmentStart, separator - 1, info->interpreter};
    ParseInfo second = {text, separator + 1, info->segmentEnd, info->interpreter};
    try {
        Parse(&first, &argument);
        argument->parent = this;
        Parse(&second, &argument2);
        argument2->parent = this;
    } catch (...) {
        delete argument;
        delete argument2;
        argument = argument2 = nullptr;
        throw;
    }
}

TwoArgumentFunctionParser::TwoArgumentFunctionParser(Parser* first, Parser* second) : FunctionParser(), argument2(nullptr) {
    if (!first || !second) {
        delete first;
        delete second;
        RaiseParseError(kParseErrorEmptyExpression);
    }
    argument = first;
    argument2 = second;
    first->parent = this;
    second->parent = this;
}

TwoArgumentFunctionParser::~TwoArgumentFunctionParser() {
    delete argument2;
    argument2 = nullptr;
}

Parser* TwoArgumentFunctionParser::MakeCopy() const {
    std::unique_ptr<Parser> first(argument ? argument->MakeCopy() : nullptr);
    std::unique_ptr<Parser> second(argument2 ? argument2->MakeCopy() : nullptr);
    return CreateNewFunction(GetFunctionType(), first.release(), second.release());
}

bool TwoArgumentFunctionParser::operator==(const Parser& other) const {
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const TwoArgumentFunctionParser&>(other);
    bool constant = IsConstant(), otherConstant = o.IsConstant();
    if (constant && otherConstant) return Evaluate() == o.Evaluate();
    if (constant != otherConstant) return false;
    auto same = [](const Parser* a, const Parser* b) { return (!a || !b) ? (!a && !b) : *a == *b; };
    return same(argument, o.argument) && same(argument2, o.argument2);
}

// ---------------------------------------------------------------------------------------------
// A list of arguments

MultiArgumentFunctionParser::MultiArgumentFunctionParser(ParseInfo* info)
    : FunctionParser(), argumentCount(0), arguments(nullptr) {
    const char* closing = info->segmentEnd;
    const char* text = info->expression;
    TrimString(info);
    if (info->segmentStart > info->segmentEnd) RaiseParseError(kParseErrorUnbalancedParenthesis, closing - text, closing - text);
    int commas = 0;
    ForEachSeparator(*info, [&](const char*) { ++commas; });
    arguments = new (std::nothrow) Parser*[commas + 1]();
    if (!arguments) RaiseParseError(kParseErrorOutOfMemory);
    argumentCount = commas + 1;
    try {
        int next = 0;
        const char* previous = info->segmentStart - 1;
        auto parseArgument = [&](const char* end) {
            ParseInfo part = {text, previous + 1, end - 1, info->interpreter};
            if (IsSegmentEmpty(part)) RaiseParseError(kParseErrorEmptyExpression, previous - text, end - text);
            Parse(&part, &arguments[next]);
            arguments[next++]->parent = this;
        };
        ForEachSeparator(*info, [&](const char* p) {
            parseArgument(p);
            previous = p;
        });
        parseArgument(info->segmentEnd + 1);
    } catch (...) {
        ReleaseArguments();
        throw;
    }
}

MultiArgumentFunctionParser::MultiArgumentFunctionParser(int count, Parser** nodes)
    : FunctionParser(), argumentCount(0), arguments(nullptr) {
    int present = 0;
    for (int i = 0; i < count; ++i)
        if (nodes[i]) ++present;
    arguments = new (std::nothrow) Parser*[present > 0 ? present : 1]();
    if (!arguments) {
        for (int i = 0; i < count; ++i) delete nodes[i];
        RaiseParseError(kParseErrorOutOfMemory);
    }
    for (int i = 0; i < count; ++i) {
        if (!nodes[i]) continue;
        arguments[argumentCount++] = nodes[i];
        nodes[i]->parent = this;
    }
}

void MultiArgumentFunctionParser::ReleaseArguments() noexcept {
    if (arguments)
        for (int i = 0; i < argumentCount; ++i) delete arguments[i];
    delete[] arguments;
    arguments = nullptr;
    argumentCount = 0;
}

MultiArgumentFunctionParser::~MultiArgumentFunctionParser() { ReleaseArguments(); }

Parser* MultiArgumentFunctionParser::MakeCopy() const {
    const int count = arguments ? argumentCount : 0;
    std::unique_ptr<Parser*[]> copies(new (std::nothrow) Parser*[count > 0 ? count : 1]());
    if (!copies) RaiseParseError(kParseErrorOutOfMemory);
    try {
        for (int i = 0; i < count; ++i) copies[i] = arguments[i] ? arguments[i]->MakeCopy() : nullptr;
    } catch (...) {
        for (int i = 0; i < count; ++i) delete copies[i];
        throw;
    }
    return NewListFunction(GetFunctionType(), count, copies.get());
}

bool MultiArgumentFunctionParser::operator==(const Parser& other) const {
    if (this == &other) return true;
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const MultiArgumentFunctionParser&>(other);
    if (argumentCount != o.argumentCount || !arguments != !o.arguments) return false;
    bool constant = IsConstant(), otherConstant = o.IsConstant();
    if (constant && otherConstant) return Evaluate() == o.Evaluate();
    if (constant != otherConstant) return false;
    if (!arguments) return true;
    for (int i = 0; i < argumentCount; ++i) {
        const Parser* a = arguments[i];
        const Parser* b = o.arguments[i];
        if (!a != !b) return false;
        if (a && *a != *b) return false;
    }
    return true;
}
