#!/usr/bin/env python3
"""Fails when a module includes a header of a module that depends on it.

The modules under src/ are layered: each may include its own headers and those of the
modules below it, never one above. The order is the one the top-level CMakeLists.txt
adds them in (add_subdirectory(src/<module>) lines), so the build and this check cannot
disagree about it. The separate programs beside the modules may use only the modules
named for them in OUTSIDERS.

Every include in src/<module>/ (and in the outsiders' folders) is resolved to the module
it names: "lists/Query.h" or <lists/Query.h> by its first folder, a bare or relative
quoted "Query.h" by the folder of the file that includes it. Includes of headers no
module holds (Qt, the C++ library, generated files) are not the check's business.

Usage: check_include_order.py [ROOT]   (ROOT: the source tree, by default the one this
script lives in). Prints file:line for each include pointing up the order, exit 1.
"""

import os
import re
import sys

# Folders outside src/ that ship as their own programs or libraries, with the modules
# they may include: the delivery service links only core, the tab-strip library nothing.
OUTSIDERS = {
    "service": {"core"},
    "tablib": set(),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
MODULE_LINE = re.compile(r"^\s*add_subdirectory\(\s*src/([A-Za-z0-9_]+)\s*\)", re.MULTILINE)
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def module_order(root):
    """The modules in dependency order, lowest first, as the top-level CMakeLists.txt adds them."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    # Lines commented out with "#" are no module.
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    order = MODULE_LINE.findall(text)
    if not order:
        raise SystemExit(f"{root}/CMakeLists.txt adds no src/<module> folder: nothing to check against")
    return order


def source_files(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def included_module(root, including_file, include, quoted, modules):
    """The module an include names, or None when it names none of them."""
    head = include.split("/", 1)[0]
    if "/" in include and head in modules:
        return head
    if not quoted:
        return None
    # A bare or relative quoted include is found beside the file first.
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), include))
    if os.path.isfile(beside):
        rel = os.path.relpath(beside, os.path.join(root, "src")).split(os.sep)
        if len(rel) > 1 and rel[0] in modules:
            return rel[0]
    return None


def violations(root):
    order = module_order(root)
    rank = {module: i for i, module in enumerate(order)}
    allowed = {module: set(order[: i + 1]) for i, module in enumerate(order)}
    folders = [(module, os.path.join(root, "src", module)) for module in order]
    for outsider, uses in OUTSIDERS.items():
        allowed[outsider] = {outsider} | uses
        folders.append((outsider, os.path.join(root, outsider)))

    found = []
    checked = 0
    for module, folder in folders:
        for path in source_files(folder):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE_LINE.match(line)
                    if not match:
                        continue
                    include = match.group(1) or match.group(2)
                    target = included_module(root, path, include, match.group(1) is not None, rank)
                    if target is None:
                        continue
                    checked += 1
                    if target in allowed[module]:
                        continue
                    rel = os.path.relpath(path, root)
                    if module in rank:
                        why = f"which comes after it in the module order ({' < '.join(order)})"
                    else:
                        uses = ", ".join(sorted(OUTSIDERS[module]))
                        why = f"but {module} may use only {uses}" if uses else f"but {module} may use no module"
                    found.append(f'{rel}:{number}: {module} includes "{include}" of {target}, {why}')
    # A tree where no include resolves is a check that looked in the wrong place.
    if checked == 0:
        raise SystemExit(f"no include under {root} names a module: nothing was checked")
    return found


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the module order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
