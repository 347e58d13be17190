#!/usr/bin/env python3
"""The layering check: every #include of a project header must name a header of the including
file's own target or of a target that target lists as a dependency in the build files.

The build files declare the graph: vornak_library(NAME SOURCES ... DEPS ...), vornak_test(NAME
src... LIBS ...), vornak_bench(NAME lib...), add_executable + target_link_libraries. A header
belongs to the library that builds its .cpp (or *_linux.cpp); a header without one belongs to
the first library declared in its folder. Library dependencies must form no cycle.

Usage: scripts/check_layering.py [ROOT]   (exit 1 with "file:line: ..." for every violation)
"""
import os
import re
import sys

SKIP_DIRS = {".git", "node_modules", "e2e", "devservice", "docs", "scripts", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
COMMAND = re.compile(r"\b(vornak_library|vornak_test|vornak_bench|add_executable|target_link_libraries)\s*\(",
                     re.S)


def cmake_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        if "CMakeLists.txt" in files:
            yield os.path.join(folder, "CMakeLists.txt")


def commands(text):
    """(name, args) of the commands the check reads, comments removed."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in COMMAND.finditer(text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield m.group(1), text[m.end():i - 1].split()


class Target:
    def __init__(self, name, folder, kind, cmake, line):
        self.name, self.folder, self.kind, self.cmake, self.line = name, folder, kind, cmake, line
        self.sources, self.deps = [], []


def split_keywords(args, keywords):
    out, key = {k: [] for k in keywords}, keywords[0]
    for a in args:
        if a in keywords:
            key = a
        else:
            out[key].append(a)
    return out


def read_targets(root):
    targets = {}
    for cm in cmake_files(root):
        folder = os.path.relpath(os.path.dirname(cm), root)
        folder = "" if folder == "." else folder
        with open(cm, encoding="utf-8") as f:
            text = f.read()
        for cmd, args in commands(text):
            if not args:
                continue
            line = text[: text.find(cmd + "(" + args[0])].count("\n") + 1
            name = args[0]
            if cmd == "vornak_library":
                t = Target(name, folder, "library", cm, line)
                parts = split_keywords(args[1:], ["SOURCES", "DEPS", "LIBS"])
                t.sources, t.deps = parts["SOURCES"], parts["DEPS"]
            elif cmd == "vornak_test":
                t = Target(name, folder, "test", cm, line)
                parts = split_keywords(args[1:], ["SOURCES", "LIBS"])
                t.sources, t.deps = parts["SOURCES"], parts["LIBS"]
            elif cmd == "vornak_bench":
                t = Target(name, folder, "executable", cm, line)
                t.sources, t.deps = [name + ".cpp"], args[1:]
            elif cmd == "add_executable":
                t = Target(name, folder, "executable", cm, line)
                t.sources = args[1:]
            else:  # target_link_libraries(name PRIVATE|PUBLIC ...)
                if name in targets:
                    targets[name].deps += [a for a in args[1:] if a not in ("PRIVATE", "PUBLIC", "INTERFACE")]
                continue
            t.sources = [os.path.normpath(os.path.join(folder, s)) for s in t.sources
                         if not s.startswith("$") and s.endswith((".cpp", ".h"))]
            targets[name] = t
    return targets


def header_owners(root, targets):
    """Header path -> owning library name."""
    owners, first_in_folder = {}, {}
    for t in targets.values():
        if t.kind != "library":
            continue
        first_in_folder.setdefault(t.folder, t.name)
        for s in t.sources:
            stem = re.sub(r"(_linux)?\.cpp$", "", s)
            owners[stem + ".h"] = t.name
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        rel = os.path.relpath(folder, root)
        for f in files:
            if f.endswith(".h"):
                path = os.path.normpath(os.path.join(rel, f))
                if path not in owners and rel in first_in_folder:
                    owners[path] = first_in_folder[rel]
    return owners


def find_cycle(targets):
    libs = {n: [d for d in t.deps if d in targets and targets[d].kind == "library"]
            for n, t in targets.items() if t.kind == "library"}
    state = {}

    def visit(n, path):
        state[n] = "open"
        for d in libs[n]:
            if state.get(d) == "open":
                return path + [n, d]
            if d not in state:
                found = visit(d, path + [n])
                if found:
                    return found
        state[n] = "done"
        return None

    for n in sorted(libs):
        if n not in state:
            found = visit(n, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def check(root):
    targets = read_targets(root)
    owners = header_owners(root, targets)
    problems = []
    # Every file is checked against the targets that build it; a header against its owner.
    users = {}
    for t in targets.values():
        for s in t.sources:
            users.setdefault(s, []).append(t)
    for h, owner in owners.items():
        users.setdefault(h, []).append(targets[owner])
    for path, ts in sorted(users.items()):
        full = os.path.join(root, path)
        if not os.path.exists(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for lineno, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) not in owners:
                continue
            inc, owner = m.group(1), owners[m.group(1)]
            for t in ts:
                if owner != t.name and owner not in t.deps:
                    problems.append(f"{path}:{lineno}: includes {inc} of {owner}, which {t.name} does not "
                                    f"depend on ({os.path.relpath(t.cmake, root)}:{t.line})")
    cycle = find_cycle(targets)
    if cycle:
        problems.append("library dependencies form a cycle: " + " -> ".join(cycle))
    for t in targets.values():
        for d in t.deps:
            if d.startswith("vornak_") and d not in targets:
                problems.append(f"{os.path.relpath(t.cmake, root)}:{t.line}: {t.name} depends on unknown {d}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} include(s) or dependencies break the declared layers", file=sys.stderr)
        return 1
    print("layering: every include follows the declared dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
