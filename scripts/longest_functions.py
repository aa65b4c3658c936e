#!/usr/bin/env python3
"""Lists the longest functions of the tree's C and C++ sources.

Usage: longest_functions.py [-n COUNT] [--skip FOLDER ...] [SOURCE_DIR]

A function's length counts the lines from the one that names it to its closing brace. The
reading is a brace count over the text with comments, literals and preprocessor lines blanked,
which is enough for this tree's style (it does not expand macros).
"""
import argparse
import os
import re

SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c")
SKIP = {"build", ".git", "corpus"}
SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b")
CONTROL = re.compile(r"^\s*(if|for|while|switch|catch|do|else|try)\b")


def blank(text):
    """The text with comments, string and character literals and preprocessor lines replaced by
    spaces; newlines stay, so line numbers hold."""
    out, i, n = [], 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                close = ")" + m.group(1) + '"'
                end = text.find(close, i + len(m.group(0)))
                end = n if end < 0 else end + len(close)
                out.append(re.sub(r"[^\n]", " ", text[i:end]))
                i = end
                continue
        if c in "\"'":
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
            continue
        out.append(c)
        at_line_start = c == "\n" or (at_line_start and c in " \t")
        i += 1
    return "".join(out)


def functions(path, rel):
    """(length, name, rel:line) of every function body in one file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank(f.read())
    found = []
    stack = []  # kinds of the open braces: "scope", "func" (with its start) or "other"
    header_start = 0
    for i, c in enumerate(text):
        if c in ";}":
            if c == "}" and stack:
                kind = stack.pop()
                if kind[0] == "func":
                    start_line, name = kind[1], kind[2]
                    end_line = text.count("\n", 0, i) + 1
                    found.append((end_line - start_line + 1, name, f"{rel}:{start_line}"))
            header_start = i + 1
        elif c == "{":
            header = text[header_start:i]
            inside_function = any(k[0] in ("func", "other") for k in stack)
            if inside_function:
                stack.append(("other",))
            elif SCOPE.search(header) and "(" not in header.split("{")[0][: SCOPE.search(header).start()]:
                stack.append(("scope",))
            elif ")" in header and "=" not in header.split("(")[0] and not CONTROL.match(header):
                name_part = header[: header.find("(")].split()
                name = name_part[-1] if name_part else "?"
                if name.startswith("TEST") or name in ("TEST_F", "TEST_P"):
                    args = header[header.find("(") + 1: header.find(")")]
                    name = f"{name}({' '.join(args.split())})"
                # The line that names the function, not blank lines before it.
                offset = len(header) - len(header.lstrip())
                start_line = text.count("\n", 0, header_start + offset) + 1
                stack.append(("func", start_line, name))
            else:
                stack.append(("other",))
            header_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description="The longest functions of the tree.")
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("-n", type=int, default=15, help="how many to list (15)")
    parser.add_argument("--skip", action="append", default=[], metavar="FOLDER",
                        help="leave a top-level folder out (tests, fuzz, ...); may repeat")
    args = parser.parse_args()
    found = []
    for folder, dirs, files in os.walk(args.root):
        rel_folder = os.path.relpath(folder, args.root)
        top = rel_folder.split(os.sep)[0]
        if top in args.skip:
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCES):
                rel = os.path.normpath(os.path.join(rel_folder, name))
                found.extend(functions(os.path.join(folder, name), rel))
    found.sort(key=lambda f: (-f[0], f[2]))
    for length, name, where in found[: args.n]:
        print(f"{length:5d}  {name}  {where}")


if __name__ == "__main__":
    main()
