#pragma once
// The compiled form of an interpreter's tree, for repeated single evaluation: the operator nodes as
// a flat list of steps in the order the tree evaluates them, over values held in numbered slots: a
// run loads the constants (read in place) and the variables into theirs, then each step fills one. Nodes without a step
// of their own (functions with a domain test, conditionals, logic, RAND, ...) are steps that walk
// their own subtree, so side effects and errors come in the tree's order.
//
// The tree stays the truth. The form is made for one edit generation of its interpreter (see
// Parser::NoteEdit) and one top node; a run for any other answers false and the caller walks the
// tree instead.

#include <cstddef>
#include <cstdint>
#include <vector>

class FunctionInterpreter;
class Parser;
struct VariableRecord;

namespace detail {

class CompiledExpression {
public:
    // Replaces the steps by those of the tree of `root` as it is at `generation`. A tree without an
    // operator to compile, or one that would need too deep a stack, leaves no steps.
    void Compile(const FunctionInterpreter& root, uint64_t generation) noexcept;
    void Clear() noexcept;
    bool IsEmpty() const { return steps_.empty(); }

    // Whether the last Compile saw `top` at `generation`, and whether it left steps to run then.
    bool IsCurrent(const Parser* top, uint64_t generation) const { return generation == generation_ && top == top_; }
    bool Fits(const Parser* top, uint64_t generation) const { return IsCurrent(top, generation) && !steps_.empty(); }
    // The value of the tree the steps were made from (Fits must hold). Raises what the tree's
    // evaluation raises.
    double Run(const FunctionInterpreter& root) const;

    // Values a run holds at most (one per leaf and per step); a larger tree is not compiled.
    static constexpr int kMaxSlots = 256;

    // One operation over values held in slots: a is the left operand, b the right one.
    enum Code : uint8_t {
        kAdd,
        kSubtract,
        kMultiply,
        kDivide,
        kPower,
        kLess,
        kGreater,
        kEqual,
        kNotEqual,
        kLessOrEqual,
        kGreaterOrEqual,
        kApply,     // the function of a node without domain test, over a
        kTestZero,  // raises the division by zero when b is 0
        kWalk,      // the value of a node's own evaluation
        kEnd,       // closes the list
    };
    struct Step {
        Code code;
        uint16_t a, b, out;
        double (*apply)(double);
        const Parser* node;
    };

private:
    // A leaf whose value a run loads into its slot first: a Constant's value, read in place, or the
    // value of the interpreter's variable of that index.
    struct Input {
        const double* constant;
        int32_t index;
        uint16_t slot;
    };

    uint16_t Emit(const Parser* node);
    uint16_t NewSlot();
    uint16_t Walk(const Parser* node);
    void Push(Code code, uint16_t a, uint16_t b, uint16_t out, const Parser* node);

    std::vector<Input> constants_;
    std::vector<Input> variables_;
    std::vector<Step> steps_;
    const FunctionInterpreter* root_ = nullptr;
    const Parser* top_ = nullptr;
    uint64_t generation_ = 0;
    uint16_t result_ = 0;
    int slots_ = 0;  // while compiling: slots given out
    bool full_ = false;
};

}  // namespace detail
