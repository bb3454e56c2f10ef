#!/usr/bin/env python3
"""Independent evaluator of formulas, for differential testing of the expression engine.

Reads lines "formula<TAB>name=value<TAB>name=value..." and prints, per line, the formula's value
(repr of a float, "inf", "-inf" or "nan") or "E" when the evaluation meets a domain error.

The grammar is parsed by precedence climbing from the documented rules: every binary operator
associates to the left; prefix -, ! and ~ bind tighter than ^; angles are in degrees; integer
operations truncate toward zero to 64-bit values.
"""
import math
import sys

INF = float("inf")
NAN = float("nan")

BINARY = {
    "?": 1, ":": 2, "||": 3, "&&": 4, "|": 5, "!&": 6, "&": 7, "==": 8, "!=": 8,
    "<": 9, ">": 9, "<=": 9, ">=": 9, "+": 10, "-": 10, "*": 11, "/": 11, "%": 11, "^": 12,
}
PREFIX = {"-": 14, "!": 13, "~": 13}
TWO_CHAR = ("||", "&&", "!&", "==", "!=", "<=", ">=")


class DomainError(Exception):
    pass


def tokenize(text):
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c.isdigit() or c == ".":
            j = i
            while j < len(text) and (text[j].isdigit() or text[j] == "."):
                j += 1
            if j < len(text) and text[j] in "eE":
                k = j + 1
                if k < len(text) and text[k] in "+-":
                    k += 1
                if k < len(text) and text[k].isdigit():
                    j = k
                    while j < len(text) and text[j].isdigit():
                        j += 1
            tokens.append(("num", float(text[i:j])))
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < len(text) and (text[j].isalnum() or text[j] == "_"):
                j += 1
            tokens.append(("name", text[i:j]))
            i = j
        elif text[i:i + 2] in TWO_CHAR:
            tokens.append(("op", text[i:i + 2]))
            i += 2
        else:
            tokens.append(("op", c))
            i += 1
    return tokens


class Parser:
    def __init__(self, text):
        self.tokens = tokenize(text)
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else (None, None)

    def take(self):
        token = self.peek()
        self.pos += 1
        return token

    def expect(self, value):
        kind, got = self.take()
        if got != value:
            raise SyntaxError("expected %r, got %r" % (value, got))

    def parse(self):
        tree = self.expression(0)
        if self.pos != len(self.tokens):
            raise SyntaxError("trailing input")
        return tree

    def expression(self, minimum):
        left = self.operand()
        while True:
            kind, value = self.peek()
            if kind != "op" or value not in BINARY or BINARY[value] < minimum:
                return left
            self.take()
            right = self.expression(BINARY[value] + 1)
            left = ("bin", value, left, right)

    def operand(self):
        kind, value = self.take()
        if kind == "num":
            return ("num", value)
        if kind == "op" and value in PREFIX:
            return ("pre", value, self.expression_prefix(PREFIX[value]))
        if kind == "op" and value == "(":
            inner = self.expression(0)
            self.expect(")")
            return inner
        if kind == "name":
            upper = value.upper()
            if self.peek() == ("op", "("):
                self.take()
                arguments = [self.expression(0)]
                while self.peek() == ("op", ","):
                    self.take()
                    arguments.append(self.expression(0))
                self.expect(")")
                return ("call", upper, arguments)
            if upper == "PI":
                return ("num", 3.141592653589793)
            return ("var", value)
        raise SyntaxError("unexpected %r" % (value,))

    def expression_prefix(self, binding):
        # A prefix operator applies to the operand and every tighter operator after it.
        left = self.operand()
        while True:
            kind, value = self.peek()
            if kind != "op" or value not in BINARY or BINARY[value] <= binding:
                return left
            self.take()
            left = ("bin", value, left, self.expression(BINARY[value] + 1))


def in_int64(x):
    return -9223372036854775808.0 <= x < 9223372036854775808.0


def c_div(a, b):
    if b == 0:
        if a == 0 or a != a:
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def c_pow(a, b):
    try:
        return math.pow(a, b)
    except OverflowError:
        if a > 0:
            return INF
        return -INF if (abs(b) % 2 == 1) else INF
    except ValueError:
        return NAN


def c_round(x):
    if not math.isfinite(x):
        return x
    a = abs(x)
    f = math.floor(a)
    return math.copysign(float(f + 1 if a - f >= 0.5 else f), x)


def c_trig(function, degrees):
    try:
        return function(degrees * 3.141592653589793 / 180.0)
    except ValueError:
        return NAN


def truncate32(b):
    if b != b:
        return b
    if b >= 2147483647:
        return 2147483647.0
    if b <= -2147483648:
        return -2147483648.0
    return float(int(b))


def call(name, values):
    x = values[0]
    rad = x * 3.141592653589793 / 180.0 if math.isfinite(x) else NAN
    if name == "LN":
        if x <= 0:
            raise DomainError
        return math.log(x) if x == x else NAN
    if name == "LOG":
        if x <= 0:
            raise DomainError
        return math.log10(x) if x == x else NAN
    if name == "EXP":
        try:
            return math.exp(x)
        except OverflowError:
            return INF
    if name == "ABS":
        return abs(x)
    if name == "SQRT":
        if x < 0:
            raise DomainError
        return math.sqrt(x)
    if name == "NEG":
        return -x
    if name == "SIN":
        return c_trig(math.sin, x)
    if name == "COS":
        return c_trig(math.cos, x)
    if name == "TAN":
        if c_trig(math.cos, x) == 0:
            raise DomainError
        return c_trig(math.tan, x)
    if name == "SEC":
        if c_trig(math.cos, x) == 0:
            raise DomainError
        return c_div(1.0, c_trig(math.cos, x))
    if name == "CSC":
        if c_trig(math.sin, x) == 0:
            raise DomainError
        return c_div(1.0, c_trig(math.sin, x))
    if name == "COT":
        if c_trig(math.sin, x) == 0:
            raise DomainError
        return c_div(1.0, c_trig(math.tan, x))
    if name in ("ASIN", "ACOS"):
        if x > 1 or x < -1:
            raise DomainError
        return (math.asin(x) if name == "ASIN" else math.acos(x)) * 180.0 / 3.141592653589793
    if name == "ATAN":
        return math.atan(x) * 180.0 / 3.141592653589793
    if name in ("ASEC", "ACSC"):
        if -1 < x < 1:
            raise DomainError
        inverse = c_div(1.0, x)
        return (math.acos(inverse) if name == "ASEC" else math.asin(inverse)) * 180.0 / 3.141592653589793
    if name == "ACOT":
        if x == 0:
            raise DomainError
        return math.atan(c_div(1.0, x)) * 180.0 / 3.141592653589793
    if name in ("SINH", "COSH", "TANH", "SECH", "CSCH", "COTH"):
        try:
            s = math.sinh(x)
        except OverflowError:
            s = math.copysign(INF, x)
        try:
            c = math.cosh(x)
        except OverflowError:
            c = INF
        t = math.tanh(x)
        if name == "SINH":
            return s
        if name == "COSH":
            return c
        if name == "TANH":
            return t
        if name == "SECH":
            return c_div(1.0, c)
        if name == "CSCH":
            if s == 0:
                raise DomainError
            return c_div(1.0, s)
        if t == 0:
            raise DomainError
        return c_div(1.0, t)
    if name == "CEIL":
        return float(math.ceil(x)) if math.isfinite(x) else x
    if name == "FLOOR":
        return float(math.floor(x)) if math.isfinite(x) else x
    if name == "ROUND":
        return c_round(x)
    if name == "ATAN2":
        return math.atan2(values[0], values[1]) * 180.0 / 3.141592653589793
    if name == "FMOD":
        try:
            return math.fmod(values[0], values[1])
        except ValueError:
            return NAN
    if name in ("MIN", "MAX"):
        result = INF if name == "MIN" else -INF
        seen = False
        for v in values:
            if v == v:
                seen = True
            if (v < result) if name == "MIN" else (v > result):
                result = v
        return result if seen else NAN
    raise SyntaxError("unknown function " + name)


def evaluate(node, variables):
    kind = node[0]
    if kind == "num":
        return node[1]
    if kind == "var":
        return variables[node[1]]
    if kind == "pre":
        x = evaluate(node[2], variables)
        if node[1] == "-":
            return -x
        if node[1] == "!":
            return 1.0 if x == 0 else 0.0
        return float(~int(x)) if in_int64(x) else NAN
    if kind == "call":
        return call(node[1], [evaluate(a, variables) for a in node[2]])
    op, left, right = node[1], node[2], node[3]
    if op == "?":
        condition = evaluate(left, variables)
        branch = right[2] if condition != 0 else right[3]
        return evaluate(branch, variables)
    if op == "&&":
        if evaluate(left, variables) == 0:
            return 0.0
        return 1.0 if evaluate(right, variables) != 0 else 0.0
    if op == "||":
        if evaluate(left, variables) != 0:
            return 1.0
        return 1.0 if evaluate(right, variables) != 0 else 0.0
    if op in ("/", "%"):
        b = evaluate(right, variables)
        if b == 0:
            raise DomainError
        a = evaluate(left, variables)
        if op == "/":
            return a / b
        if in_int64(b) and int(b) == 0:
            raise DomainError
        if not (in_int64(a) and in_int64(b)):
            return NAN
        ia, ib = int(a), int(b)
        remainder = abs(ia) % abs(ib)
        return float(-remainder if ia < 0 else remainder)
    a = evaluate(left, variables)
    b = evaluate(right, variables)
    if op == "+":
        return a + b
    if op == "-":
        return a - b
    if op == "*":
        return a * b
    if op == "^":
        if a > 0:
            return a * a if b == 2 else c_pow(a, b)
        if a == 0:
            return 0.0
        e = truncate32(b)
        return a * a if e == 2 else c_pow(a, e)
    if op in ("&", "|", "!&"):
        if not (in_int64(a) and in_int64(b)):
            return NAN
        ia, ib = int(a), int(b)
        return float(ia & ib if op == "&" else ia | ib if op == "|" else ia ^ ib)
    comparisons = {"<": a < b, ">": a > b, "==": a == b, "!=": a != b, "<=": a <= b, ">=": a >= b}
    return 1.0 if comparisons[op] else 0.0


def main():
    out = []
    for line in open(sys.argv[1], encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        variables = {}
        for assignment in fields[1:]:
            name, value = assignment.split("=", 1)
            variables[name] = float(value)
        try:
            value = evaluate(Parser(fields[0]).parse(), variables)
            out.append(repr(value))
        except DomainError:
            out.append("E")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
