#pragma once
// Evaluation of an operand with Constant and Variable leaves read in place, without a virtual call.

#include "expression/Constant.h"
#include "expression/FunctionInterpreter.h"
#include "expression/FunctionParser.h"
#include "expression/Variable.h"

#include <memory>

inline double EvaluateLeaf(const Parser* node) {
    if (node->nodeKind == Parser::kConstantNode) return static_cast<const Constant*>(node)->value;
    if (node->nodeKind == Parser::kVariableNode) {
        const auto* variable = static_cast<const Variable*>(node);
        const FunctionInterpreter* root = variable->root;
        if (root && static_cast<size_t>(variable->index) < root->variableTable.size())
            return root->variableTable[variable->index].value;
    }
    return node->Evaluate();
}

// Also applies functions without a domain test (sin, cos, exp, ...) in place.
inline double EvaluateOperand(const Parser* node) {
    if (node->nodeKind == Parser::kPureFunctionNode) {
        const auto* function = static_cast<const FunctionParser*>(node);
        return function->applyFunction(EvaluateLeaf(function->argument.get()));
    }
    return EvaluateLeaf(node);
}

inline double EvaluateLeaf(const std::unique_ptr<Parser>& node) { return EvaluateLeaf(node.get()); }
inline double EvaluateOperand(const std::unique_ptr<Parser>& node) { return EvaluateOperand(node.get()); }
