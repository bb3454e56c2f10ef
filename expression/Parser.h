#pragma once
// The root of the expression node classes. Every node of a formula tree, and the interpreter that
// owns a tree, is a Parser; the steps of the segment parser are virtual operations of this class so
// that any node under construction can parse the text of its own operands.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class FunctionInterpreter;

enum OperatorType : int32_t {
    kOperatorNone = 0,
    kOperatorUnused = 1,
    kOperatorSign = 2,
    kOperatorPlus = 3,
    kOperatorMinus = 4,
    kOperatorMultiply = 5,
    kOperatorDivide = 6,
    kOperatorModulus = 7,
    kOperatorPower = 8,
    kOperatorLess = 9,
    kOperatorGreater = 10,
    kOperatorEqual = 11,
    kOperatorNotEqual = 12,
    kOperatorLessOrEqual = 13,
    kOperatorGreaterOrEqual = 14,
    kOperatorAnd = 15,
    kOperatorOr = 16,
    kOperatorNot = 17,
    kOperatorBitwiseAnd = 18,
    kOperatorBitwiseOr = 19,
    kOperatorBitwiseExclusiveOr = 20,
    kOperatorComplement = 21,
    kOperatorThenElse = 22,
    kOperatorIf = 23,
};

enum FunctionType : int32_t {
    kFunctionNone = 0,
    kFunctionLn = 1,
    kFunctionLog = 2,
    kFunctionExp = 3,
    kFunctionAbs = 4,
    kFunctionSqrt = 5,
    kFunctionNeg = 6,
    kFunctionRand = 7,
    kFunctionSin = 8,
    kFunctionCos = 9,
    kFunctionTan = 10,
    kFunctionSec = 11,
    kFunctionCsc = 12,
    kFunctionCot = 13,
    kFunctionAsin = 14,
    kFunctionAcos = 15,
    kFunctionAtan = 16,
    kFunctionAsec = 17,
    kFunctionAcsc = 18,
    kFunctionAcot = 19,
    kFunctionSinh = 20,
    kFunctionCosh = 21,
    kFunctionTanh = 22,
    kFunctionSech = 23,
    kFunctionCsch = 24,
    kFunctionCoth = 25,
    kFunctionNot = 26,
    kFunctionComplement = 27,
    kFunctionCeil = 28,
    kFunctionFloor = 29,
    kFunctionAtan2 = 30,
    kFunctionMin = 31,
    kFunctionMax = 32,
    kFunctionFmod = 33,
    kFunctionRound = 34,
    kFunctionUnknown = 35,
};

enum ParseErrorType : int32_t {
    kParseErrorDivisionByZero = 1,
    kParseErrorSquareRootOfNegative = 2,
    kParseErrorLogOfNegative = 3,
    kParseErrorLnOfNegative = 4,
    kParseErrorOutOfMemory = 5,
    kParseErrorArcSine = 6,
    kParseErrorArcCosine = 7,
    kParseErrorArcSecant = 8,
    kParseErrorArcCosecant = 9,
    kParseErrorArcCotangent = 10,
    kParseErrorNoDerivative = 11,
    kParseErrorTangent = 12,
    kParseErrorCotangent = 13,
    kParseErrorSecant = 14,
    kParseErrorCosecant = 15,
    kParseErrorHyperbolicTangent = 16,
    kParseErrorHyperbolicSecant = 17,
    kParseErrorHyperbolicCosecant = 18,
    kParseErrorHyperbolicCotangent = 19,
    kParseErrorUnknownVariable = 20,
    kParseErrorEmptyExpression = 21,
    kParseErrorOperatorAnticipated = 22,
    kParseErrorSyntax = 23,
    kParseErrorUnbalancedParenthesis = 24,
    kParseErrorUnknownFunction = 25,
    kParseErrorUnknownOperator = 26,
    kParseErrorMissingIf = 27,
    kParseErrorMissingThenElse = 28,
    kParseErrorUnknownErrorType = 29,
    kParseErrorTooFewArguments = 30,
};

// The segment being parsed: first and last character (inclusive) inside the whole text, whose first
// character is the origin of every error offset.
struct ParseInfo {
    const char* expression;
    const char* segmentStart;
    const char* segmentEnd;
    FunctionInterpreter* interpreter;
};

struct OperatorInfo {
    OperatorType operatorType;
    const char* location;
    int32_t length;
    int16_t priority;
};

// The one error record of the expression code, thrown by value.
struct ParseErrorMsg {
    ParseErrorType errorType;
    int64_t startOffset;
    int64_t endOffset;
    // What exactly is wrong, where the type's text says less (a formula over a limit), or null.
    const char* detail = nullptr;
};

// The last error raised on this thread.
extern thread_local ParseErrorMsg gParseError;

// Binding priorities by OperatorType; a lower number binds more loosely.
extern const int16_t kPriorityArray[24];
// Function names by FunctionType ("???" for 0).
extern const char* const kFunctionNames[35];

// The text reported for an error type; "Unknown Parser Error Type!" for types without one.
const char* ParseErrorText(int errorType);

// Formulas nest at most this deep (operators, function calls and parentheses alike): deeper text is
// refused with a syntax error instead of exhausting the stack in the recursive parse, evaluation,
// copy and teardown.
constexpr int kMaxNestingDepth = 1000;
// Longer formulas are refused: each nesting level rescans its segment.
constexpr long kMaxExpressionLength = 32768;

// The details of the syntax errors raised at the limits above.
extern const char* const kParseDetailTooLong;  // "the formula is longer than 32768 characters"
extern const char* const kParseDetailTooDeep;  // "the formula nests more than 1000 levels deep"

// Records the error in gParseError and throws it.
[[noreturn]] void RaiseParseError(ParseErrorType type, long startOffset = -1, long endOffset = -1,
                                  const char* detail = nullptr);

class Parser {
public:
    Parser() noexcept : parent(nullptr) {}
    // A copied node starts outside any tree.
    Parser(const Parser&) noexcept : parent(nullptr) {}
    Parser& operator=(const Parser&) = delete;

    // Nodes allocate through here: a failed allocation throws the out-of-memory error record.
    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;

    virtual double Evaluate() const;
    // One value per set of variable values; null on failure.
    virtual std::unique_ptr<double[]> EvaluateMultiple(int count) const;
    // As EvaluateMultiple, recording the first error of each set in `flags` (0 while the set is fine).
    virtual std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const;
    virtual bool IsAConstant() const { return false; }
    virtual bool IsAVariable() const { return false; }
    virtual bool IsConstant() const { return false; }
    virtual int GetPriority() const { return 0; }
    virtual bool HasVariable(const char*) const { return false; }
    // Releases the child `old` and installs `replacement` in its place. The replacement is taken
    // only when the answer is true (it may be held by `old`, which it leaves first); on false the
    // caller keeps it.
    virtual bool ReplaceArgument(Parser*, std::unique_ptr<Parser>&&) { return false; }
    virtual void ReplaceVariableWithExpression(const char*, const Parser&) {}
    virtual void ReplaceVariableWithExpression(int, const Parser&) {}
    virtual void SetRoot(const FunctionInterpreter*) {}
    virtual void Simplify() {}
    virtual std::unique_ptr<Parser> PartialDerivative(const char* name) const;
    virtual std::unique_ptr<Parser> MakeCopy() const;
    virtual bool operator!=(const Parser& other) const { return !(*this == other); }
    virtual bool operator==(const Parser& other) const { return this == &other; }
    virtual ~Parser();

    // Steps of the segment parser.
    virtual OperatorInfo CharacterizeOperator(ParseInfo& info, const char* position);
    // A Constant for a numeric literal or a predefined name; null when the segment is neither.
    virtual std::unique_ptr<Parser> ConvertStringToValue(ParseInfo& info);
    virtual std::unique_ptr<Parser> ConvertStringToPredefinedConstant(ParseInfo& info);
    // The new node adopts the arguments in every case, also when the type does not take that many
    // (then they are released and the unknown-function error raised): one for the one-argument
    // types (RAND's may be null), two for ATAN2 and FMOD, a list for MIN and MAX (null entries are
    // left out).
    virtual std::unique_ptr<Parser> CreateNewFunction(FunctionType type, std::unique_ptr<Parser> argument) const;
    virtual std::unique_ptr<Parser> CreateNewFunction(FunctionType type, std::unique_ptr<Parser> first,
                                                      std::unique_ptr<Parser> second) const;
    virtual std::unique_ptr<Parser> CreateNewFunction(FunctionType type,
                                                      std::vector<std::unique_ptr<Parser>> arguments) const;
    virtual std::unique_ptr<Parser> CreateNewFunction(ParseInfo& info, FunctionType type);
    // Adopts the operands; the prefix types (sign, !, ~) use `right` alone and leave `left` alone.
    virtual std::unique_ptr<Parser> CreateNewOperator(OperatorType type, std::unique_ptr<Parser> left,
                                                      std::unique_ptr<Parser> right) const;
    virtual std::unique_ptr<Parser> CreateNewOperator(ParseInfo& info, OperatorInfo& op);
    virtual int DeterminePlusMinusUsage(ParseInfo& info, const char* position);
    virtual std::unique_ptr<Parser> EvaluateConstant(ParseInfo* info);
    virtual FunctionType FindFunction(ParseInfo* info);
    virtual OperatorInfo FindOperator(ParseInfo* info);
    virtual bool IsSegmentEmpty(ParseInfo& info);
    virtual std::unique_ptr<Parser> Parse(ParseInfo* info);
    virtual void StripWhiteSpaceFromEnds(ParseInfo* info);
    [[noreturn]] virtual void ThrowError(ParseErrorType type, long startOffset, long endOffset) const;
    virtual void TrimString(ParseInfo* info);

    // Direct children (borrowed), for walks that must not recurse without bound.
    virtual int GetChildCount() const { return 0; }
    virtual Parser* GetChild(int) const { return nullptr; }

    // The owner: the node whose operand this node is, or the interpreter of a top node. Borrowed:
    // the owner holds this node through a unique_ptr link.
    Parser* parent;

    // Lets operators read Constant and Variable operands without a virtual call.
    enum NodeKind : uint8_t { kGeneralNode, kConstantNode, kVariableNode, kPureFunctionNode, kInterpreterNode };
    NodeKind nodeKind = kGeneralNode;

    // Announces an edit of this node or of the tree under it to every interpreter up the chain of
    // owners, whose compiled form then stands aside until the interpreter makes it again. The
    // mutators (ReplaceArgument, ReplaceSelfWith, Simplify, SetRoot, ...) call it; code that writes
    // the links of a tree in an interpreter directly calls it after the write.
    void NoteEdit() noexcept;

protected:
    // Simplifies the child in `slot` and folds it into a Constant when its value is fixed.
    void SimplifyChild(std::unique_ptr<Parser>& slot);
    // Parses the segment into `slot` and links the new child to this node.
    void ParseChild(ParseInfo* info, std::unique_ptr<Parser>& slot);

    // The owning link of a direct child (null for leaves), for the walks shared by the nodes that
    // have operands. A null child counts as constant and has no variables.
    virtual std::unique_ptr<Parser>* GetChildSlot(int) { return nullptr; }
    bool ChildrenAreConstant() const;
    bool ChildrenHaveVariable(const char* name) const;
    // ReplaceArgument over the child slots; false when `old` is not a child.
    bool ReplaceChild(Parser* old, std::unique_ptr<Parser>&& replacement);
    void ReplaceVariableInChildren(const char* name, const Parser& expression);
    void ReplaceVariableInChildren(int index, const Parser& expression);
    void SetRootOfChildren(const FunctionInterpreter* root);
    void SimplifyChildren();
};

// While one lives on this thread, edits are not announced: an interpreter changing its own tree
// makes its compiled form again when done.
class QuietEdits {
public:
    QuietEdits() noexcept;
    ~QuietEdits();
    QuietEdits(const QuietEdits&) = delete;
    QuietEdits& operator=(const QuietEdits&) = delete;
};

// Whether `node` has a fixed value; answers in constant time for the nodes of a tree being
// simplified whose simplification is complete.
bool IsConstantNode(const Parser* node);

// A MIN or MAX node over the non-null entries of `nodes`.
std::unique_ptr<Parser> NewListFunction(FunctionType type, std::vector<std::unique_ptr<Parser>> nodes);

// Depth of a tree (a lone node is 1), counted no further than `limit + 1`.
int TreeDepth(const Parser* node, int limit = kMaxNestingDepth);

// Builds a node of class T over the nodes it adopts. The links are taken in every case: when the
// allocation fails they are released with their holders, and node constructors take them by value
// so that a failing constructor releases them too.
template <class T, class... Links>
std::unique_ptr<T> AdoptNew(std::unique_ptr<Links>&&... links) {
    return std::unique_ptr<T>(new T(std::unique_ptr<Parser>(std::move(links))...));
}
