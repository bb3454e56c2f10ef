#pragma once
// The compiled form of an interpreter's tree, for repeated single evaluation: the operator nodes as
// a flat list of steps in the order the tree evaluates them, each reading its constant and variable
// operands in place and the values of its other operands from a small stack. Nodes without a step
// of their own (functions with a domain test, conditionals, logic, RAND, ...) are steps that walk
// their own subtree, so side effects and errors come in the tree's order.
//
// The tree stays the truth. Before each run a list of checks, from the root down, makes sure that
// every node the steps read is still linked where it was and is the node they were compiled from
// (by serial, which a later node at a reused address does not share), and that each variable still
// reads the interpreter; when anything differs the run answers false and the caller walks the tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Constant;
class FunctionInterpreter;
class Parser;
class Variable;
struct VariableRecord;

namespace detail {

class CompiledExpression {
public:
    // Replaces the steps by those of the tree of `root`. A tree without an operator to compile, or
    // one that would need too deep a stack, leaves no steps.
    void Compile(const FunctionInterpreter* root) noexcept;
    void Clear() noexcept;
    bool IsEmpty() const { return steps_.empty(); }

    // The value of the tree, or false when there are no steps or the tree changed since compiled.
    // Raises what the tree's evaluation raises.
    bool Run(double& value) const;

    // Values a run keeps on its stack at most; a deeper tree is not compiled.
    static constexpr int kMaxStack = 128;

    enum Source : uint8_t { kStack, kConstant, kVariable };
    struct Operand {
        Source source = kStack;
        const Parser* node = nullptr;
    };
    // What the steps read of the interpreter's variables during one run.
    struct Frame {
        const VariableRecord* table;
        size_t size;
        const FunctionInterpreter* root;
    };
    struct Step;
    using StepFunction = double* (*)(const Step&, double* top, const Frame& frame);
    struct Step {
        StepFunction run;
        const Parser* node;
        const Parser* a;
        const Parser* b;
    };

private:
    struct Check {
        const std::unique_ptr<Parser>* link;  // in the node's owner, checked before the node itself
        const Parser* node;
        uint64_t serial;
    };

    Operand Emit(const std::unique_ptr<Parser>& link);
    Operand Walk(const Parser* node);
    void Push(StepFunction run, const Parser* node, const Operand& a, const Operand& b);

    std::vector<Check> checks_;
    std::vector<const Variable*> variables_;  // each must still read root_
    std::vector<const Constant*> divisors_;   // divisors without a test step, nonzero when compiled
    std::vector<Step> steps_;
    const FunctionInterpreter* root_ = nullptr;
    int depth_ = 0;  // while compiling: values on the stack
    int deepest_ = 0;
};

}  // namespace detail
