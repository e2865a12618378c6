#!/usr/bin/env python3
"""Every #include "..." of a part of the tree against the layers its
layers.txt declares: an include may name a header of its own layer or of a
layer below it, never one above (an arrow up) nor a sibling the table does
not name (an arrow sideways). Headers are named from the part's folder, as
its CMake targets export it, never from the including file's own folder.

    check-include-layers.py [--stamp FILE] PART [PART...]

Each PART is a folder holding a layers.txt. Every wrong include is printed
as "file:line: ..." and the exit status is 1; when all are right the stamp
file, if given, is written (the build runs this through a stamp).

layers.txt, one layer a line ('#' starts a comment):

    NAME  PATTERN... [-> LAYER...]

A PATTERN is a path from the part's folder: "folder/" for everything
beneath it, or a name with * (within one folder) and ** (across folders).
A file belongs to the layer of its most specific pattern (the one with the
most characters that are not wildcards). After "->" come the layers it may
include; what they may include it may include as well. "@OTHER" among them
lets the layer include the headers of the part OTHER (another PART given,
named from its own folder), which lies below this part as a whole.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx", ".mm", ".inl")
TABLE_NAME = "layers.txt"


class TableError(Exception):
    pass


class Pattern:
    def __init__(self, text):
        self.text = text
        self.specificity = len(text.replace("*", ""))
        if text.endswith("/"):
            expression = re.escape(text) + ".*"
        else:
            expression = ""
            for piece in re.split(r"(\*\*|\*)", text):
                if piece == "**":
                    expression += ".*"
                elif piece == "*":
                    expression += "[^/]*"
                else:
                    expression += re.escape(piece)
        self.expression = re.compile(expression + r"\Z")

    def matches(self, path):
        return self.expression.match(path) is not None


class Layers:
    """The layers of one part and the arrows between them."""

    def __init__(self, table_path):
        self.table_path = table_path
        self.patterns = []  # (Pattern, layer name)
        self.arrows = {}  # layer -> the layers it names after "->"
        with open(table_path, encoding="utf-8") as table:
            for number, raw in enumerate(table, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                where = "%s:%d" % (table_path, number)
                left, arrow, right = line.partition("->")
                words = left.split()
                if len(words) < 2:
                    raise TableError("%s: a layer needs a name and at least one pattern" % where)
                name, patterns = words[0], words[1:]
                if name in self.arrows:
                    raise TableError("%s: layer %s is declared twice" % (where, name))
                self.arrows[name] = right.split() if arrow else []
                self.patterns.extend((Pattern(p), name) for p in patterns)
        for name, below in self.arrows.items():
            for other in below:
                if other not in self.arrows and not other.startswith("@"):
                    raise TableError("%s: layer %s may include %s, which is no layer" % (table_path, name, other))
        self.reachable = {name: self._reach(name) for name in self.arrows}
        for name, reached in self.reachable.items():
            if name in reached:
                raise TableError("%s: layer %s reaches itself through its arrows: the layers form a circle"
                                 % (table_path, name))

    def _reach(self, start):
        seen, stack = set(), list(self.arrows[start])
        while stack:
            layer = stack.pop()
            if layer not in seen:
                seen.add(layer)
                stack.extend(self.arrows.get(layer, []))
        return seen

    def layer_of(self, path):
        """The layer a file (named from the part's folder) belongs to, or None."""
        best = []
        for pattern, name in self.patterns:
            if pattern.matches(path):
                if not best or pattern.specificity > best[0][0].specificity:
                    best = [(pattern, name)]
                elif pattern.specificity == best[0][0].specificity and name != best[0][1]:
                    best.append((pattern, name))
        if len(best) > 1:
            raise TableError("%s: %s is in %s alike" % (
                self.table_path, path, " and ".join("%s (%s)" % (n, p.text) for p, n in best)))
        return best[0][1] if best else None

    def may_include(self, including, included):
        return including == included or included in self.reachable[including]


def without_comments(text):
    """The text with its comments and raw strings blanked (line breaks
    kept), so that an include inside either does not count; string and
    character literals are stepped over, so that a "/*" inside one starts
    no comment."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif text.startswith('R"', i) and _prefix_before(text, i) in ("", "L", "u", "U", "u8"):
            opening = text.find("(", i + 2)
            delimiter = text[i + 2:opening] if opening >= 0 else None
            if delimiter is None or len(delimiter) > 16 or any(ch in delimiter for ch in ' \\\n)"'):
                out.append(c)
                i += 1
                continue
            closing = text.find(")" + delimiter + '"', opening)
            end = n if closing < 0 else closing + len(delimiter) + 2
            # A raw string spans lines: a line of it that reads like an
            # include is text, not an include.
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == '"' or (c == "'" and not _inside_number(text, i)):
            # The quotes of #include "x" are stepped over whole as well.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _prefix_before(text, i):
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
        j -= 1
    return text[j:i]


def _inside_number(text, i):
    # A quote within a number is a digit separator (1'000'000), not a
    # character literal (u'/' is one).
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_'."):
        j -= 1
    return j < i and text[j].isdigit()


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.MULTILINE)


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        text = without_comments(source.read())
    for match in INCLUDE.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


def sources_under(part):
    for folder, subfolders, files in os.walk(part):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def other_part_of(included, others):
    """The part among others whose folder holds the included name, or None."""
    for other in others:
        if os.path.isfile(os.path.join(other, included)):
            return other
    return None


def check_part(part, others=()):
    """The wrong includes of one part, as lines to print; an include that
    names a header of one of the other parts needs an "@" arrow to it."""
    table = os.path.join(part, TABLE_NAME)
    layers = Layers(table)
    for name, below in layers.arrows.items():
        for other in below:
            if other.startswith("@") and other[1:] not in [part_name(o) for o in others]:
                raise TableError("%s: layer %s may include the part %s/, which is not checked beside this one"
                                 % (table, name, other[1:]))
    root = os.path.abspath(part)
    problems = []
    for path in sources_under(part):
        name = os.path.relpath(path, part).replace(os.sep, "/")
        layer = layers.layer_of(name)
        if layer is None:
            problems.append("%s: belongs to no layer of %s; add it there" % (path, table))
            continue
        for line, included in includes_of(path):
            where = "%s:%d" % (path, line)
            beside = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(path)), included))
            from_root = os.path.normpath(os.path.join(root, included))
            if os.path.isfile(beside):
                target = beside
            elif os.path.isfile(from_root):
                target = from_root
            else:
                other = other_part_of(included, others)
                if other is not None and "@" + part_name(other) not in layers.reachable[layer]:
                    problems.append('%s: %s -> %s/: "%s" is a header of %s/, which %s does not let %s include'
                                    % (where, layer, part_name(other), included, part_name(other), table, layer))
                continue  # a library's header, or another part's that it may include
            if os.path.commonpath([root, target]) != root:
                continue
            target_name = os.path.relpath(target, root).replace(os.sep, "/")
            if target_name != included:
                problems.append('%s: "%s" is named from the including file\'s folder; name it from %s/: "%s"'
                                % (where, included, part.rstrip("/"), target_name))
            target_layer = layers.layer_of(target_name)
            if target_layer is None or layers.may_include(layer, target_layer):
                continue  # a header in no layer is reported as such above
            if layers.may_include(target_layer, layer):
                problems.append('%s: %s -> %s: "%s" points up the layers (%s sits above %s in %s)'
                                % (where, layer, target_layer, included, target_layer, layer, table))
            else:
                problems.append('%s: %s -> %s: "%s" points sideways, an arrow that %s does not declare'
                                % (where, layer, target_layer, included, table))
    return problems


def part_name(part):
    return os.path.basename(os.path.normpath(part))


def main(arguments):
    parser = argparse.ArgumentParser(description="Checks that every include points down the layers.")
    parser.add_argument("--stamp", help="file written when every include is right")
    parser.add_argument("parts", nargs="+", help="folders, each with a layers.txt")
    options = parser.parse_args(arguments)

    problems = []
    for part in options.parts:
        if not os.path.isfile(os.path.join(part, TABLE_NAME)):
            print("%s: no %s here" % (part, TABLE_NAME), file=sys.stderr)
            return 2
        try:
            problems.extend(check_part(part, [other for other in options.parts if other != part]))
        except TableError as error:
            print("%s" % error, file=sys.stderr)
            return 2
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("include layers: %d wrong include%s" % (len(problems), "" if len(problems) == 1 else "s"),
              file=sys.stderr)
        return 1
    if options.stamp:
        with open(options.stamp, "w") as stamp:
            stamp.write("every include points down its layers\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
