#pragma once
// Mathematical expressions.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "runtime/VXRuntime.h"
#include "expression/VXMathematicalExpression.h"
