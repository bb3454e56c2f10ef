/*
 * Builds, copies, compares and evaluates function nodes that hold one argument, two arguments or a
 * list. The parsing constructors of the two- and many-argument forms trim the argument text, cut
 * it at commas outside nested parentheses and give each piece to ParseChild together with the link
 * it belongs in; the adopting constructors take finished nodes and set their parent. The
 * one-argument class also serves the other two by passing its operations to helpers that walk the
 * children. Evaluation here merely hands on the argument's value.
 */
#include "expression/FunctionParser.h"

#include <memory>
#include <new>
#include <typeinfo>

#include "expression/FunctionInterpreter.h"

namespace {

using Node = std::unique_ptr<Parser>;

// An array of `count` empty links (at least one), or the out-of-memory error.
std::unique_ptr<Node[]> NewLinks(int count) {
    try {
        // A count of 0 still allocates one empty link, so the array pointer is non-null and its
        // owner counts as having a list.
        return std::make_unique<Node[]>(count > 0 ? static_cast<size_t>(count) : 1);
    } catch (const std::bad_alloc&) {
        RaiseParseError(kParseErrorOutOfMemory);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One argument

FunctionParser::FunctionParser(ParseInfo* info) { ParseChild(info, argument); }

// The null test must come before the parent is set, as that dereferences the argument. The parent
// link is what lets a child have itself replaced through ReplaceArgument, as the minimum and
// maximum do when they simplify.
FunctionParser::FunctionParser(std::unique_ptr<Parser> node) : argument(std::move(node)) {
    if (!argument) RaiseParseError(kParseErrorEmptyExpression);
    argument->parent = this;
}

FunctionParser::~FunctionParser() = default;

double FunctionParser::Evaluate() const { return argument->Evaluate(); }

std::unique_ptr<double[]> FunctionParser::EvaluateMultiple(int count) const {
    return argument->EvaluateMultiple(count);
}

std::unique_ptr<double[]> FunctionParser::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    return argument->EvaluateMultipleSafely(flags, count);
}

bool FunctionParser::IsConstant() const { return ChildrenAreConstant(); }

bool FunctionParser::HasVariable(const char* name) const { return ChildrenHaveVariable(name); }

bool FunctionParser::ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) {
    return ReplaceChild(old, std::move(replacement));
}

void FunctionParser::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    ReplaceVariableInChildren(name, expression);
}

void FunctionParser::ReplaceVariableWithExpression(int index, const Parser& expression) {
    ReplaceVariableInChildren(index, expression);
}

void FunctionParser::SetRoot(const FunctionInterpreter* root) { SetRootOfChildren(root); }

void FunctionParser::Simplify() { SimplifyChildren(); }

std::unique_ptr<Parser> FunctionParser::MakeCopy() const {
    // The copy is rebuilt from the function type, so a class is copied as whatever its
    // GetFunctionType answers. An empty link is passed on as null.
    std::unique_ptr<Parser> copy(argument ? argument->MakeCopy() : nullptr);
    return CreateNewFunction(GetFunctionType(), std::move(copy));
}

bool FunctionParser::operator==(const Parser& other) const {
    // The concrete classes must match first, so a sine never equals a cosine of the same value.
    // Two constant nodes are then compared by value alone: abs(-2) equals abs(2) although the
    // arguments differ. A domain error raised by Evaluate passes out of the comparison.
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
    // In "max(a,b),c" the first comma is met at depth 1 and skipped, the second at depth 0 and
    // reported. The loop stops before segmentEnd, so a closing parenthesis in last place does not
    // enter the depth.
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
    // Taken before TrimString gets the segment, so that the error for an empty list can point at
    // the end as it was passed in.
    const char* closing = info->segmentEnd;
    const char* text = info->expression;
    TrimString(info);
    if (info->segmentStart > info->segmentEnd)
        RaiseParseError(kParseErrorUnbalancedParenthesis, closing - text, closing - text);
    if (info->segmentStart == info->segmentEnd)
        RaiseParseError(kParseErrorTooFewArguments, info->segmentStart - text, info->segmentStart - text);
    const char* separator = nullptr;
    ForEachSeparator(*info, [&](const char* p) {
        // A second comma at depth 0 means a third argument; the error range runs from that comma
        // to the end of the list.
        if (separator) RaiseParseError(kParseErrorUnknownErrorType, p - text, info->segmentEnd - text);
        separator = p;
    });
    // "a," ends here too, because the last character is not searched for a comma.
    if (!separator) RaiseParseError(kParseErrorTooFewArguments, info->segmentEnd - text, info->segmentEnd - text);
    if (separator == info->segmentStart)
        RaiseParseError(kParseErrorEmptyExpression, separator - text, separator - text);
    // Segment ends are inclusive. For "a,b" at offsets 0 to 2 the comma is at 1, which gives the
    // parts 0..0 and 2..2.
    ParseInfo first = {text, info->segmentStart, separator - 1, info->interpreter};
    ParseInfo second = {text, separator + 1, info->segmentEnd, info->interpreter};
    ParseChild(&first, argument);
    ParseChild(&second, argument2);
}

TwoArgumentFunctionParser::TwoArgumentFunctionParser(std::unique_ptr<Parser> first, std::unique_ptr<Parser> second)
    : argument2(std::move(second)) {
    argument = std::move(first);
    if (!argument || !argument2) RaiseParseError(kParseErrorEmptyExpression);
    argument->parent = this;
    argument2->parent = this;
}

TwoArgumentFunctionParser::~TwoArgumentFunctionParser() = default;

std::unique_ptr<Parser> TwoArgumentFunctionParser::MakeCopy() const {
    std::unique_ptr<Parser> first(argument ? argument->MakeCopy() : nullptr);
    std::unique_ptr<Parser> second(argument2 ? argument2->MakeCopy() : nullptr);
    return CreateNewFunction(GetFunctionType(), std::move(first), std::move(second));
}

bool TwoArgumentFunctionParser::operator==(const Parser& other) const {
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const TwoArgumentFunctionParser&>(other);
    bool constant = IsConstant(), otherConstant = o.IsConstant();
    if (constant && otherConstant) return Evaluate() == o.Evaluate();
    if (constant != otherConstant) return false;
    // Two empty links match, an empty one and a node do not; the nodes are compared only when both
    // exist.
    auto same = [](const Parser* a, const Parser* b) { return (!a || !b) ? (!a && !b) : *a == *b; };
    return same(argument.get(), o.argument.get()) && same(argument2.get(), o.argument2.get());
}

// ---------------------------------------------------------------------------------------------
// A list of arguments

MultiArgumentFunctionParser::MultiArgumentFunctionParser(ParseInfo* info) : argumentCount(0) {
    const char* closing = info->segmentEnd;
    const char* text = info->expression;
    TrimString(info);
    if (info->segmentStart > info->segmentEnd)
        RaiseParseError(kParseErrorUnbalancedParenthesis, closing - text, closing - text);
    int commas = 0;
    // The first pass only counts, so the array has its final size before an argument is parsed
    // into it.
    ForEachSeparator(*info, [&](const char*) { ++commas; });
    arguments = NewLinks(commas + 1);
    argumentCount = commas + 1;
    int next = 0;
    // Stands for a comma just before the list, so the first argument starts at previous + 1 like
    // the others. For "a,b,c" at offsets 0 to 4 the parts are 0..0, 2..2 and 4..4.
    const char* previous = info->segmentStart - 1;
    auto parseArgument = [&](const char* end) {
        ParseInfo part = {text, previous + 1, end - 1, info->interpreter};
        if (IsSegmentEmpty(part)) RaiseParseError(kParseErrorEmptyExpression, previous - text, end - text);
        ParseChild(&part, arguments[next++]);
    };
    ForEachSeparator(*info, [&](const char* p) {
        parseArgument(p);
        previous = p;
    });
    // No comma follows the last argument, so the place after the list takes its part.
    parseArgument(info->segmentEnd + 1);
}

MultiArgumentFunctionParser::MultiArgumentFunctionParser(std::vector<Node> nodes) : argumentCount(0) {
    int present = 0;
    for (const Node& node : nodes)
        if (node) ++present;
    // The array is sized for the non-null entries, and argumentCount grows as they move in: {a,
    // null, b} fills two links.
    arguments = NewLinks(present);
    for (Node& node : nodes) {
        if (!node) continue;
        node->parent = this;
        arguments[argumentCount++] = std::move(node);
    }
}

MultiArgumentFunctionParser::~MultiArgumentFunctionParser() = default;

std::unique_ptr<Parser> MultiArgumentFunctionParser::MakeCopy() const {
    const int count = arguments ? argumentCount : 0;
    std::vector<Node> copies;
    try {
        // With the room reserved here, the push_back calls below need no further allocation and
        // can stand outside the try block.
        copies.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        RaiseParseError(kParseErrorOutOfMemory);
    }
    for (int i = 0; i < count; ++i) copies.push_back(arguments[i] ? arguments[i]->MakeCopy() : nullptr);
    return NewListFunction(GetFunctionType(), std::move(copies));
}

bool MultiArgumentFunctionParser::operator==(const Parser& other) const {
    // Comes before the comparison by value, so a node equals itself even when its value is NaN.
    if (this == &other) return true;
    if (typeid(other) != typeid(*this)) return false;
    const auto& o = static_cast<const MultiArgumentFunctionParser&>(other);
    if (argumentCount != o.argumentCount || !arguments != !o.arguments) return false;
    bool constant = IsConstant(), otherConstant = o.IsConstant();
    if (constant && otherConstant) return Evaluate() == o.Evaluate();
    if (constant != otherConstant) return false;
    if (!arguments) return true;
    for (int i = 0; i < argumentCount; ++i) {
        const Parser* a = arguments[i].get();
        const Parser* b = o.arguments[i].get();
        if (!a != !b) return false;
        if (a && *a != *b) return false;
    }
    return true;
}
