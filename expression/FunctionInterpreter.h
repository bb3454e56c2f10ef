#pragma once
// The owner of one expression: its tree and the table of its variables. It is itself a Parser so
// that it answers the node operations for the whole expression.

#include <memory>
#include <vector>

#include "expression/CompiledExpression.h"
#include "expression/Parser.h"

class Variable;

struct VariableRecord {
    // Null once a substitution has removed the variable. Its own array, so that the text handed
    // out by GetVariableName stays put while the table grows.
    std::unique_ptr<char[]> name;
    std::vector<double> values;  // values for the multiple evaluations
    double value = 0.0;
};

class FunctionInterpreter : public Parser {
public:
    FunctionInterpreter() noexcept { nodeKind = kInterpreterNode; }
    // Parses a whole formula (a leading "=" is skipped), binds and simplifies it.
    explicit FunctionInterpreter(const char* text);
    explicit FunctionInterpreter(ParseInfo* info);
    explicit FunctionInterpreter(double value);
    // Adopts the node as tree.
    explicit FunctionInterpreter(std::unique_ptr<Parser> node);
    // Copies the tree; variable values start at 0.
    FunctionInterpreter(const FunctionInterpreter& other);
    // A one-argument function over a copy of the other's tree.
    FunctionInterpreter(FunctionType type, FunctionInterpreter& other);
    // An operator over copies of both trees.
    FunctionInterpreter(FunctionInterpreter& left, OperatorType type, FunctionInterpreter& right);
    ~FunctionInterpreter() override;

    // These adopt the node: it becomes the tree, or the right operand of a new top node.
    FunctionInterpreter& operator=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator=(const FunctionInterpreter& other);
    FunctionInterpreter& operator+=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator-=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator*=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator/=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator%=(std::unique_ptr<Parser> node);
    FunctionInterpreter& operator+=(const FunctionInterpreter& other);
    FunctionInterpreter& operator-=(const FunctionInterpreter& other);
    FunctionInterpreter& operator*=(const FunctionInterpreter& other);
    FunctionInterpreter& operator/=(const FunctionInterpreter& other);
    FunctionInterpreter& operator%=(const FunctionInterpreter& other);

    // The compiled form while it fits the tree, else the walk of the tree.
    double Evaluate() const override {
        if (!tree) RaiseParseError(kParseErrorEmptyExpression);
        if (CompiledFormFits()) return compiled.Run();
        return tree->Evaluate();
    }
    std::unique_ptr<double[]> EvaluateMultiple(int count) const override;
    std::unique_ptr<double[]> EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override;
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* old, std::unique_ptr<Parser>&& replacement) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void Simplify() override;
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }
    bool operator==(const Parser& other) const override;
    int GetChildCount() const override { return tree ? 1 : 0; }
    Parser* GetChild(int) const override { return tree.get(); }

    virtual std::unique_ptr<Parser> CopyExpression() const;
    virtual int GetNumberOfVariables() const { return static_cast<int>(variableTable.size()); }
    virtual int GetVariableIndex(const char* name) const;
    virtual const char* GetVariableName(int index) const;
    // NaN for an index outside the table.
    virtual double GetVariableValue(int index) const;
    virtual double GetVariableValue(const char* name) const;
    virtual std::unique_ptr<Parser> PartialDerivative(int index) const;
    virtual std::unique_ptr<Parser> PartialDerivative(const Variable& variable) const;
    virtual bool SetVariableValue(int index, double value) {
        if (index < 0 || static_cast<size_t>(index) >= variableTable.size()) return false;
        variableTable[index].value = value;
        // The tree was edited from outside since the form was made: make it again for the runs ahead.
        if (!CompiledFormIsCurrent()) Recompile();
        return true;
    }
    virtual bool SetVariableValue(const char* name, double value);
    virtual std::unique_ptr<double[]> GetVariableValueMultiple(int index, int count) const;
    virtual std::unique_ptr<double[]> GetVariableValueMultiple(const char* name, int count) const;
    virtual bool SetVariableValueMultiple(int index, const double* values, int count);
    virtual bool SetVariableValueMultiple(const char* name, const double* values, int count);
    virtual bool operator!=(const FunctionInterpreter& other) const { return !(*this == other); }
    virtual bool operator==(const FunctionInterpreter& other) const;
    virtual void AddVariableToList(const char* name);
    virtual int AddVariable(const char* name);

    // The values of a variable for the sets being evaluated: the current block of a multiple
    // evaluation.
    std::unique_ptr<double[]> ValuesForEvaluation(int index, int count) const {
        return ValuesFrom(index, blockStart, count);
    }

    // Counts an edit of the tree (see NoteEdit): the compiled form stands aside until made again,
    // by the next operation of this interpreter that changes its tree or a variable's value.
    void NoteTreeEdited() noexcept { ++generation; }
    // Whether Evaluate runs the compiled form of the tree instead of walking it.
    bool RunsCompiledForm() const { return tree && CompiledFormFits(); }
    // The compiled form that Evaluate runs, or null when it walks the tree. It stays the form of the
    // tree until the tree, the table or its placement changes.
    const detail::CompiledExpression* CompiledForm() const { return RunsCompiledForm() ? &compiled : nullptr; }

    // The fast path of Variable::Evaluate.
    double ValueAt(int index) const {
        return static_cast<size_t>(index) < variableTable.size() ? variableTable[index].value : GetVariableValue(index);
    }

    // The expression; null while empty.
    std::unique_ptr<Parser> tree;
    // The variables of the tree, by index.
    std::vector<VariableRecord> variableTable;

private:
    class EditScope;

    // First set of the block that a multiple evaluation is computing.
    mutable int blockStart = 0;
    // Edits of the tree so far, and the compiled form of the tree as it was at one of them.
    uint64_t generation = 0;
    int editDepth = 0;  // operations of this interpreter under way that change its tree
    detail::CompiledExpression compiled;

    // Whether the compiled form was made for the tree, table and generation as they are now, and
    // whether it has steps to run.
    bool CompiledFormIsCurrent() const {
        return compiled.IsCurrent(tree.get(), generation, variableTable.data(),
                                  variableTable.data() + variableTable.size());
    }
    bool CompiledFormFits() const {
        return compiled.Fits(tree.get(), generation, variableTable.data(), variableTable.data() + variableTable.size());
    }
    std::unique_ptr<double[]> ValuesFrom(int index, int first, int count) const;
    template <class Evaluation>
    std::unique_ptr<double[]> EvaluateInBlocks(int count, Evaluation evaluate) const;
    void Install(std::unique_ptr<Parser> node, bool link);
    void ReleaseAll() noexcept;
    void Recompile() noexcept;
    template <class Op>
    FunctionInterpreter& Combine(std::unique_ptr<Parser> node);
    template <class Op>
    FunctionInterpreter& Combine(const FunctionInterpreter& other, bool emptyIsNeutral, bool emptyIsZero);
};
