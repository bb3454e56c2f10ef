/*
 * Turns formula text into a tree of Parser nodes and supplies what the nodes share:
 * simplification, child replacement, allocation and error raising. Parse trims a segment of the
 * text, splits it at the loosest top-level operator, or else reads it as a function call, or else
 * as a number, named constant or variable; the node constructors receive the segments of their
 * operands. The operator scan, parenthesis table, nesting depth, constancy memo and last error are
 * all thread-local, and the outermost Parse sets up and clears the first two. Failures leave as a
 * thrown ParseErrorMsg.
 */
#include "expression/Parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "expression/Constant.h"
#include "expression/FunctionInterpreter.h"
#include "expression/MathFunctions.h"
#include "expression/Operators.h"
#include "expression/RandomFunction.h"
#include "expression/Variable.h"

// The last error raised on this thread. It keeps its value after the exception has been caught;
// offsets of -1 mean that no position has been recorded.
thread_local ParseErrorMsg gParseError = {static_cast<ParseErrorType>(0), -1, -1};

// Binding strength, indexed by OperatorType, so the order must follow that enumeration. A smaller
// number binds more loosely: between priorities 10 and 11 the text is split at the 10, which is
// therefore applied last. Every entry must stay below 15, the starting value in FindOperator.
const int16_t kPriorityArray[24] = {0, 14, 14, 10, 10, 11, 11, 11, 12, 9, 9, 8, 8, 9, 9, 4, 3, 13, 7, 5, 6, 13, 2, 1};

// Indexed by FunctionType: FindFunction casts the matching index straight to the enumeration, so
// the two must stay in step. A name has to be upper case and at most five characters long to be
// found there.
const char* const kFunctionNames[35] = {
    "???",  "LN",   "LOG",  "EXP",  "ABS",  "SQRT",  "NEG",   "RAND", "SIN",  "COS",  "TAN",   "SEC",
    "CSC",  "COT",  "ASIN", "ACOS", "ATAN", "ASEC",  "ACSC",  "ACOT", "SINH", "COSH", "TANH",  "SECH",
    "CSCH", "COTH", "!",    "~",    "CEIL", "FLOOR", "ATAN2", "MIN",  "MAX",  "FMOD", "ROUND",
};

const char* ParseErrorText(int errorType) {
    static const char* const texts[] = {
        nullptr,
        "Division by zero",
        "Square root of a negative number is not allowed",
        "Log of a negative number is not allowed",
        "Ln of a negative number is not allowed",
        "Out of Memory.\n",
        "ArcSine of a |number| > 1 not allowed",
        "ArcCosine of a |number| > 1 not allowed",
        "ArcSecant of a |number| < 1 not allowed",
        "ArcCosecant of a |number| < 1 not allowed",
        "ArcTangent of 0 not allowed",
        "It is not possible to find a derivative for this expression",
        "Tangent of (2n+1)*pi/2 is infinite",
        "Cotangent of n*pi/2 is infinite",
        "Secant of (2n+1)*pi/2 is infinite",
        "Cosecant of n*pi/2 is infinite",
        "Infinite Hyperbolic Tangent",
        "Infinite Hyperbolic Secant",
        "Infinite Hyperbolic Cosecant",
        "Infinite Hyperbolic Cotangent",
        "Unknown variable",
        "Syntax Error: Empty Expression",
        "Syntax Error: Operator anticipated",
        "Syntax Error",
        "Unbalanced parenthesis",
        "Unknown Function type",
        "Unknown Operator type",
        "Missing ? in ?: operator",
        "Missing : in ?: operator",
        "Unknown Parser Error Type!",
        "Syntax Error: Too few arguments",
    };
    // Entry 0 is null, so the lower bound keeps a null pointer from reaching the caller. The upper
    // bound is the last index of the table and must move with it.
    if (errorType < 1 || errorType > 30) return "Unknown Parser Error Type!";
    return texts[errorType];
}

const char* const kParseDetailTooLong = "the formula is longer than 32768 characters";
const char* const kParseDetailTooDeep = "the formula nests more than 1000 levels deep";

void RaiseParseError(ParseErrorType type, long startOffset, long endOffset, const char* detail) {
    // The record is stored before the throw, and the exception is a copy of it, so the details can
    // be read either from the caught object or from the thread's record.
    gParseError = {type, startOffset, endOffset, detail};
    throw gParseError;
}

namespace {

// While a tree is simplified, the constancy of each node whose simplification is complete, so that a
// parent asks its operands in constant time instead of walking their subtrees again (a chain of n
// operators would otherwise take n^2 steps). A node's subtree no longer changes once its
// simplification is complete; a released node leaves the table, so a new node at its address
// starts unknown.
struct ConstancyMemo {
    // Keyed by address and owning nothing. It depends on ~Parser to remove the entries of
    // destroyed nodes.
    std::unordered_map<const Parser*, bool> known;
};
// Null except while a SimplifyChild call is running on this thread; IsConstantNode then asks the
// nodes directly.
thread_local ConstancyMemo* gConstancyMemo = nullptr;

// SimplifyChild opens one of these at every level of its recursion. Only the outermost finds the
// pointer null and installs its own table; the inner ones share that table and leave it in place
// when they end.
class ConstancyMemoScope {
public:
    ConstancyMemoScope() {
        if (!gConstancyMemo) {
            gConstancyMemo = &memo_;
            owner_ = true;
        }
    }
    ~ConstancyMemoScope() {
        // Runs before memo_ is destroyed, so a node released afterwards does not reach into a dead
        // table.
        if (owner_) gConstancyMemo = nullptr;
    }
    ConstancyMemoScope(const ConstancyMemoScope&) = delete;
    ConstancyMemoScope& operator=(const ConstancyMemoScope&) = delete;

private:
    ConstancyMemo memo_;
    bool owner_ = false;
};

}  // namespace

// The lookup that ChildrenAreConstant uses for each child. A node missing from the memo is asked
// through its virtual method, so a missing entry costs time but does not change the answer.
bool IsConstantNode(const Parser* node) {
    if (ConstancyMemo* memo = gConstancyMemo) {
        auto found = memo->known.find(node);
        if (found != memo->known.end()) return found->second;
    }
    return node->IsConstant();
}

// A count instead of a flag, so that nested QuietEdits objects work: edits are reported again only
// when the last of them has gone.
thread_local int gQuietEdits = 0;

QuietEdits::QuietEdits() noexcept { ++gQuietEdits; }
QuietEdits::~QuietEdits() { --gQuietEdits; }

// Walks from this node up to the root and tells every interpreter node on the way, not just the
// nearest. It relies on the parent links, so a subtree that is not yet attached reports only to
// interpreters within itself.
void Parser::NoteEdit() noexcept {
    if (gQuietEdits) return;
    for (Parser* p = this; p; p = p->parent)
        if (p->nodeKind == kInterpreterNode) static_cast<FunctionInterpreter*>(p)->NoteTreeEdited();
}

// A node that cannot be allocated raises a ParseErrorMsg, not std::bad_alloc. That is why
// SimplifyChild catches the two types in different places.
void* Parser::operator new(size_t size) {
    void* p = std::malloc(size);
    if (!p) RaiseParseError(kParseErrorOutOfMemory, 0, 0);
    return p;
}

void Parser::operator delete(void* p) noexcept { std::free(p); }

Parser::~Parser() {
    if (ConstancyMemo* memo = gConstancyMemo) memo->known.erase(this);
}

double Parser::Evaluate() const { return 0.0; }

std::unique_ptr<double[]> Parser::EvaluateMultiple(int) const { return nullptr; }

std::unique_ptr<double[]> Parser::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    // Marks only the rows that carry no flag yet, so a value set earlier for a row survives. The
    // null result tells the caller that there are no values to read.
    for (int i = 0; i < count; ++i)
        if (flags[i] == 0) flags[i] = 254;
    return nullptr;
}

std::unique_ptr<Parser> Parser::PartialDerivative(const char*) const { RaiseParseError(kParseErrorNoDerivative); }

std::unique_ptr<Parser> Parser::MakeCopy() const { RaiseParseError(kParseErrorNoDerivative); }

void Parser::ThrowError(ParseErrorType type, long startOffset, long endOffset) const {
    RaiseParseError(type, startOffset, endOffset);
}

// Simplifies the child held in `slot` and, if its value turns out to be fixed, puts a single
// Constant in its place. The slot is passed by reference because both the child itself and this
// method may change what it holds. An empty slot is left alone.
void Parser::SimplifyChild(std::unique_ptr<Parser>& slot) {
    if (!slot) return;
    ConstancyMemoScope memoScope;
    slot->Simplify();
    Parser* child = slot.get();  // the child may have replaced itself meanwhile
    if (!child) return;
    // Asked after the child's own Simplify, when its children are already in the memo, so the
    // answer does not need a walk through the whole subtree.
    bool constant = IsConstantNode(child);
    try {
        gConstancyMemo->known[child] = constant;
    } catch (const std::bad_alloc&) {
        // unknown nodes are asked again
    }
    // A node that is already a plain constant would only be replaced by an equal one, and NoteEdit
    // would report a change that did not happen.
    if (!constant || child->IsAConstant()) return;
    // Outside the try block, so an error raised while evaluating goes on to the caller; only a
    // failure to allocate the replacement is absorbed.
    double value = child->Evaluate();
    std::unique_ptr<Parser> folded;
    try {
        folded = std::make_unique<Constant>(value);
    } catch (const ParseErrorMsg&) {
        return;  // the child stays unfolded
    }
    folded->parent = this;
    // Destroys the old subtree, and each destructor takes its node out of the memo. The new
    // Constant is not entered, so it is asked directly when needed.
    slot = std::move(folded);
    NoteEdit();
}

void Parser::ParseChild(ParseInfo* info, std::unique_ptr<Parser>& slot) {
    // Parse either returns a node or throws, so the slot is never null on the next line. If it
    // throws, the slot keeps what it held before.
    slot = Parse(info);
    slot->parent = this;
}

// Empty slots are skipped, and a node without children gets true. A leaf whose value can vary
// therefore cannot rely on this for its IsConstant.
bool Parser::ChildrenAreConstant() const {
    for (int i = 0, n = GetChildCount(); i < n; ++i)
        if (const Parser* child = GetChild(i); child && !IsConstantNode(child)) return false;
    return true;
}

bool Parser::ChildrenHaveVariable(const char* name) const {
    for (int i = 0, n = GetChildCount(); i < n; ++i)
        if (const Parser* child = GetChild(i); child && child->HasVariable(name)) return true;
    return false;
}

// Looks for `old` among the direct children only. When it returns false, `replacement` has not
// been moved from and still belongs to the caller, which is why it is an rvalue reference. When it
// returns true, `old` has been destroyed, so a node that replaces itself this way must not touch
// its members afterwards.
bool Parser::ReplaceChild(Parser* old, std::unique_ptr<Parser>&& replacement) {
    if (!old) return false;
    for (int i = 0, n = GetChildCount(); i < n; ++i) {
        std::unique_ptr<Parser>* slot = GetChildSlot(i);
        if (!slot || slot->get() != old) continue;
        // The replacement leaves its holder before `old` is released: it may be held by `old`.
        *slot = std::move(replacement);
        // A null replacement is accepted and simply empties the slot.
        if (*slot) (*slot)->parent = this;
        NoteEdit();
        return true;
    }
    return false;
}

// A child replaced on the way is not visited again.
void Parser::ReplaceVariableInChildren(const char* name, const Parser& expression) {
    // If X is replaced by X+1, the X inside the new subtree is not replaced in turn, so the
    // substitution ends instead of growing the tree without limit.
    for (int i = 0, n = GetChildCount(); i < n; ++i)
        if (Parser* child = GetChild(i)) child->ReplaceVariableWithExpression(name, expression);
}

void Parser::ReplaceVariableInChildren(int index, const Parser& expression) {
    for (int i = 0, n = GetChildCount(); i < n; ++i)
        if (Parser* child = GetChild(i)) child->ReplaceVariableWithExpression(index, expression);
}

void Parser::SetRootOfChildren(const FunctionInterpreter* root) {
    for (int i = 0, n = GetChildCount(); i < n; ++i)
        if (Parser* child = GetChild(i)) child->SetRoot(root);
}

// Works on the slots instead of the child pointers, since each child may be exchanged for another
// node while it is simplified.
void Parser::SimplifyChildren() {
    for (int i = 0, n = GetChildCount(); i < n; ++i)
        if (std::unique_ptr<Parser>* slot = GetChildSlot(i)) SimplifyChild(*slot);
}

// Depth of the tree, but measured no further than needed to tell whether it exceeds `limit`. For a
// limit of 0 or more the result is the smaller of the true depth and limit + 2: a chain of ten
// nodes with limit 3 gives 5, a chain of three gives 3. The recursion is bounded in the same way,
// so a very deep tree cannot exhaust the stack here.
int TreeDepth(const Parser* node, int limit) {
    if (!node) return 0;
    // The node exists, so it counts one, but its children are no longer visited.
    if (limit < 0) return 1;
    int deepest = 0;
    for (int i = 0, n = node->GetChildCount(); i < n && deepest <= limit; ++i)
        deepest = std::max(deepest, TreeDepth(node->GetChild(i), limit - 1));
    return deepest + 1;
}

// ---------------------------------------------------------------------------------------------
// Factories by type

std::unique_ptr<Parser> Parser::CreateNewOperator(OperatorType type, std::unique_ptr<Parser> left,
                                                  std::unique_ptr<Parser> right) const {
    // Builds a node from finished subtrees, unlike the overload that takes a ParseInfo. The three
    // unary types use only `right`; a `left` passed along with them is released on return.
    switch (type) {
        case kOperatorSign:
        case kOperatorNot:
        case kOperatorComplement:
            if (!right) RaiseParseError(kParseErrorEmptyExpression);
            if (type == kOperatorSign) return AdoptNew<NegFunction>(std::move(right));
            if (type == kOperatorNot) return AdoptNew<NotFunction>(std::move(right));
            return AdoptNew<BitwiseCompliment>(std::move(right));
        default: break;
    }
    // Past this point every type takes two operands, so a missing one is reported before any node
    // is built.
    if (!left || !right) RaiseParseError(kParseErrorEmptyExpression);
    switch (type) {
        case kOperatorPlus: return AdoptNew<PlusOperator>(std::move(left), std::move(right));
        case kOperatorMinus: return AdoptNew<MinusOperator>(std::move(left), std::move(right));
        case kOperatorMultiply: return AdoptNew<MultiplyOperator>(std::move(left), std::move(right));
        case kOperatorDivide: return AdoptNew<DivideOperator>(std::move(left), std::move(right));
        case kOperatorModulus: return AdoptNew<ModulusOperator>(std::move(left), std::move(right));
        case kOperatorPower: return AdoptNew<PowerOperator>(std::move(left), std::move(right));
        case kOperatorLess: return AdoptNew<IsLessThanOperator>(std::move(left), std::move(right));
        case kOperatorGreater: return AdoptNew<IsGreaterThanOperator>(std::move(left), std::move(right));
        case kOperatorEqual: return AdoptNew<IsEqualToOperator>(std::move(left), std::move(right));
        case kOperatorNotEqual: return AdoptNew<IsNotEqualToOperator>(std::move(left), std::move(right));
        case kOperatorLessOrEqual: return AdoptNew<IsLessThanOrEqualToOperator>(std::move(left), std::move(right));
        case kOperatorGreaterOrEqual:
            return AdoptNew<IsGreaterThanOrEqualToOperator>(std::move(left), std::move(right));
        case kOperatorAnd: return AdoptNew<AndOperator>(std::move(left), std::move(right));
        case kOperatorOr: return AdoptNew<OrOperator>(std::move(left), std::move(right));
        case kOperatorBitwiseAnd: return AdoptNew<BitwiseAndOperator>(std::move(left), std::move(right));
        case kOperatorBitwiseOr: return AdoptNew<BitwiseInclusiveOrOperator>(std::move(left), std::move(right));
        case kOperatorBitwiseExclusiveOr:
            return AdoptNew<BitwiseExclusiveOrOperator>(std::move(left), std::move(right));
        case kOperatorThenElse: return AdoptNew<ThenElseOperator>(std::move(left), std::move(right));
        case kOperatorIf: return AdoptNew<IfOperator>(std::move(left), std::move(right));
        default: RaiseParseError(kParseErrorUnknownOperator);
    }
}

namespace {

// Covers the types whose node takes one subtree, including kFunctionNot and kFunctionComplement,
// which have no case in the overload that reads text.
std::unique_ptr<Parser> NewOneArgumentFunction(FunctionType type, std::unique_ptr<Parser> argument) {
    std::unique_ptr<Parser>& a = argument;
    switch (type) {
        case kFunctionLn: return AdoptNew<LnFunction>(std::move(a));
        case kFunctionLog: return AdoptNew<LogFunction>(std::move(a));
        case kFunctionExp: return AdoptNew<ExpFunction>(std::move(a));
        case kFunctionAbs: return AdoptNew<AbsFunction>(std::move(a));
        case kFunctionSqrt: return AdoptNew<SqrtFunction>(std::move(a));
        case kFunctionNeg: return AdoptNew<NegFunction>(std::move(a));
        case kFunctionRand: return AdoptNew<RandomFunction>(std::move(a));
        case kFunctionSin: return AdoptNew<SinFunction>(std::move(a));
        case kFunctionCos: return AdoptNew<CosFunction>(std::move(a));
        case kFunctionTan: return AdoptNew<TanFunction>(std::move(a));
        case kFunctionSec: return AdoptNew<SecFunction>(std::move(a));
        case kFunctionCsc: return AdoptNew<CscFunction>(std::move(a));
        case kFunctionCot: return AdoptNew<CotFunction>(std::move(a));
        case kFunctionAsin: return AdoptNew<ArcSinFunction>(std::move(a));
        case kFunctionAcos: return AdoptNew<ArcCosFunction>(std::move(a));
        case kFunctionAtan: return AdoptNew<ArcTanFunction>(std::move(a));
        case kFunctionAsec: return AdoptNew<ArcSecFunction>(std::move(a));
        case kFunctionAcsc: return AdoptNew<ArcCscFunction>(std::move(a));
        case kFunctionAcot: return AdoptNew<ArcCotFunction>(std::move(a));
        case kFunctionSinh: return AdoptNew<HSinFunction>(std::move(a));
        case kFunctionCosh: return AdoptNew<HCosFunction>(std::move(a));
        case kFunctionTanh: return AdoptNew<HTanFunction>(std::move(a));
        case kFunctionSech: return AdoptNew<HSecFunction>(std::move(a));
        case kFunctionCsch: return AdoptNew<HCscFunction>(std::move(a));
        case kFunctionCoth: return AdoptNew<HCotFunction>(std::move(a));
        case kFunctionNot: return AdoptNew<NotFunction>(std::move(a));
        case kFunctionComplement: return AdoptNew<BitwiseCompliment>(std::move(a));
        case kFunctionCeil: return AdoptNew<CeilingFunction>(std::move(a));
        case kFunctionFloor: return AdoptNew<FloorFunction>(std::move(a));
        case kFunctionRound: return AdoptNew<RoundFunction>(std::move(a));
        default: RaiseParseError(kParseErrorUnknownFunction);
    }
}

}  // namespace

// For the functions with an argument list of any length. The nodes pass to the new function; for
// another type they are released as the error propagates.
std::unique_ptr<Parser> NewListFunction(FunctionType type, std::vector<std::unique_ptr<Parser>> nodes) {
    if (type == kFunctionMin) return std::make_unique<MinFunction>(std::move(nodes));
    if (type == kFunctionMax) return std::make_unique<MaxFunction>(std::move(nodes));
    RaiseParseError(kParseErrorUnknownFunction);
}

std::unique_ptr<Parser> Parser::CreateNewFunction(FunctionType type, std::unique_ptr<Parser> argument) const {
    // The range test relies on the order of the enumeration: the one-argument functions run from
    // LN to FLOOR, while ROUND stands after ATAN2, MIN, MAX and FMOD and has to be named
    // separately.
    if ((type >= kFunctionLn && type <= kFunctionFloor) || type == kFunctionRound)
        return NewOneArgumentFunction(type, std::move(argument));
    RaiseParseError(kParseErrorUnknownFunction);
}

std::unique_ptr<Parser> Parser::CreateNewFunction(FunctionType type, std::unique_ptr<Parser> first,
                                                  std::unique_ptr<Parser> second) const {
    if (type == kFunctionAtan2) return AdoptNew<ArcTan2Function>(std::move(first), std::move(second));
    if (type == kFunctionFmod) return AdoptNew<FmodFunction>(std::move(first), std::move(second));
    RaiseParseError(kParseErrorUnknownFunction);
}

std::unique_ptr<Parser> Parser::CreateNewFunction(FunctionType type,
                                                  std::vector<std::unique_ptr<Parser>> arguments) const {
    return NewListFunction(type, std::move(arguments));
}

// ---------------------------------------------------------------------------------------------
// The segment parser

namespace {

// These helpers compare plain characters instead of calling the <cctype> functions, so the result
// does not depend on the locale, and bytes with a negative char value are harmless.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Must agree with the switch in CharacterizeOperator: a character accepted here without a case
// there is raised as an unknown operator.
bool IsOperatorCharacter(char c) {
    switch (c) {
        case '!':
        case '%':
        case '&':
        case '*':
        case '+':
        case '-':
        case '/':
        case ':':
        case '<':
        case '=':
        case '>':
        case '?':
        case '^':
        case '|':
        case '~': return true;
        default: return false;
    }
}

// Nesting levels of the parse running on this thread: each Parse call and each pair of enclosing
// parentheses stripped counts one.
thread_local int gNestingDepth = 0;

// Restores the depth as it was on entry instead of subtracting one, because TrimString may have
// added further levels during the same Parse call. This also holds when an exception unwinds the
// parse.
class NestingScope {
public:
    NestingScope() : saved_(gNestingDepth) {}
    ~NestingScope() { gNestingDepth = saved_; }

private:
    int saved_;
};

// The value of a numeric literal that is too large or too small for a double: the sign of its
// decimal (or binary) magnitude tells overflow from underflow.
double OutOfRangeValue(const char* text, const char* end, bool hex) {
    const char* p = text;
    // Number of digits before the point, or minus the number of zeros directly after it; for
    // hexadecimal each digit counts as four bits. 1e400 gives 1 + 400, hence infinity; 0.001e-400
    // gives -2 - 400, hence zero.
    long magnitude = 0;
    bool seenNonZero = false, afterPoint = false;
    const char exponentMark = hex ? 'p' : 'e';
    for (; p < end && Upper(*p) != Upper(exponentMark); ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        bool zero = *p == '0';
        if (!seenNonZero && !zero) seenNonZero = true;
        if (seenNonZero && !afterPoint) magnitude += hex ? 4 : 1;
        if (!seenNonZero && afterPoint) magnitude -= hex ? 4 : 1;
    }
    long exponent = 0;
    if (p < end) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        // Stops collecting once the exponent reaches 100000000, so that a very long run of digits
        // cannot overflow it. The largest value possible here is 999999999.
        for (; p < end && IsDigit(*p) && exponent < 100000000; ++p) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Converts the whole of [text, end) with the syntax of the C library's conversion in the "C"
// locale; false when it is not entirely a number.
bool ParseNumber(const char* text, const char* end, double& value) {
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    // std::from_chars accepts a minus sign itself, so without this test a second sign, as in --5
    // or +-5, would pass as a number.
    if (text >= end || *text == '+' || *text == '-') return false;
    std::from_chars_result result;
    // std::from_chars does not take the 0x prefix, so it is skipped by hand. 0x1F reaches it as 1F
    // and gives 31.
    bool hex = end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    double v = 0;
    if (hex) {
        if (text[2] == '-' || text[2] == '+') return false;
        result = std::from_chars(text + 2, end, v, std::chars_format::hex);
        if (result.ptr == text + 2) return false;
    } else {
        result = std::from_chars(text, end, v, std::chars_format::general);
    }
    // Characters left over mean that the text is not a number: 12AB stops after the 12 and is
    // refused, so the caller can go on and read it as a name.
    if (result.ptr != end) return false;
    // std::from_chars leaves `v` unchanged in this case, so infinity or zero has to be worked out
    // from the text. The literal still counts as a valid number.
    if (result.ec == std::errc::result_out_of_range)
        v = OutOfRangeValue(hex ? text + 2 : text, end, hex);
    else if (result.ec != std::errc())
        return false;
    value = negative ? -v : v;
    return true;
}

}  // namespace

namespace {

// The top-level operators of the last segment scanned on this thread, in text order, with the
// index of the loosest-binding one (the last of equals) among each prefix. An operator splits its
// segment into a left operand that starts where the segment starts and ends before the operator;
// that operand's own scan would meet the same operators up to there and nothing else (what lies
// after its end is white space and then the operator, which no operator before it reads as an
// operand or pairs with), so a chain of n operators is scanned once instead of n times.
struct OperatorScan {
    const char* expression = nullptr;
    const char* start = nullptr;
    const char* end = nullptr;
    std::vector<OperatorInfo> operators;
    std::vector<uint32_t> loosest;

    void reset(const char* text, const char* from, const char* to) {
        expression = text;
        start = from;
        end = to;
        operators.clear();
        loosest.clear();
    }
    void add(const OperatorInfo& op) {
        uint32_t i = static_cast<uint32_t>(operators.size());
        // loosest[i] is the index of the loosest operator among the first i + 1. Priorities 10,
        // 11, 10 give 0, 0, 2: the second entry keeps the first operator, and the third takes over
        // because equals go to the later one.
        loosest.push_back(i && operators[loosest[i - 1]].priority < op.priority ? loosest[i - 1] : i);
        operators.push_back(op);
    }
    // The answer of a scan of [segment start, end] when its start is the recorded one and the
    // first character after `end` that is not white space is a recorded operator.
    bool answer(const ParseInfo& info, OperatorInfo& best) const {
        // Compares pointers, not characters, so the record is only meaningful while the scanned
        // text is alive.
        if (info.expression != expression || info.segmentStart != start || info.segmentEnd >= end) return false;
        const char* next = info.segmentEnd + 1;
        while (next < end && IsSpace(*next)) ++next;
        // The operators were added in text order, so their locations are sorted and a binary
        // search can be used. For A-B-C the record holds offsets 1 and 3; the operand A-B is
        // followed by offset 3, so its answer is the loosest operator before that one, the minus
        // at offset 1.
        auto at = std::lower_bound(operators.begin(), operators.end(), next,
                                   [](const OperatorInfo& op, const char* p) { return op.location < p; });
        // `best` is written only when the answer is true, so FindOperator can start its own scan
        // with its initial value.
        if (at == operators.end() || at->location != next) return false;
        // Nothing precedes the first operator, so the operand contains none. The value matches the
        // one FindOperator starts with.
        if (at == operators.begin())
            best = {kOperatorNone, info.segmentStart, 1, 15};
        else
            best = operators[loosest[at - operators.begin() - 1]];
        return true;
    }
};

thread_local OperatorScan gOperatorScan;

// The partner of each opening parenthesis of the text being parsed on this thread, so that the
// scans of a segment step over a parenthesised group at once instead of reading it again at every
// level of nesting. Unused for a text whose parentheses do not balance (or that holds a NUL): its
// scans read every character and report the fault where they always have. Every segment of a
// balanced text is balanced, so a partner found is always inside the segment being scanned.
struct ParenthesisTable {
    const char* text = nullptr;    // the first character covered; null while unused
    const char* end = nullptr;     // one past the last
    std::vector<int32_t> partner;  // per character: the offset of the ')' of a '(', else -1
    std::vector<int32_t> open;

    // clear() keeps the vectors' capacity, so later parses on the same thread can reuse it.
    void reset() {
        text = end = nullptr;
        partner.clear();
        open.clear();
    }
    // Pairs the parentheses with a stack of open ones. For (A+(B)) partner[0] becomes 6,
    // partner[3] becomes 5 and the others stay -1. `last` is inclusive. `text` is set only at the
    // very end, so a table abandoned halfway remains unused.
    void build(const char* from, const char* last) {
        reset();
        if (from > last) return;
        try {
            partner.assign(static_cast<size_t>(last - from + 1), -1);
            for (const char* p = from; p <= last; ++p) {
                if (*p == '\0') return reset();
                if (*p == '(') {
                    open.push_back(static_cast<int32_t>(p - from));
                } else if (*p == ')') {
                    if (open.empty()) return reset();
                    partner[static_cast<size_t>(open.back())] = static_cast<int32_t>(p - from);
                    open.pop_back();
                }
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory here costs only speed, since the scans then read every
            // character.
            return reset();
        }
        if (!open.empty()) return reset();
        text = from;
        end = last + 1;
    }
    // The ')' of the '(' at `p` when it lies no further than `last`, else null.
    const char* close(const char* p, const char* last) const {
        // Null also covers an unused table and a character that is not an opening parenthesis.
        // Callers must then count the nesting themselves.
        if (!text || p < text || p >= end) return nullptr;
        int32_t offset = partner[static_cast<size_t>(p - text)];
        if (offset < 0 || text + offset > last) return nullptr;
        return text + offset;
    }
};

thread_local ParenthesisTable gParentheses;

}  // namespace

// Parses the segment in `info`, narrowing it in place, and returns a node or throws. Operators are
// sought before functions, because 2*SIN(X) also ends in a parenthesised group; once no top-level
// operator is left, SIN(X) can be taken as one call. What contains no parenthesis either is a
// number, constant or name.
std::unique_ptr<Parser> Parser::Parse(ParseInfo* info) {
    NestingScope scope;
    // The scans of a text serve only the parse of that text.
    struct ScanScope {
        // Read before this call raises the depth, so it is true only for the first Parse on the
        // stack. Nested calls must neither rebuild nor clear the tables, as their callers still
        // use them.
        bool outermost = gNestingDepth == 0;
        explicit ScanScope(const ParseInfo& text) {
            if (!outermost) return;
            gOperatorScan.reset(nullptr, nullptr, nullptr);
            gParentheses.build(text.segmentStart, text.segmentEnd);
        }
        ~ScanScope() {
            if (!outermost) return;
            // The tables hold pointers into the text. If they survived, another text placed later
            // at the same address could be mistaken for the old one.
            gOperatorScan.reset(nullptr, nullptr, nullptr);
            gParentheses.reset();
        }
        ScanScope(const ScanScope&) = delete;
        ScanScope& operator=(const ScanScope&) = delete;
    } scanScope(*info);
    // Taken before trimming, so an error about an empty or too deeply nested segment covers the
    // operand as written, blanks included.
    const long first = info->segmentStart - info->expression;
    const long last = info->segmentEnd - info->expression;
    if (++gNestingDepth > kMaxNestingDepth) RaiseParseError(kParseErrorSyntax, first, last, kParseDetailTooDeep);
    TrimString(info);
    if (IsSegmentEmpty(*info)) RaiseParseError(kParseErrorEmptyExpression, first, last);
    OperatorInfo op = FindOperator(info);
    if (op.operatorType != kOperatorNone) return CreateNewOperator(*info, op);
    FunctionType type = FindFunction(info);
    if (type == kFunctionNone) return EvaluateConstant(info);
    return CreateNewFunction(*info, type);
}

// Both ends of a segment are inclusive. A segment of nothing but white space ends with its start
// one past its end, the form in which an empty segment is recognised.
void Parser::StripWhiteSpaceFromEnds(ParseInfo* info) {
    while (info->segmentStart <= info->segmentEnd && IsSpace(*info->segmentStart)) ++info->segmentStart;
    if (info->segmentStart > info->segmentEnd) return;
    while (info->segmentEnd >= info->segmentStart && IsSpace(*info->segmentEnd)) --info->segmentEnd;
}

bool Parser::IsSegmentEmpty(ParseInfo& info) {
    for (const char* p = info.segmentStart; p <= info.segmentEnd; ++p)
        if (!IsSpace(*p)) return false;
    return true;
}

void Parser::TrimString(ParseInfo* info) {
    // Repeats because removing a pair can expose more white space or another pair, as in ( (A) ).
    for (;;) {
        StripWhiteSpaceFromEnds(info);
        if (info->segmentStart > info->segmentEnd || *info->segmentStart != '(') return;
        int depth = 0;
        const char* p = gParentheses.close(info->segmentStart, info->segmentEnd);
        // Without a table entry the partner is found by counting. If there is none, `p` ends one
        // past the segment and the test below stops the trimming.
        if (!p) {
            for (p = info->segmentStart; p <= info->segmentEnd; ++p) {
                if (*p == '(')
                    ++depth;
                else if (*p == ')' && --depth == 0)
                    break;
            }
        }
        // The opening parenthesis must pair with the last character. In (A)+(B) its partner is at
        // offset 2, so nothing is removed; otherwise A)+(B would be left.
        if (p != info->segmentEnd || depth != 0) return;
        // Each removed pair counts as a level: ((A)) uses three, one for the Parse call and two
        // for the pairs.
        if (++gNestingDepth > kMaxNestingDepth)
            RaiseParseError(kParseErrorSyntax, info->segmentStart - info->expression,
                            info->segmentEnd - info->expression, kParseDetailTooDeep);
        ++info->segmentStart;
        --info->segmentEnd;
    }
}

// Finds the operator that is applied last in the segment, looking only outside parentheses. The
// starting priority of 15 is looser than nothing in the table, so the first operator met replaces
// it.
OperatorInfo Parser::FindOperator(ParseInfo* info) {
    OperatorInfo best = {kOperatorNone, info->segmentStart, 1, 15};
    OperatorScan& scan = gOperatorScan;
    if (scan.answer(*info, best)) return best;
    // Discards the old record before the scan, so that an error thrown midway leaves nothing that
    // a later lookup could match.
    scan.reset(nullptr, nullptr, nullptr);
    int depth = 0;
    const char* outermostOpen = nullptr;
    for (const char* p = info->segmentStart; p <= info->segmentEnd && *p; ++p) {
        char c = *p;
        if (c == '(') {
            if (depth == 0) {
                // Jumps to the closing parenthesis; the loop then steps past it. Without the
                // table, the depth is counted character by character.
                if (const char* close = gParentheses.close(p, info->segmentEnd)) {
                    p = close;
                    continue;
                }
                outermostOpen = p;
            }
            ++depth;
        } else if (c == ')') {
            if (depth <= 0)
                RaiseParseError(kParseErrorUnbalancedParenthesis, p - info->expression, p - info->expression);
            --depth;
        } else if (depth == 0 && IsOperatorCharacter(c)) {
            OperatorInfo op = CharacterizeOperator(*info, p);
            if (op.operatorType != kOperatorNone) {
                // The comparison includes equals, so the last one wins and operators of the same
                // priority group from the left: A-B-C splits at the second minus into (A-B)-C.
                if (op.priority <= best.priority) best = op;
                scan.add(op);
            }
            // Skips the second character of a two-character operator; otherwise the = of <= would
            // be read as an operator of its own and raise an error.
            if (op.length == 2) ++p;
        }
    }
    if (depth > 0)
        RaiseParseError(kParseErrorUnbalancedParenthesis, outermostOpen - info->expression,
                        outermostOpen - info->expression);
    scan.expression = info->expression;  // the scan is complete: later operands may use it
    scan.start = info->segmentStart;
    scan.end = info->segmentEnd;
    return best;
}

OperatorInfo Parser::CharacterizeOperator(ParseInfo& info, const char* p) {
    // At the end of the segment the next character reads as NUL, so an operator is never completed
    // with text that belongs to a neighbouring segment.
    const char next = p < info.segmentEnd ? p[1] : '\0';
    OperatorType type = kOperatorNone;
    int32_t length = 1;
    const long offset = p - info.expression;
    switch (*p) {
        case '|':
            if (next == '|')
                type = kOperatorOr, length = 2;
            else
                type = kOperatorBitwiseOr;
            break;
        case '~': type = kOperatorComplement; break;
        case '^': type = kOperatorPower; break;
        case '!':
            // The two-character forms are tested first. Here ^ is the power operator, and
            // exclusive or is written !&.
            if (next == '=')
                type = kOperatorNotEqual, length = 2;
            else if (next == '&')
                type = kOperatorBitwiseExclusiveOr, length = 2;
            else
                type = kOperatorNot;
            break;
        case '%': type = kOperatorModulus; break;
        case '&':
            if (next == '&')
                type = kOperatorAnd, length = 2;
            else
                type = kOperatorBitwiseAnd;
            break;
        case '*': type = kOperatorMultiply; break;
        case '/': type = kOperatorDivide; break;
        // A plus that is not binary yields no operator and stays in the text. In 3*+5 the right
        // operand is +5, which ParseNumber accepts with its sign.
        case '+': type = DeterminePlusMinusUsage(info, p) == 0 ? kOperatorPlus : kOperatorNone; break;
        case '-': {
            int usage = DeterminePlusMinusUsage(info, p);
            type = usage == 0 ? kOperatorMinus : usage == 1 ? kOperatorSign : kOperatorNone;
            break;
        }
        case ':': type = kOperatorThenElse; break;
        case '<':
            if (next == '=')
                type = kOperatorLessOrEqual, length = 2;
            else
                type = kOperatorLess;
            break;
        case '=':
            // Equality is written ==; a single = is refused instead of being taken as a
            // comparison.
            if (next != '=') RaiseParseError(kParseErrorUnknownOperator, offset, offset);
            type = kOperatorEqual, length = 2;
            break;
        case '>':
            if (next == '=')
                type = kOperatorGreaterOrEqual, length = 2;
            else
                type = kOperatorGreater;
            break;
        case '?': type = kOperatorIf; break;
        default: RaiseParseError(kParseErrorUnknownOperator, offset, offset);
    }
    return {type, p, length, kPriorityArray[type]};
}

// Tells what a + or - at `p` stands for: 0 for the binary operator, 1 for a sign, 2 for the sign
// of an exponent inside a numeric literal. It decides from the nearest character to the left that
// is not white space, within the segment only.
int Parser::DeterminePlusMinusUsage(ParseInfo& info, const char* p) {
    const long offset = p - info.expression;
    // The first character after p that is not white space must begin an operand.
    auto operandFollows = [&](bool allowParenthesis) {
        const char* q = p + 1;
        while (q <= info.segmentEnd && IsSpace(*q)) ++q;
        if (q > info.segmentEnd) return false;
        return IsLetter(*q) || IsDigit(*q) || *q == '.' || (allowParenthesis && *q == '(');
    };
    const char* q = p - 1;
    while (q >= info.segmentStart && IsSpace(*q)) --q;
    // Nothing stands to the left, so it is a sign, and an operand must begin right after it. A
    // second sign does not count as one, so --5 is a syntax error here.
    if (q < info.segmentStart) {
        if (!operandFollows(true)) RaiseParseError(kParseErrorSyntax, offset, offset);
        return 1;
    }
    // After another operator the character is a sign; after the end of an operand it is binary.
    // Only the letter E leaves this open.
    switch (*q) {
        case '!':
        case '%':
        case '&':
        case '(':
        case '*':
        case '+':
        case '-':
        case '/':
        case '<':
        case '=':
        case '>':
        case '^':
        case '~':
        case '|':
        case ' ':
        case '\t':
        case '\n':
        case '\r': return 1;
        case 'e':
        case 'E': break;
        default: return 0;
    }
    // A sign after e belongs to an exponent when digits and points run up to the e.
    if (q == info.segmentStart) return 0;
    const char* r = q - 1;
    while (r >= info.segmentStart && IsSpace(*r)) --r;
    bool empty = true, numeric = true;
    // The run takes in the characters of names as well as digits, so that a name ending in a digit
    // and E is not mistaken for a number. 1.5E-3 has the run 1.5 and is an exponent; X_2E-3 has
    // the run X_2 and is a subtraction, and so is 0x1E-3, because of its x.
    for (; r >= info.segmentStart && (IsLetter(*r) || IsDigit(*r) || *r == '.' || *r == '_' || *r == '[' || *r == ']');
         --r) {
        empty = false;
        if (!IsDigit(*r) && *r != '.') numeric = false;
    }
    if (empty || !numeric) return 0;
    // Once the text before the E is numeric, the exponent has to continue; a parenthesis is not
    // accepted, so 1E-(3) is a syntax error.
    if (!operandFollows(false)) RaiseParseError(kParseErrorSyntax, offset, offset);
    return 2;
}

std::unique_ptr<Parser> Parser::CreateNewOperator(ParseInfo& info, OperatorInfo& op) {
    // The left operand ends just before the operator and the right one starts after all its
    // characters. Either may be empty, as the right one is in A+, and parsing an empty segment
    // raises the empty-expression error.
    ParseInfo left = {info.expression, info.segmentStart, op.location - 1, info.interpreter};
    ParseInfo right = {info.expression, op.location + op.length, info.segmentEnd, info.interpreter};
    switch (op.operatorType) {
        case kOperatorPlus: return std::make_unique<PlusOperator>(&left, &right);
        case kOperatorMinus: return std::make_unique<MinusOperator>(&left, &right);
        case kOperatorMultiply: return std::make_unique<MultiplyOperator>(&left, &right);
        case kOperatorDivide: return std::make_unique<DivideOperator>(&left, &right);
        case kOperatorModulus: return std::make_unique<ModulusOperator>(&left, &right);
        case kOperatorPower: return std::make_unique<PowerOperator>(&left, &right);
        case kOperatorLess: return std::make_unique<IsLessThanOperator>(&left, &right);
        case kOperatorGreater: return std::make_unique<IsGreaterThanOperator>(&left, &right);
        case kOperatorEqual: return std::make_unique<IsEqualToOperator>(&left, &right);
        case kOperatorNotEqual: return std::make_unique<IsNotEqualToOperator>(&left, &right);
        case kOperatorLessOrEqual: return std::make_unique<IsLessThanOrEqualToOperator>(&left, &right);
        case kOperatorGreaterOrEqual: return std::make_unique<IsGreaterThanOrEqualToOperator>(&left, &right);
        case kOperatorAnd: return std::make_unique<AndOperator>(&left, &right);
        case kOperatorOr: return std::make_unique<OrOperator>(&left, &right);
        case kOperatorBitwiseAnd: return std::make_unique<BitwiseAndOperator>(&left, &right);
        case kOperatorBitwiseOr: return std::make_unique<BitwiseInclusiveOrOperator>(&left, &right);
        case kOperatorBitwiseExclusiveOr: return std::make_unique<BitwiseExclusiveOrOperator>(&left, &right);
        case kOperatorThenElse: return std::make_unique<ThenElseOperator>(&left, &right);
        case kOperatorIf: return std::make_unique<IfOperator>(&left, &right);
        case kOperatorSign: return std::make_unique<NegFunction>(&right);
        case kOperatorNot:
        case kOperatorComplement:
            // These operators stand in front of their operand, so text before them, as in A!B,
            // lacks an operator in between. The error covers that text without its surrounding
            // blanks.
            if (!IsSegmentEmpty(left)) {
                TrimString(&left);
                RaiseParseError(kParseErrorSyntax, left.segmentStart - info.expression,
                                left.segmentEnd - info.expression);
            }
            if (op.operatorType == kOperatorNot) return std::make_unique<NotFunction>(&right);
            return std::make_unique<BitwiseCompliment>(&right);
        default: {
            long offset = op.location - info.expression;
            RaiseParseError(kParseErrorSyntax, offset, offset + op.length);
        }
    }
}

// Called only when the segment has no top-level operator, so a parenthesis here can only belong to
// a function call. No parenthesis at all means kFunctionNone, while a call whose name is not in
// the table gives kFunctionUnknown, which CreateNewFunction reports.
FunctionType Parser::FindFunction(ParseInfo* info) {
    int depth = 0;
    const char* firstOpen = nullptr;
    const char* groupEnd = nullptr;
    for (const char* p = info->segmentStart; p <= info->segmentEnd && *p; ++p) {
        if (*p == '(') {
            // A second top-level group, as in SIN(A)(B), needs an operator in between; the error
            // runs from the end of the first group to the start of the second.
            if (depth == 0 && groupEnd)
                RaiseParseError(kParseErrorOperatorAnticipated, groupEnd - info->expression, p - info->expression);
            if (!firstOpen) firstOpen = p;
            if (depth == 0) {
                if (const char* close = gParentheses.close(p, info->segmentEnd)) {
                    groupEnd = p = close;
                    continue;
                }
            }
            ++depth;
        } else if (*p == ')') {
            if (depth <= 0)
                RaiseParseError(kParseErrorUnbalancedParenthesis, p - info->expression, p - info->expression);
            if (--depth == 0) groupEnd = p;
        }
    }
    if (depth > 0)
        RaiseParseError(kParseErrorUnbalancedParenthesis, firstOpen - info->expression, firstOpen - info->expression);
    if (!firstOpen) return kFunctionNone;
    // Text after the closing parenthesis, as in SIN(A)B, is not part of a call.
    if (groupEnd != info->segmentEnd)
        RaiseParseError(kParseErrorSyntax, groupEnd - info->expression, info->segmentEnd - info->expression);
    // Room for six characters and the terminator. Six are collected, one more than the longest
    // name has, so that a longer name is recognised as too long and not matched by its first five
    // letters.
    char name[7];
    int length = 0;
    for (const char* p = info->segmentStart; p <= info->segmentEnd && *p != '(' && !IsSpace(*p) && length < 6; ++p)
        name[length++] = Upper(*p);
    name[length] = '\0';
    if (length >= 6) return kFunctionUnknown;
    for (int type = kFunctionLn; type <= kFunctionRound; ++type)
        if (std::strcmp(name, kFunctionNames[type]) == 0) return static_cast<FunctionType>(type);
    return kFunctionUnknown;
}

std::unique_ptr<Parser> Parser::CreateNewFunction(ParseInfo& info, FunctionType type) {
    // Stops inside the segment, since FindFunction has already found a parenthesis there.
    const char* open = info.segmentStart;
    while (open <= info.segmentEnd && *open != '(') ++open;
    // The argument segment keeps its enclosing parentheses.
    ParseInfo arguments = {info.expression, open, info.segmentEnd, info.interpreter};
    switch (type) {
        case kFunctionLn: return std::make_unique<LnFunction>(&arguments);
        case kFunctionLog: return std::make_unique<LogFunction>(&arguments);
        case kFunctionExp: return std::make_unique<ExpFunction>(&arguments);
        case kFunctionAbs: return std::make_unique<AbsFunction>(&arguments);
        case kFunctionSqrt: return std::make_unique<SqrtFunction>(&arguments);
        case kFunctionNeg: return std::make_unique<NegFunction>(&arguments);
        case kFunctionRand: return std::make_unique<RandomFunction>(&arguments);
        case kFunctionSin: return std::make_unique<SinFunction>(&arguments);
        case kFunctionCos: return std::make_unique<CosFunction>(&arguments);
        case kFunctionTan: return std::make_unique<TanFunction>(&arguments);
        case kFunctionSec: return std::make_unique<SecFunction>(&arguments);
        case kFunctionCsc: return std::make_unique<CscFunction>(&arguments);
        case kFunctionCot: return std::make_unique<CotFunction>(&arguments);
        case kFunctionAsin: return std::make_unique<ArcSinFunction>(&arguments);
        case kFunctionAcos: return std::make_unique<ArcCosFunction>(&arguments);
        case kFunctionAtan: return std::make_unique<ArcTanFunction>(&arguments);
        case kFunctionAsec: return std::make_unique<ArcSecFunction>(&arguments);
        case kFunctionAcsc: return std::make_unique<ArcCscFunction>(&arguments);
        case kFunctionAcot: return std::make_unique<ArcCotFunction>(&arguments);
        case kFunctionSinh: return std::make_unique<HSinFunction>(&arguments);
        case kFunctionCosh: return std::make_unique<HCosFunction>(&arguments);
        case kFunctionTanh: return std::make_unique<HTanFunction>(&arguments);
        case kFunctionSech: return std::make_unique<HSecFunction>(&arguments);
        case kFunctionCsch: return std::make_unique<HCscFunction>(&arguments);
        case kFunctionCoth: return std::make_unique<HCotFunction>(&arguments);
        case kFunctionCeil: return std::make_unique<CeilingFunction>(&arguments);
        case kFunctionFloor: return std::make_unique<FloorFunction>(&arguments);
        case kFunctionRound: return std::make_unique<RoundFunction>(&arguments);
        case kFunctionAtan2: return std::make_unique<ArcTan2Function>(&arguments);
        case kFunctionFmod: return std::make_unique<FmodFunction>(&arguments);
        case kFunctionMin: return std::make_unique<MinFunction>(&arguments);
        case kFunctionMax: return std::make_unique<MaxFunction>(&arguments);
        // The names ! and ~ do not arrive here from text, because FindOperator takes those
        // characters as operators first. The error covers the name up to its parenthesis.
        default:
            RaiseParseError(kParseErrorUnknownFunction, info.segmentStart - info.expression, open - info.expression);
    }
}

std::unique_ptr<Parser> Parser::EvaluateConstant(ParseInfo* info) {
    // The ends are already trimmed, so white space found here separates two operands, as in A B.
    // The error covers the whole run of blanks.
    for (const char* p = info->segmentStart; p <= info->segmentEnd; ++p) {
        if (!IsSpace(*p)) continue;
        const char* q = p;
        while (q < info->segmentEnd && IsSpace(q[1])) ++q;
        RaiseParseError(kParseErrorOperatorAnticipated, p - info->expression, q - info->expression);
    }
    // The order decides what a name can mean: the conversion also accepts INF and NAN, and PI,
    // TRUE and FALSE are tried next, so none of these reaches Variable.
    if (std::unique_ptr<Parser> value = ConvertStringToValue(*info)) return value;
    if (std::unique_ptr<Parser> value = ConvertStringToPredefinedConstant(*info)) return value;
    return std::make_unique<Variable>(info);
}

std::unique_ptr<Parser> Parser::ConvertStringToValue(ParseInfo& info) {
    double value;
    // segmentEnd is inclusive, while ParseNumber expects one past the last character.
    if (!ParseNumber(info.segmentStart, info.segmentEnd + 1, value)) return nullptr;
    return std::make_unique<Constant>(value);
}

std::unique_ptr<Parser> Parser::ConvertStringToPredefinedConstant(ParseInfo& info) {
    static const char* const names[] = {"PI", "TRUE", "FALSE"};
    static const double values[] = {3.141592653589793, 1.0, 0.0};
    long length = info.segmentEnd - info.segmentStart + 1;
    // Keeps the copy below within its buffer of six characters and a terminator. The comparison
    // ignores case, so pi and Pi both match.
    if (length < 2 || length > 6) return nullptr;
    char upper[7];
    for (long i = 0; i < length; ++i) upper[i] = Upper(info.segmentStart[i]);
    upper[length] = '\0';
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(upper, names[i]) == 0) return std::make_unique<Constant>(values[i]);
    }
    return nullptr;
}
