#!/usr/bin/env python3
"""The layering check: every #include of a project header must name a header of the including
file's own target or of a target that target lists as a dependency in the build files.

The build files declare the graph: vornak_library(NAME [TESTING] SOURCES ... DEPS ...),
vornak_test(NAME src... LIBS ...), vornak_bench(NAME lib...), add_executable + target_sources +
target_link_libraries. Sources may be listed through variables set in the same file (set, list
APPEND; every value a variable takes in any branch counts). A header belongs to the target that
lists it among its sources, or else to the one that builds its .cpp (or *_linux.cpp), a library
before a program; a header no target declares is an error. Library dependencies must form no
cycle, and a production library (one not marked TESTING) neither depends on a test-only library
nor includes its headers.

Usage: scripts/check_layering.py [ROOT]   (exit 1 with "file:line: ..." for every violation)
"""
import os
import re
import sys

SKIP_DIRS = {".git", "node_modules", "e2e", "devservice", "docs", "scripts", "cmake"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
COMMAND = re.compile(r"\b(vornak_library|vornak_test|vornak_bench|add_executable|target_sources|"
                     r"target_link_libraries|set|list)\s*\(", re.S)
VARIABLE = re.compile(r"\$\{(\w+)\}")
SCOPES = ("PRIVATE", "PUBLIC", "INTERFACE")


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
        yield m.group(1), text[m.end():i - 1].split(), text[: m.start()].count("\n") + 1


class Target:
    def __init__(self, name, folder, kind, cmake, line):
        self.name, self.folder, self.kind, self.cmake, self.line = name, folder, kind, cmake, line
        self.sources, self.deps, self.testing = [], [], False


def split_keywords(args, keywords):
    out, key = {k: [] for k in keywords}, keywords[0]
    for a in args:
        if a in keywords:
            key = a
        else:
            out[key].append(a)
    return out


def expand(args, variables, folder, root):
    """The arguments with ${VAR} replaced by every value the file gives VAR; None marks one the
    check cannot read, so that no source slips past it unseen."""
    out = []
    for a in args:
        names = VARIABLE.findall(a)
        if not names and "$<" not in a:
            out.append(a)
        elif VARIABLE.fullmatch(a) and a[2:-1] in variables:
            out += variables[a[2:-1]]
        elif a.startswith("${CMAKE_CURRENT_SOURCE_DIR}/"):
            out.append(a.replace("${CMAKE_CURRENT_SOURCE_DIR}", os.path.join(root, folder)))
        elif a.startswith("${CMAKE_SOURCE_DIR}/"):
            out.append(a.replace("${CMAKE_SOURCE_DIR}", root))
        else:
            out.append(None)
    return out


def source_paths(args, folder, root):
    return [os.path.relpath(os.path.normpath(os.path.join(root, folder, s)), root) for s in args
            if s is not None and s.endswith((".cpp", ".h"))]


def read_targets(root):
    targets, problems = {}, []
    for cm in cmake_files(root):
        folder = os.path.relpath(os.path.dirname(cm), root)
        folder = "" if folder == "." else folder
        rel_cm = os.path.relpath(cm, root)
        with open(cm, encoding="utf-8") as f:
            text = f.read()
        variables = {}
        for cmd, args, line in commands(text):
            if not args:
                continue
            if cmd == "set":
                variables.setdefault(args[0], []).extend(a for a in expand(args[1:], variables, folder, root) if a)
                continue
            if cmd == "list":
                if args[0] == "APPEND" and len(args) > 1:
                    variables.setdefault(args[1], []).extend(
                        a for a in expand(args[2:], variables, folder, root) if a)
                continue
            name, rest = args[0], expand(args[1:], variables, folder, root)
            if "${" in name:  # a function's body: its calls are read where the function is called
                continue
            if cmd in ("vornak_library", "vornak_test", "add_executable", "target_sources"):
                listed = split_keywords(rest, ["SOURCES", "DEPS", "LIBS"])["SOURCES"]
                if None in listed:
                    problems.append(f"{rel_cm}:{line}: the sources of {name} use a variable the check cannot "
                                    "read (list them, or set the variable in this file)")
            if cmd == "vornak_library":
                t = Target(name, folder, "library", cm, line)
                t.testing = "TESTING" in rest
                parts = split_keywords([a for a in rest if a != "TESTING"], ["SOURCES", "DEPS", "LIBS"])
                t.sources, t.deps = parts["SOURCES"], parts["DEPS"]
            elif cmd == "vornak_test":
                t = Target(name, folder, "test", cm, line)
                parts = split_keywords(rest, ["SOURCES", "LIBS"])
                t.sources, t.deps = parts["SOURCES"], parts["LIBS"]
            elif cmd == "vornak_bench":
                t = Target(name, folder, "executable", cm, line)
                t.sources, t.deps = [name + ".cpp"], rest
            elif cmd == "add_executable":
                t = Target(name, folder, "executable", cm, line)
                t.sources = rest
            else:  # target_sources / target_link_libraries (name PRIVATE|PUBLIC ...)
                if name in targets:
                    more = [a for a in rest if a not in SCOPES]
                    if cmd == "target_sources":
                        targets[name].sources += source_paths(more, folder, root)
                    else:
                        targets[name].deps += [a for a in more if a]
                continue
            t.deps = [d for d in t.deps if d]
            t.sources = source_paths(t.sources, folder, root)
            targets[name] = t
    return targets, problems


def header_owners(root, targets):
    """Header path -> owning target name, and the problems: headers no target declares, and
    headers two targets list."""
    listed, built, problems = {}, {}, []
    # Libraries first, so that a program building a library's .cpp again does not take its header.
    for t in sorted(targets.values(), key=lambda t: t.kind != "library"):
        for s in t.sources:
            if s.endswith(".h"):
                if s in listed and listed[s] != t.name:
                    problems.append(f"{s}: listed by both {listed[s]} and {t.name}")
                listed.setdefault(s, t.name)
            else:
                built.setdefault(re.sub(r"(_linux)?\.cpp$", "", s) + ".h", t.name)
    owners = dict(built, **listed)
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        rel = os.path.relpath(folder, root)
        for f in files:
            path = os.path.normpath(os.path.join(rel, f))
            if f.endswith(".h") and path not in owners:
                problems.append(f"{path}: no target declares this header (list it among a target's sources)")
    return owners, problems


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
    targets, problems = read_targets(root)
    owners, owner_problems = header_owners(root, targets)
    problems += owner_problems
    # Every file is checked against the targets that build it; a header against its owner.
    users = {}
    for t in targets.values():
        for s in t.sources:
            users.setdefault(s, []).append(t)
    for h, owner in owners.items():
        if targets[owner] not in users.setdefault(h, []):
            users[h].append(targets[owner])
    for path, ts in sorted(users.items()):
        full = os.path.join(root, path)
        if not os.path.exists(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for lineno, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            # An include spelt relative to the including file's folder names the same header.
            inc = m.group(1)
            if inc not in owners:
                inc = os.path.normpath(os.path.join(os.path.dirname(path), inc))
                if inc not in owners:
                    continue
            owner = targets[owners[inc]]
            for t in ts:
                if owner.name != t.name and owner.name not in t.deps:
                    problems.append(f"{path}:{lineno}: includes {inc} of {owner.name}, which {t.name} does not "
                                    f"depend on ({os.path.relpath(t.cmake, root)}:{t.line})")
                elif owner.testing and t.kind == "library" and not t.testing:
                    problems.append(f"{path}:{lineno}: includes {inc} of the test-only {owner.name}, which the "
                                    f"production library {t.name} may not use")
    cycle = find_cycle(targets)
    if cycle:
        problems.append("library dependencies form a cycle: " + " -> ".join(cycle))
    for t in targets.values():
        where = f"{os.path.relpath(t.cmake, root)}:{t.line}"
        for d in t.deps:
            if d.startswith("vornak_") and d not in targets:
                problems.append(f"{where}: {t.name} depends on unknown {d}")
            elif t.kind == "library" and not t.testing and d in targets and targets[d].testing:
                problems.append(f"{where}: production library {t.name} depends on the test-only {d}")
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
