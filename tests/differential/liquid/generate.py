"""Seeded generator of Liquid templates for the differential tests.

Each template mixes text, outputs with filters, and every standard tag (assign, capture,
if/elsif/else, unless, case/when, for with its options and forloop, break, continue, cycle,
increment, decrement, comment, inline comments, raw, tablerow, ifchanged, echo, liquid) with
whitespace control. The templates are valid Liquid; some fail while rendering (comparing a number
with a string, a bad integer argument), where both engines must fail.

The generator avoids the few places where this engine deliberately differs from Ruby's Liquid
(see README of the engine): whitespace control on raw, unstable sort ties, integers beyond 64 bits.
"""
import random

DATA = {
    "name": "Ada Lovelace",
    "greeting": "  Héllo, Wörld!  ",
    "empty": "",
    "blank_text": "   ",
    "zero": 0,
    "one": 1,
    "n": 7,
    "neg": -3,
    "pi": 3.25,
    "half": 0.5,
    "big": 1234567,
    "yes": True,
    "no": False,
    "nothing": None,
    "numbers": [3, 1, 4, 1, 5, 9, 2, 6],
    "words": ["pear", "Apple", "fig", "banana", "cherry"],
    "mixed": [1, "two", None, 3.5, True],
    "nested": [[1, 2], [3, [4, 5]], []],
    "empty_list": [],
    "user": {"name": "Grace", "age": 85, "tags": ["navy", "cobol"], "address": {"city": "Arlington", "zip": "22201"}},
    "messages": [
        {"role": "system", "content": "Be brief.", "tool_calls": []},
        {"role": "user", "content": "Hi there\nsecond line", "tool_calls": []},
        {"role": "chatbot", "content": "Hello! <b>bold</b> & 'quoted'", "tool_calls": [{"name": "search", "id": "c1"}]},
        {"role": "tool", "content": "{\"k\": 1}", "tool_calls": []},
        {"role": "user", "content": "ÜNÏCÖDÉ ß straße", "tool_calls": []},
    ],
    "items": [
        {"id": 3, "title": "gamma", "price": 2.5, "active": True},
        {"id": 1, "title": "alpha", "price": 10, "active": False},
        {"id": 2, "title": "beta", "price": 7.75, "active": True, "extra": None},
    ],
    "settings": {"mode": "STRICT", "level": 2, "flags": {"a": True, "b": False}},
    "html": "<p>Tom &amp; \"Jerry\" <br/></p>\r\nnext",
    "encoded": "caf%C3%A9+au+lait",
    "b64": "aGVsbG8gd29ybGQ=",
    "number_text": "42",
    "decimal_text": "2.50",
    "csv": "a,b,,c,",
}

# A second set of values under the same names: other kinds where the first has strings, numbers
# that format differently, and Unicode.
DATA_VARIANT = dict(DATA)
DATA_VARIANT.update({
    "name": "Ünïcödé ÇAFÉ ǆ ß",
    "greeting": "",
    "empty": None,
    "blank_text": "\t\n",
    "zero": 0.0,
    "one": "1",
    "n": 3,
    "neg": -0.5,
    "pi": 1e-05,
    "half": 123456789.125,
    "big": 1e16,
    "yes": "yes",
    "no": [],
    "numbers": [10, -2, 7.5, 0, 3],
    "words": ["Zeta", "alpha", "Éclair", "beta", "zeta"],
    "user": {"name": "Grace", "age": 85.5, "tags": [], "address": {"city": "", "zip": 22201}},
    "settings": {"mode": "contextual", "level": "2", "flags": {"a": None, "b": True}},
    "number_text": " 42abc",
    "decimal_text": "-0.125",
    "csv": ",,x,,",
})

SCALAR_PATHS = [
    "name", "greeting", "empty", "blank_text", "zero", "one", "n", "neg", "pi", "half", "big", "yes", "no",
    "nothing", "missing", "user.name", "user.age", "user.address.city", "user['address']['zip']",
    "settings.mode", "settings.level", "settings.flags.a", "messages[0].role", "messages[1].content",
    "messages[-1].content", "items[0].title", "items[1].price", "items.first.title", "items.last.id",
    "numbers[2]", "numbers.first", "numbers.last", "numbers.size", "words.size", "user.size", "name.size",
    "user.tags[1]", "html", "encoded", "b64", "number_text", "decimal_text", "csv", "user.missing.deeper",
    "n.size", "mixed[3]", "nested[1][1][0]",
]
LIST_PATHS = ["numbers", "words", "mixed", "nested", "empty_list", "messages", "items", "user.tags", "user"]

STRINGS = ["''", "'a'", "'x y'", "'Hello'", "'ß'", "'-'", "', '", "'é'", "'1'", "'2.5'", "'TRUE'", "\"q'uote\""]
INTS = ["0", "1", "2", "3", "-1", "10", "-7", "100"]
FLOATS = ["0.5", "1.5", "2.25", "-3.75", "10.0", "0.1"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.locals = []  # assigned names usable later
        self.loop_vars = []
        self.depth = 0

    def pick(self, seq):
        return self.r.choice(seq)

    def chance(self, p):
        return self.r.random() < p

    # ---- expressions -------------------------------------------------------------------------
    def scalar_literal(self):
        kind = self.r.randrange(6)
        if kind == 0:
            return self.pick(STRINGS)
        if kind == 1:
            return self.pick(INTS)
        if kind == 2:
            return self.pick(FLOATS)
        if kind == 3:
            return self.pick(["true", "false", "nil", "empty", "blank"])
        return self.pick(STRINGS + INTS)

    def variable(self):
        names = SCALAR_PATHS + self.locals + self.loop_vars
        if self.loop_vars and self.chance(0.3):
            return self.pick(self.loop_vars + ["forloop.index", "forloop.index0", "forloop.first", "forloop.last",
                                                "forloop.length", "forloop.rindex", "forloop.rindex0"])
        return self.pick(names)

    def operand(self):
        kind = self.r.randrange(10)
        if kind < 4:
            return self.variable()
        if kind < 8:
            return self.scalar_literal()
        if kind < 9:
            return self.pick(LIST_PATHS)
        return "(%s..%s)" % (self.pick(["1", "2", "0", "-2", "n", "one"]), self.pick(["3", "5", "n", "zero", "1"]))

    def filter(self):
        simple = ["upcase", "downcase", "capitalize", "strip", "lstrip", "rstrip", "size", "first", "last",
                  "escape", "escape_once", "url_encode", "strip_html", "strip_newlines", "newline_to_br",
                  "abs", "ceil", "floor", "round", "reverse", "compact", "uniq", "join", "base64_encode",
                  "downcase", "upcase", "sort", "sort_natural", "url_decode", "base64_url_safe_encode", "h"]
        with_arg = {
            "append": lambda: self.operand(),
            "prepend": lambda: self.operand(),
            "default": lambda: self.operand() + (", allow_false: true" if self.chance(0.3) else ""),
            "replace": lambda: self.pick(STRINGS) + ", " + self.pick(STRINGS),
            "replace_first": lambda: self.pick(STRINGS) + ", " + self.pick(STRINGS),
            "replace_last": lambda: self.pick(STRINGS) + ", " + self.pick(STRINGS),
            "remove": lambda: self.pick(STRINGS),
            "remove_first": lambda: self.pick(STRINGS),
            "split": lambda: self.pick(["','", "' '", "''", "'l'", "', '"]),
            "join": lambda: self.pick(["', '", "'-'", "''", "' | '"]),
            "truncate": lambda: self.pick(["3", "5", "10", "0"]) + (", " + self.pick(STRINGS) if self.chance(0.5) else ""),
            "truncatewords": lambda: self.pick(["1", "2", "3"]) + (", " + self.pick(STRINGS) if self.chance(0.5) else ""),
            "slice": lambda: self.pick(["0", "1", "-2", "2"]) + (", " + self.pick(["1", "2", "3"]) if self.chance(0.5) else ""),
            "plus": lambda: self.pick(INTS + FLOATS + ["'3'", "n"]),
            "minus": lambda: self.pick(INTS + FLOATS + ["n"]),
            "times": lambda: self.pick(INTS + FLOATS + ["n"]),
            "divided_by": lambda: self.pick(["2", "3", "-2", "0.5", "4.0", "n"]),
            "modulo": lambda: self.pick(["2", "3", "-2", "1.5", "n"]),
            "at_least": lambda: self.pick(INTS + FLOATS),
            "at_most": lambda: self.pick(INTS + FLOATS),
            "round": lambda: self.pick(["0", "1", "2"]),
            "map": lambda: self.pick(["'title'", "'id'", "'role'", "'name'", "'missing'"]),
            "where": lambda: self.pick(["'active'", "'role', 'user'", "'id', 2", "'missing'"]),
            "concat": lambda: self.pick(["numbers", "words", "empty_list", "items"]),
            "uniq": lambda: self.pick(["'active'", "'role'"]),
            "compact": lambda: self.pick(["'extra'", "'active'"]),
        }
        if self.chance(0.5):
            return self.pick(simple)
        name = self.pick(sorted(with_arg))
        return "%s: %s" % (name, with_arg[name]())

    def filtered(self, max_filters=3):
        if self.chance(0.05):
            # Sorting by a property, on lists where every key differs (sort ties are unordered).
            text = self.pick(["items | sort: 'id'", "items | sort: 'title'", "items | sort_natural: 'title'",
                              "items | sort: 'price'", "words | sort_natural", "words | sort", "b64 | base64_decode",
                              "b64 | base64_url_safe_decode"])
        else:
            text = self.operand()
        for _ in range(self.r.randrange(max_filters + 1)):
            text += " | " + self.filter()
        return text

    def condition(self):
        parts = []
        for i in range(self.r.randrange(1, 4)):
            if i:
                parts.append(self.pick(["and", "or"]))
            if self.chance(0.6):
                parts.append("%s %s %s" % (self.operand(), self.pick(["==", "!=", "<>", "<", ">", "<=", ">=", "contains"]),
                                           self.operand()))
            else:
                parts.append(self.operand())
        return " ".join(parts)

    # ---- markup ------------------------------------------------------------------------------
    def dash(self, left):
        if not self.chance(0.25):
            return "{%" if left else "%}"
        return "{%-" if left else "-%}"

    def tag(self, inner):
        return "%s %s %s" % (self.dash(True), inner, self.dash(False))

    def text(self):
        return self.pick(["", " ", "\n", "  \n  ", "a", "word ", " x ", "\t-\t", "line\n", "é", ", "])

    def output(self):
        left = self.pick(["{{", "{{-"])
        right = self.pick(["}}", "-}}"])
        return "%s %s %s" % (left, self.filtered(), right)

    def body(self, size=None):
        self.depth += 1
        parts = []
        count = size if size is not None else self.r.randrange(1, 5)
        for _ in range(count):
            parts.append(self.node())
        self.depth -= 1
        return "".join(parts)

    def name(self):
        name = self.pick(["a", "b", "c", "tmp", "out", "x1", "my-var"])
        if name not in self.locals:
            self.locals.append(name)
        return name

    def node(self):
        if self.depth > 3:
            return self.pick([self.text(), self.output()])
        kind = self.r.randrange(22)
        if kind < 4:
            return self.text()
        if kind < 8:
            return self.output()
        if kind == 8:
            return self.tag("assign %s = %s" % (self.name(), self.filtered()))
        if kind == 9:
            name = self.name()
            return self.tag("capture %s" % name) + self.body() + self.tag("endcapture")
        if kind == 10:
            text = self.tag("if %s" % self.condition()) + self.body()
            for _ in range(self.r.randrange(3)):
                text += self.tag("elsif %s" % self.condition()) + self.body()
            if self.chance(0.5):
                text += self.tag("else") + self.body()
            return text + self.tag("endif")
        if kind == 11:
            text = self.tag("unless %s" % self.condition()) + self.body()
            if self.chance(0.3):
                text += self.tag("else") + self.body()
            return text + self.tag("endunless")
        if kind == 12:
            text = self.tag("case %s" % self.operand())
            for _ in range(self.r.randrange(1, 4)):
                values = [self.operand() for _ in range(self.r.randrange(1, 3))]
                text += self.tag("when " + self.pick([", ", " or "]).join(values)) + self.body()
            if self.chance(0.5):
                text += self.tag("else") + self.body()
            return text + self.tag("endcase")
        if kind in (13, 14):
            return self.for_loop()
        if kind == 15:
            values = ", ".join(self.pick(STRINGS[1:5] + INTS) for _ in range(self.r.randrange(1, 4)))
            group = self.pick(["", "'g': ", "name: "])
            return self.tag("cycle %s%s" % (group, values))
        if kind == 16:
            return self.tag("%s %s" % (self.pick(["increment", "decrement"]), self.pick(["counter", "n", "c2"])))
        if kind == 17:
            return self.pick([
                "{% comment %}" + self.body() + "{% endcomment %}",
                "{% # a note %}",
                "{% raw %}{{ not rendered }} {% if %}{% endraw %}",
            ])
        if kind == 18:
            var = self.pick(["cell", "t"])
            self.loop_vars.append(var)
            text = self.tag("tablerow %s in %s%s" % (var, self.pick(LIST_PATHS[:4] + ["(1..5)"]),
                                                     self.pick(["", " cols:2", " cols:3 limit:4", " offset:1 cols:2"])))
            text += self.body() + self.tag("endtablerow")
            self.loop_vars.pop()
            return text
        if kind == 19:
            return self.tag("ifchanged") + self.body() + self.tag("endifchanged")
        if kind == 20:
            return self.tag("echo %s" % self.filtered())
        return self.liquid_tag()

    def liquid_tag(self):
        lines = []
        for _ in range(self.r.randrange(1, 5)):
            kind = self.r.randrange(8)
            if kind == 0:
                lines.append("assign %s = %s" % (self.name(), self.filtered()))
            elif kind == 1:
                lines.append("echo %s" % self.filtered())
            elif kind == 2:
                lines += ["if %s" % self.condition(), "echo %s" % self.filtered(), "else", "echo 'no'", "endif"]
            elif kind == 3:
                var = self.pick(["li", "lj"])
                lines += ["for %s in %s limit: 3" % (var, self.pick(LIST_PATHS + ["(1..3)"])), "echo %s" % var,
                          "cycle 'x', 'y'", "endfor"]
            elif kind == 4:
                lines += ["case %s" % self.operand(), "when %s" % self.operand(), "echo 'w'", "else", "echo 'e'",
                          "endcase"]
            elif kind == 5:
                lines += ["capture %s" % self.name(), "echo %s" % self.filtered(), "endcapture"]
            elif kind == 6:
                lines += ["# a comment line", "increment %s" % self.pick(["counter", "c2"])]
            else:
                lines += ["unless %s" % self.condition(), "echo 'u'", "endunless"]
        return "{%- liquid\n  " + "\n  ".join(lines) + "\n-%}"

    def for_loop(self):
        var = self.pick(["item", "i", "m"])
        options = ""
        if self.chance(0.2):
            options += " reversed"
        if self.chance(0.3):
            options += " limit: " + self.pick(["2", "3", "0", "n", "'2'"])
        if self.chance(0.3):
            options += " offset: " + self.pick(["1", "2", "continue", "zero"])
        collection = self.pick(LIST_PATHS + ["(1..4)", "(n..10)", "name", "nothing", "(3..1)"])
        self.loop_vars.append(var)
        body = self.body()
        if self.chance(0.3):
            body += self.tag(self.pick(["break", "continue"]))
            if self.chance(0.5):
                body = self.tag("if forloop.index > 1") + self.tag(self.pick(["break", "continue"])) + \
                       self.tag("endif") + self.body()
        self.loop_vars.pop()
        text = self.tag("for %s in %s%s" % (var, collection, options)) + body
        if self.chance(0.3):
            text += self.tag("else") + self.body()
        return text + self.tag("endfor")


def generate(seed):
    gen = Gen(seed)
    return gen.body(gen.r.randrange(3, 9))


def data_for(seed):
    return DATA if seed % 3 else DATA_VARIANT
