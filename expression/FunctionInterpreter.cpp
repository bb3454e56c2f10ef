/*
 * Owns an expression tree and its variable table, and keeps the compiled form in step with them.
 * Constructors and assignments obtain a tree by parsing, copying or taking over nodes, and mostly
 * pass it to Install, which binds it to this interpreter and simplifies it. Tree changes run in an
 * EditScope, whose end raises the generation and, at the outermost level, recompiles. Binding
 * fills the table and Simplify rebuilds it, so a variable's index can change. Trees are measured
 * against the nesting limit before they are joined. Evaluation of many sets passes through
 * EvaluateInBlocks.
 */
#include "expression/FunctionInterpreter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <typeinfo>

#include "expression/Constant.h"
#include "expression/Operators.h"
#include "expression/Variable.h"

namespace {

using Node = std::unique_ptr<Parser>;

// Refuses a tree that nests deeper than the parser accepts.
void CheckDepth(const Parser* node) {
    if (TreeDepth(node) > kMaxNestingDepth) RaiseParseError(kParseErrorSyntax, -1, -1, kParseDetailTooDeep);
}

// The deepest level at which a variable of that index occurs (0 when it does not), bounded like
// TreeDepth.
int VariableDepth(const Parser* node, int index, int level) {
    // The cut-off bounds the recursion on overdeep trees. Counting starts at 1 for the top node:
    // in a + b * x the sum is level 1, the product 2 and x 3, so the answer for x is 3.
    if (!node || level > kMaxNestingDepth + 1) return 0;
    if (node->IsAVariable()) return static_cast<const Variable*>(node)->GetIndex() == index ? level : 0;
    int deepest = 0;
    for (int i = 0, n = node->GetChildCount(); i < n; ++i)
        deepest = std::max(deepest, VariableDepth(node->GetChild(i), index, level + 1));
    return deepest;
}

// Runs a change of the variable table, reporting a failed allocation as the out-of-memory error.
template <class Change>
void Allocating(Change change) {
    // Only std::bad_alloc is translated; other exceptions pass through unchanged.
    try {
        change();
    } catch (const std::bad_alloc&) {
        RaiseParseError(kParseErrorOutOfMemory);
    }
}

}  // namespace

// An operation of the interpreter that changes its tree: its edits are not announced one by one,
// and the compiled form is made again when the outermost one ends (also when it fails).
class FunctionInterpreter::EditScope {
public:
    explicit EditScope(FunctionInterpreter& interpreter) noexcept : interpreter_(interpreter) {
        // Scopes nest, for example when Install calls Simplify. The depth counter leaves
        // recompiling to the outermost one, when the tree and table are both finished.
        ++interpreter_.editDepth;
    }
    ~EditScope() {
        // The generation rises before Recompile, which stamps the form with it. With Simplify
        // nested in Install at generation 5, the inner scope makes it 6 without compiling, and the
        // outer one makes it 7 and compiles for 7. The member quiet_ is destroyed after this body,
        // so edits are still quiet during the compile.
        ++interpreter_.generation;
        if (--interpreter_.editDepth == 0) interpreter_.Recompile();
    }
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

private:
    FunctionInterpreter& interpreter_;
    QuietEdits quiet_;
};

void FunctionInterpreter::Recompile() noexcept { compiled.Compile(*this, generation); }

// ---------------------------------------------------------------------------------------------
// Construction

void FunctionInterpreter::Install(Node node, bool link) {
    // A null node still leaves through the scope, so the compiled form is made again for the empty
    // tree. The root must be set before Simplify, which works on a tree already bound to this
    // interpreter.
    EditScope scope(*this);
    tree = std::move(node);
    if (!tree) return;
    if (link) tree->parent = this;
    tree->SetRoot(this);
    Simplify();
}

FunctionInterpreter::FunctionInterpreter(const char* text) {
    nodeKind = kInterpreterNode;
    if (!text) RaiseParseError(kParseErrorEmptyExpression);
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kMaxExpressionLength))
        RaiseParseError(kParseErrorSyntax, 0, static_cast<long>(length) - 1, kParseDetailTooLong);
    // The end of the segment is inclusive, hence length - 1. Only the segment's start moves past a
    // leading '='; the pointer to the whole text stays.
    ParseInfo info = {text, text, text + length - 1, this};
    if (*text == '=') ++info.segmentStart;
    try {
        // Parse runs before Install opens its EditScope. If Install itself fails, its scope has
        // already recompiled by the time the handler runs, so ReleaseAll must clear the steps as
        // well as the tree.
        Install(Parse(&info), true);
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

FunctionInterpreter::FunctionInterpreter(ParseInfo* info) {
    nodeKind = kInterpreterNode;
    info->interpreter = this;
    // The end is inclusive, so start <= end means at least one character is there to read; an
    // empty segment is not dereferenced.
    if (info->segmentStart <= info->segmentEnd && *info->segmentStart == '=') ++info->segmentStart;
    try {
        Install(Parse(info), true);
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

FunctionInterpreter::FunctionInterpreter(double value) {
    nodeKind = kInterpreterNode;
    // Install is not needed: a constant brings no variables and nothing to simplify, and a tree
    // without an operator has no steps to compile.
    tree = std::make_unique<Constant>(value);
    tree->parent = this;
}

FunctionInterpreter::FunctionInterpreter(std::unique_ptr<Parser> node) : tree(std::move(node)) {
    nodeKind = kInterpreterNode;
    try {
        // The node is owned from the initializer on, so a refused tree is freed here and does not
        // return to the caller.
        CheckDepth(tree.get());
        Install(std::move(tree), true);
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

FunctionInterpreter::FunctionInterpreter(const FunctionInterpreter& other) : Parser(other) {
    nodeKind = kInterpreterNode;
    try {
        Install(other.tree ? other.tree->MakeCopy() : nullptr, false);
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

FunctionInterpreter::FunctionInterpreter(FunctionType type, FunctionInterpreter& other) {
    nodeKind = kInterpreterNode;
    // Only the one-argument types can be built over a single expression.
    const bool oneArgument = (type >= kFunctionLn && type <= kFunctionFloor) || type == kFunctionRound;
    // The test relies on the order of the enumeration: a type placed between kFunctionLn and
    // kFunctionFloor counts as taking one argument.
    if (!oneArgument) RaiseParseError(kParseErrorUnknownFunction);
    // The new node adds a level on top, so an operand already at the limit is refused; hence >=
    // here where CheckDepth uses >.
    if (TreeDepth(other.tree.get()) >= kMaxNestingDepth)
        RaiseParseError(kParseErrorSyntax, -1, -1, kParseDetailTooDeep);
    try {
        Install(CreateNewFunction(type, other.CopyExpression()), true);
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

FunctionInterpreter::FunctionInterpreter(FunctionInterpreter& a, OperatorType type, FunctionInterpreter& b) {
    nodeKind = kInterpreterNode;
    if (std::max(TreeDepth(a.tree.get()), TreeDepth(b.tree.get())) >= kMaxNestingDepth)
        RaiseParseError(kParseErrorSyntax, -1, -1, kParseDetailTooDeep);
    try {
        Node left = a.CopyExpression();
        Node right = b.CopyExpression();
        Node node;
        // The prefix operators take b as their only operand. The copy of a is dropped, yet a still
        // has to be non-empty, as CopyExpression raises otherwise, and its depth counts in the
        // test above.
        if (type == kOperatorSign || type == kOperatorNot || type == kOperatorComplement) {
            left.reset();
            node = CreateNewOperator(type, nullptr, std::move(right));
        } else {
            node = CreateNewOperator(type, std::move(left), std::move(right));
        }
        Install(std::move(node), true);
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

// The compiled steps point into constant nodes and the variable table, so they go first. The
// raised generation keeps a form made earlier from passing as current.
void FunctionInterpreter::ReleaseAll() noexcept {
    compiled.Clear();
    ++generation;
    variableTable.clear();
    tree.reset();
}

FunctionInterpreter::~FunctionInterpreter() = default;

// ---------------------------------------------------------------------------------------------
// Assignment and combination

FunctionInterpreter& FunctionInterpreter::operator=(Node node) {
    // Checked before ReleaseAll, so a node that is too deep leaves the present tree and table as
    // they were.
    CheckDepth(node.get());
    ReleaseAll();
    if (node) node->parent = nullptr;
    Install(std::move(node), false);
    return *this;
}

FunctionInterpreter& FunctionInterpreter::operator=(const FunctionInterpreter& other) {
    if (&other == this) return *this;
    // Copied before the old tree is released, so a failed copy leaves this interpreter unchanged.
    Node copy = other.tree ? other.tree->MakeCopy() : nullptr;
    ReleaseAll();
    Install(std::move(copy), false);
    return *this;
}

template <class Op>
FunctionInterpreter& FunctionInterpreter::Combine(Node node) {
    // The present tree becomes the left operand and the node the right one. Both are checked
    // before the tree is handed over, so these refusals leave it in place.
    if (!tree) RaiseParseError(kParseErrorEmptyExpression);
    if (!node) RaiseParseError(kParseErrorEmptyExpression);
    EditScope scope(*this);
    if (std::max(TreeDepth(tree.get()), TreeDepth(node.get())) >= kMaxNestingDepth)
        RaiseParseError(kParseErrorSyntax, -1, -1, kParseDetailTooDeep);
    try {
        tree = AdoptNew<Op>(std::move(tree), std::move(node));
    } catch (...) {
        // The old tree has been handed over by now, so the table that described it is emptied too.
        variableTable.clear();
        throw;
    }
    tree->SetRoot(this);
    Simplify();
    return *this;
}

template <class Op>
FunctionInterpreter& FunctionInterpreter::Combine(const FunctionInterpreter& other, bool emptyIsNeutral,
                                                  bool emptyIsZero) {
    // An empty right side is settled before the own tree is looked at: += and -= change nothing,
    // *= gives the constant 0, and /= and %= raise the division by zero. So adding empty to empty
    // does not raise.
    if (!other.tree) {
        if (emptyIsNeutral) return *this;
        if (emptyIsZero) {
            EditScope scope(*this);
            tree = std::make_unique<Constant>(0.0);
            return *this;
        }
        RaiseParseError(kParseErrorDivisionByZero);
    }
    if (!tree) RaiseParseError(kParseErrorEmptyExpression);
    if (std::max(TreeDepth(tree.get()), TreeDepth(other.tree.get())) >= kMaxNestingDepth)
        RaiseParseError(kParseErrorSyntax, -1, -1, kParseDetailTooDeep);
    // The right side is copied before anything changes, so an interpreter can be combined with
    // itself.
    return Combine<Op>(other.CopyExpression());
}

FunctionInterpreter& FunctionInterpreter::operator+=(Node node) { return Combine<PlusOperator>(std::move(node)); }
FunctionInterpreter& FunctionInterpreter::operator-=(Node node) { return Combine<MinusOperator>(std::move(node)); }
FunctionInterpreter& FunctionInterpreter::operator*=(Node node) { return Combine<MultiplyOperator>(std::move(node)); }
FunctionInterpreter& FunctionInterpreter::operator/=(Node node) { return Combine<DivideOperator>(std::move(node)); }
FunctionInterpreter& FunctionInterpreter::operator%=(Node node) { return Combine<ModulusOperator>(std::move(node)); }

FunctionInterpreter& FunctionInterpreter::operator+=(const FunctionInterpreter& other) {
    return Combine<PlusOperator>(other, true, false);
}
FunctionInterpreter& FunctionInterpreter::operator-=(const FunctionInterpreter& other) {
    return Combine<MinusOperator>(other, true, false);
}
FunctionInterpreter& FunctionInterpreter::operator*=(const FunctionInterpreter& other) {
    return Combine<MultiplyOperator>(other, false, true);
}
FunctionInterpreter& FunctionInterpreter::operator/=(const FunctionInterpreter& other) {
    return Combine<DivideOperator>(other, false, false);
}
FunctionInterpreter& FunctionInterpreter::operator%=(const FunctionInterpreter& other) {
    return Combine<ModulusOperator>(other, false, false);
}

// ---------------------------------------------------------------------------------------------
// Evaluation

// Many sets are computed a block at a time, so that the arrays of every node stay in the cache;
// each block is evaluated exactly as the whole would be.
constexpr int kEvaluationBlock = 2048;

template <class Evaluation>
std::unique_ptr<double[]> FunctionInterpreter::EvaluateInBlocks(int count, Evaluation evaluate) const {
    // A count of 5000 runs as blocks starting at 0, 2048 and 4096, the last with 904 sets. Up to
    // 2048 the evaluation's own array is returned without a copy.
    if (count <= kEvaluationBlock) return evaluate(0, count);
    std::unique_ptr<double[]> result(new (std::nothrow) double[count]);
    if (!result) return evaluate(0, count);  // the whole evaluation reports the failure its own way
    // Puts the offset back to 0 on each way out, exceptions included; a leftover offset would
    // carry over into the next evaluation.
    struct Restore {
        int& start;
        ~Restore() { start = 0; }
    } restore{blockStart};
    for (int first = 0; first < count; first += kEvaluationBlock) {
        const int size = std::min(kEvaluationBlock, count - first);
        blockStart = first;
        std::unique_ptr<double[]> part = evaluate(first, size);
        // One block without a result makes the whole result null, and the blocks after it are not
        // evaluated.
        if (!part) return nullptr;
        std::memcpy(result.get() + first, part.get(), sizeof(double) * static_cast<size_t>(size));
    }
    return result;
}

std::unique_ptr<double[]> FunctionInterpreter::EvaluateMultiple(int count) const {
    if (count <= 0) return nullptr;
    if (!tree) RaiseParseError(kParseErrorEmptyExpression);
    return EvaluateInBlocks(count, [&](int, int size) { return tree->EvaluateMultiple(size); });
}

std::unique_ptr<double[]> FunctionInterpreter::EvaluateMultipleSafely(unsigned char* flags, int count) const {
    if (count <= 0) return nullptr;
    if (!tree) RaiseParseError(kParseErrorEmptyExpression);
    if (!flags) return EvaluateMultiple(count);
    // The flags move along with the block, so the first flag of the block starting at 2048 lands
    // in flags[2048].
    return EvaluateInBlocks(count,
                            [&](int first, int size) { return tree->EvaluateMultipleSafely(flags + first, size); });
}

// ---------------------------------------------------------------------------------------------
// Structure

bool FunctionInterpreter::IsConstant() const { return !tree || tree->IsConstant(); }

bool FunctionInterpreter::HasVariable(const char* name) const { return GetVariableIndex(name) >= 0; }

bool FunctionInterpreter::ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) {
    // With an empty tree any `old` is accepted and the replacement becomes the tree. On false the
    // replacement has not been moved from and still belongs to the caller.
    if (tree && tree.get() != old) return false;
    EditScope scope(*this);
    tree = std::move(replacement);
    if (tree) {
        tree->parent = this;
        tree->SetRoot(this);
    }
    return true;
}

void FunctionInterpreter::ReplaceVariableWithExpression(const char* name, const Parser& expression) {
    int index = GetVariableIndex(name);
    if (index < 0) RaiseParseError(kParseErrorUnknownVariable);
    ReplaceVariableWithExpression(index, expression);
}

void FunctionInterpreter::ReplaceVariableWithExpression(int index, const Parser& expression) {
    const char* name = GetVariableName(index);
    if (!name) RaiseParseError(kParseErrorUnknownVariable);
    if (!tree) RaiseParseError(kParseErrorEmptyExpression);
    const Parser* substituted = &expression;
    // An interpreter passed as the expression is measured by its tree, without counting the
    // interpreter node itself.
    if (const auto* other = dynamic_cast<const FunctionInterpreter*>(&expression)) substituted = other->tree.get();
    int level = VariableDepth(tree.get(), index, 1);
    // The top of the inserted tree takes the variable's own level, hence the - 1: a variable at
    // level 3 replaced by a tree of depth 4 reaches level 6. The deepest occurrence decides.
    if (level > 0 && level - 1 + TreeDepth(substituted) > kMaxNestingDepth)
        RaiseParseError(kParseErrorSyntax, -1, -1, kParseDetailTooDeep);
    EditScope scope(*this);
    tree->ReplaceVariableWithExpression(index, expression);
    // When x is replaced by something like x + 1, x is still in use and keeps its record and
    // values.
    if (!expression.HasVariable(name)) {
        // The record is blanked, not erased, because variable nodes find their values by index:
        // with x, y, z in the table, replacing y leaves z at 2. Lookups by name skip the blank
        // slot.
        variableTable[index] = VariableRecord{};
    }
    // This simplifies the nodes only. The interpreter's own Simplify would rebuild the table and
    // could shift the indices.
    if (tree) tree->Simplify();
}

void FunctionInterpreter::Simplify() {
    if (!tree) return;
    EditScope scope(*this);
    SimplifyChild(tree);
    // Rebuild the table from the variables still in the tree, in walk order, keeping the values of
    // the names found again.
    std::vector<VariableRecord> oldTable = std::move(variableTable);
    variableTable.clear();
    try {
        // Binding the tree again enters its variables in the empty table. If that fails, the old
        // table is put back.
        tree->SetRoot(this);
    } catch (...) {
        variableTable = std::move(oldTable);
        throw;
    }
    for (VariableRecord& old : oldTable) {
        // Records move over whole, with single value and stored sets. If x = 3, y = 5 shrinks to a
        // tree with y alone, y goes from index 1 to 0 and keeps 5, so an index fetched earlier
        // must be looked up again.
        int j = old.name ? GetVariableIndex(old.name.get()) : -1;
        if (j >= 0) variableTable[j] = std::move(old);
    }
}

std::unique_ptr<Parser> FunctionInterpreter::PartialDerivative(const char* name) const {
    if (!name) RaiseParseError(kParseErrorEmptyExpression);
    if (!tree) return std::make_unique<Constant>(0.0);
    return tree->PartialDerivative(name);
}

std::unique_ptr<Parser> FunctionInterpreter::PartialDerivative(int index) const {
    const char* name = GetVariableName(index);
    // An index without a name, out of range or blanked, gives the zero derivative instead of an
    // error.
    if (!name) return std::make_unique<Constant>(0.0);
    return PartialDerivative(name);
}

std::unique_ptr<Parser> FunctionInterpreter::PartialDerivative(const Variable& variable) const {
    return PartialDerivative(variable.GetName());
}

std::unique_ptr<Parser> FunctionInterpreter::CopyExpression() const {
    if (!tree) RaiseParseError(kParseErrorEmptyExpression);
    return tree->MakeCopy();
}

std::unique_ptr<Parser> FunctionInterpreter::MakeCopy() const {
    // The copy goes through the constructor that takes a node, so it is depth-checked and linked;
    // an empty interpreter raises in CopyExpression.
    return std::make_unique<FunctionInterpreter>(CopyExpression());
}

bool FunctionInterpreter::operator==(const Parser& other) const {
    if (const auto* interpreter = dynamic_cast<const FunctionInterpreter*>(&other)) return *this == *interpreter;
    const Parser* root = tree.get();
    // A bare node equals the interpreter when it equals its tree; differing dynamic types settle
    // it before the nodes are compared.
    if (!root || typeid(*root) != typeid(other)) return false;
    return *root == other;
}

bool FunctionInterpreter::operator==(const FunctionInterpreter& other) const {
    if (!tree || !other.tree) return !tree && !other.tree;
    return *tree == *other.tree;
}

// ---------------------------------------------------------------------------------------------
// Variables

void FunctionInterpreter::AddVariableToList(const char* name) {
    VariableRecord record{CopyName(name), {}, 0.0};
    // Duplicates are not looked for here; AddVariable does that. The added entry moves the end of
    // the table, so a form compiled before it no longer fits and the tree is walked.
    Allocating([&] { variableTable.push_back(std::move(record)); });
}

int FunctionInterpreter::AddVariable(const char* name) {
    int index = GetVariableIndex(name);
    if (index >= 0) return index;
    AddVariableToList(name);
    return GetNumberOfVariables() - 1;
}

int FunctionInterpreter::GetVariableIndex(const char* name) const {
    if (!name) return -1;
    for (size_t i = 0; i < variableTable.size(); ++i)
        if (variableTable[i].name && std::strcmp(variableTable[i].name.get(), name) == 0) return static_cast<int>(i);
    return -1;
}

const char* FunctionInterpreter::GetVariableName(int index) const {
    if (index < 0 || index >= GetNumberOfVariables() || !variableTable[index].name) return nullptr;
    return variableTable[index].name.get();
}

double FunctionInterpreter::GetVariableValue(int index) const {
    // An index out of range answers NaN, whereas the lookup by name raises for an unknown
    // variable.
    if (index < 0 || index >= GetNumberOfVariables()) return std::numeric_limits<double>::quiet_NaN();
    return variableTable[index].value;
}

double FunctionInterpreter::GetVariableValue(const char* name) const {
    int index = GetVariableIndex(name);
    if (index < 0) RaiseParseError(kParseErrorUnknownVariable);
    return variableTable[index].value;
}

bool FunctionInterpreter::SetVariableValue(const char* name, double value) {
    return SetVariableValue(GetVariableIndex(name), value);
}

bool FunctionInterpreter::SetVariableValueMultiple(int index, const double* values, int count) {
    if (index < 0 || index >= GetNumberOfVariables()) return false;
    std::vector<double> fresh;
    // The new values are copied aside first, so a failed allocation leaves the old ones. Null
    // values or a count of 0 or less clear the stored sets, and the single value then serves all
    // of them.
    if (values) Allocating([&] { fresh.assign(values, values + std::max(count, 0)); });
    variableTable[index].values = std::move(fresh);
    return true;
}

bool FunctionInterpreter::SetVariableValueMultiple(const char* name, const double* values, int count) {
    return SetVariableValueMultiple(GetVariableIndex(name), values, count);
}

std::unique_ptr<double[]> FunctionInterpreter::GetVariableValueMultiple(int index, int count) const {
    return ValuesFrom(index, 0, count);
}

std::unique_ptr<double[]> FunctionInterpreter::ValuesFrom(int index, int first, int count) const {
    if (index < 0 || index >= GetNumberOfVariables()) RaiseParseError(kParseErrorUnknownVariable);
    if (count <= 0) return nullptr;
    std::unique_ptr<double[]> result(new (std::nothrow) double[count]);
    if (!result) RaiseParseError(kParseErrorOutOfMemory);
    const VariableRecord& record = variableTable[index];
    // Sets beyond the stored values take the single value.
    const int valueCount = static_cast<int>(record.values.size());
    // With 3 stored values, first = 2 and count = 4, one value is copied and three are filled with
    // the single value. A block starting past the stored values makes the difference negative,
    // which the maximum turns into 0.
    int stored = std::max(0, std::min(count, valueCount - first));
    if (stored > 0)
        std::memcpy(result.get(), record.values.data() + first, sizeof(double) * static_cast<size_t>(stored));
    for (int i = stored; i < count; ++i) result[i] = record.value;
    return result;
}

std::unique_ptr<double[]> FunctionInterpreter::GetVariableValueMultiple(const char* name, int count) const {
    int index = GetVariableIndex(name);
    if (index < 0) RaiseParseError(kParseErrorUnknownVariable);
    return GetVariableValueMultiple(index, count);
}
