"""The library's floors (src/floors.txt) and the include rule between them."""
import os
import re

SRC = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def floors():
    with open(os.path.join(SRC, "floors.txt")) as listing:
        return [line.strip() for line in listing if line.strip() and not line.startswith("#")]


def internal_headers():
    with open(os.path.join(SRC, "internal.txt")) as listing:
        return {line.strip() for line in listing if line.strip() and not line.startswith("#")}


def public_headers():
    """Headers a host program or a binding uses, by floor in data-flow order."""
    internal = internal_headers()
    by_floor = {}
    for relative in sources():
        relative = relative.replace(os.sep, "/")
        if relative.endswith(".h") and floor_of(relative) and relative not in internal:
            by_floor.setdefault(floor_of(relative), []).append(relative)
    return [(floor, sorted(by_floor[floor])) for floor in floors() if floor in by_floor]


def floor_of(relative):
    """The floor of a path relative to src/, or None for the top-level files."""
    parts = relative.replace(os.sep, "/").split("/")
    return parts[0] if len(parts) > 1 else None


def sources():
    for folder, _, files in os.walk(SRC):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(folder, name), SRC)


def upward_includes():
    """(file, included header) for every include that reaches a higher floor, plus unknown folders."""
    order = {name: index for index, name in enumerate(floors())}
    problems = []
    for relative in sources():
        floor = floor_of(relative)
        if floor is None:
            continue
        if floor not in order:
            problems.append((relative, f"folder '{floor}' is not in floors.txt"))
            continue
        with open(os.path.join(SRC, relative), encoding="utf-8") as source:
            text = source.read()
        for header in INCLUDE.findall(text):
            target = floor_of(header)
            if target in order and order[target] > order[floor]:
                problems.append((relative, f'includes "{header}" ({target} stands above {floor})'))
    internal = internal_headers()
    for relative in sources():
        relative = relative.replace(os.sep, "/")
        if relative.endswith(".h") and relative not in internal:
            with open(os.path.join(SRC, relative), encoding="utf-8") as source:
                for header in INCLUDE.findall(source.read()):
                    if header in internal:
                        problems.append((relative, f'public header includes the internal "{header}"'))
    return problems
