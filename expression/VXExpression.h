#pragma once
// Mathematical expressions.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "expression/VXMathematicalExpression.h"
#include "runtime/VXRuntime.h"
