#pragma once
// The compiled form of an interpreter's tree, for repeated single evaluation: the operator nodes as
// a flat list of steps in the order the tree evaluates them. A run works on one running value,
// held in a register: each step combines it with an input, or two inputs into it. Inputs are read
// in place, a Constant's value in its node and a variable's in the interpreter's table; a running
// value that must wait while its sibling is computed is parked on a small stack. Nodes without a
// step of their own (functions with a domain test, conditionals, logic, RAND, ...) are steps that
// walk their own subtree, so side effects and errors come in the tree's order.
//
// The tree stays the truth. The form is made for one edit generation of its interpreter (see
// Parser::NoteEdit), one top node and one placement of the variable table; a run for any other
// answers false and the caller walks the tree instead.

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

    // Whether the last Compile saw `top` at `generation` with the variable table's entries from
    // `table` to `tableEnd`, and whether it left steps to run then.
    bool IsCurrent(const Parser* top, uint64_t generation, const VariableRecord* table,
                   const VariableRecord* tableEnd) const {
        return generation == generation_ && top == top_ && table == table_ && tableEnd == tableEnd_;
    }
    bool Fits(const Parser* top, uint64_t generation, const VariableRecord* table,
              const VariableRecord* tableEnd) const {
        return IsCurrent(top, generation, table, tableEnd) && !steps_.empty();
    }
    // The value of the tree the steps were made from (Fits must hold). Raises what the tree's
    // evaluation raises.
    double Run() const { return Execute(steps_.data(), nullptr); }

    // Running values a run parks at most; a tree that would need more is not compiled.
    static constexpr int kMaxParked = 256;

private:
    // One operation. The binary ones come in six forms, by where their operands are: I is an input,
    // R the running value and P the value parked last (taken off the stack). II computes
    // r = a op b, RI r = r op b, IR r = a op r, PR r = p op r, RP r = r op p, and KII parks r
    // first, then computes r = a op b. The other steps that begin the computation of an operand (K)
    // also come with r parked first.
    enum Code : uint8_t {
#define VX_FORMS(name) k##name##II, k##name##RI, k##name##IR, k##name##PR, k##name##RP, k##name##KII
        VX_FORMS(Add),
        VX_FORMS(Subtract),
        VX_FORMS(Multiply),
        VX_FORMS(Divide),  // raises the division by zero when the divisor is 0
        VX_FORMS(Power),
        VX_FORMS(Less),
        VX_FORMS(Greater),
        VX_FORMS(Equal),
        VX_FORMS(NotEqual),
        VX_FORMS(LessOrEqual),
        VX_FORMS(GreaterOrEqual),
#undef VX_FORMS
        kSinI,        // r = sine of a (degrees)
        kSinR,        // r = sine of r
        kSinKI,       //
        kCosI,        // the same for the cosine
        kCosR,        //
        kCosKI,       //
        kApplyI,      // r = the function of a node without domain test, over a
        kApplyR,      // the same over r
        kApplyKI,     //
        kTestZeroI,   // raises the division by zero when a is 0
        kTestZeroR,   // the same for r
        kTestZeroKI,  //
        kWalk,        // r = the value of a node's own evaluation
        kWalkK,       //
        kPark,        // parks r
        kEnd,         // closes the list: the run answers r
    };
    static constexpr int kForms = 6;
    // A step's code while compiling; once the list is closed, the address of its code in Execute.
    struct Step {
        union {
            Code code;
            const void* target;
        };
        const double* a;
        union {
            const double* b;
            double (*apply)(double);  // kApply
            const Parser* node;       // kWalk
        };
    };

    // Where the value of a compiled node is: an input read in place (a leaf, no steps) or the running
    // value.
    struct Operand {
        const double* input;  // null for the running value
    };

    enum class Kind : uint8_t { kInput, kFunction, kOperator, kWalk };
    // What the form knows of a subtree it computes: its nodes as the form counts them, the rough
    // cost of its steps, whether it can neither fail nor draw a random number, and how its top node
    // is computed (with the operator's code).
    struct Shape {
        uint32_t nodes;
        uint32_t weight;
        bool silent;
        Kind kind;
        Code code;
    };
    static constexpr uint32_t kCallWeight = 10;  // a function call or a walk, against 1 for an addition

    static bool CodeOf(const Parser* node, Code& code);
    static Code ParkingFirst(Code code);
    // Runs the steps from `step`; or, with `labels`, gives the address of each code's part and runs
    // nothing.
    static double Execute(const Step* step, const void* const** labels);
    bool IsLeaf(const Parser* node) const;
    Kind KindOf(const Parser* node, Code& code) const;
    void Measure(const Parser* node);
    Operand Emit(const Parser* node, size_t at);
    Operand EmitBinary(Code code, const Parser* left, size_t leftAt, const Parser* right, size_t rightAt);
    Operand EmitDivision(const Parser* dividend, size_t dividendAt, const Parser* divisor, size_t divisorAt);
    Step& Push(Code code, const double* a = nullptr, const double* b = nullptr);
    void Park();

    std::vector<Step> steps_;
    std::vector<Shape> shapes_;  // while compiling: the shapes of the subtrees, in post-order
    const FunctionInterpreter* root_ = nullptr;
    const Parser* top_ = nullptr;
    uint64_t generation_ = 0;
    const VariableRecord* table_ = nullptr;
    const VariableRecord* tableEnd_ = nullptr;
    int parked_ = 0;         // while compiling: values parked at this point of the run
    bool parkNext_ = false;  // while compiling: the next step parks r first
    bool full_ = false;
};

}  // namespace detail
