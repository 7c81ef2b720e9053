#!/usr/bin/python3
"""The layers as the build draws them: the product's folders are those the top CMakeLists.txt
adds (but tests/, bench/ and fuzz/), their targets and links those of their CMakeLists.txt
files' add_library / add_executable and target_link_libraries. Four checks of the source tree:

1. Every product file includes only headers of its own folder and of the folders its libraries
   link (directly or through others). An include that reaches up or across fails here, naming
   the file, the header and the folders it may use.
2. A folder links directly the libraries of every folder it includes, and includes something
   of every folder it links: the links are what the code uses, not what it once used or
   reaches by chance through another library.
3. Only the files of one system in platform/ include a header of one system (<unistd.h>,
   <sys/...>, <windows.h> ...): the rest reaches the system through platform/'s seams, and
   builds the same on both.
4. The graph drawn in docs/architecture.md (its mermaid block) has exactly the build's direct
   target_link_libraries edges between its nodes, both ways: each edge missing from the
   drawing and each drawn edge the build does not make is named with the line to add or take
   out and the targets behind it. A target belongs to the node whose label names it, else to
   the one that names its folder most closely ("tools/seal", "gui/").

Usage: layers_test.py SOURCE_DIR"""

import os
import re
import sys

root = sys.argv[1]


def calls(text, command):
    """(first word, other words) of every call of command in a CMake text."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(rf"\b{command}\s*\(([^)]*)\)", text):
        words = m.group(1).split()
        if words:
            yield words[0], words[1:]


# The product's folders: those the top CMakeLists.txt adds, but for the tests, benchmarks and
# fuzz targets, which may reach anything.
product = [name for name, _ in calls(open(os.path.join(root, "CMakeLists.txt")).read(),
                                      "add_subdirectory")
           if name not in ("tests", "bench", "fuzz") and "$" not in name]

folder_of = {}   # target -> folder (its first path component below the root)
target_dir = {}  # target -> the folder of the CMakeLists.txt that makes it ("tools/seal")
links = {}       # target -> targets it links
dir_links = {}   # CMake folder -> {target linked -> the targets made there that link it}
for top in product:
    for d, _, files in os.walk(os.path.join(root, top)):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(d, "CMakeLists.txt")).read()
        for command in ("add_library", "add_executable"):
            for name, _ in calls(text, command):
                folder_of[name] = top
                target_dir[name] = os.path.relpath(d, root).replace(os.sep, "/")
        here = os.path.relpath(d, root).replace(os.sep, "/")
        for name, words in calls(text, "target_link_libraries"):
            deps = {w for w in words if w not in ("PUBLIC", "PRIVATE", "INTERFACE")}
            links.setdefault(name, set()).update(deps)
            for dep in deps:
                dir_links.setdefault(here, {}).setdefault(dep, set()).add(name)


def reach(target, seen):
    for dep in links.get(target, ()):
        if dep not in seen:
            seen.add(dep)
            reach(dep, seen)
    return seen


allowed = {top: {top} for top in product}
for target, top in folder_of.items():
    allowed[top] |= {folder_of[t] for t in reach(target, set()) if t in folder_of}

problems = []
include = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/', re.M)
dir_includes = {}  # CMake folder -> {top folder it includes -> the first file that does}
for top in product:
    for d, _, files in os.walk(os.path.join(root, top)):
        # A file belongs to the nearest CMake folder above it that makes targets.
        home = os.path.relpath(d, root).replace(os.sep, "/")
        while home not in target_dir.values() and "/" in home:
            home = home.rsplit("/", 1)[0]
        for f in files:
            if not f.endswith((".cpp", ".h", ".in")):
                continue
            path = os.path.join(d, f)
            name = os.path.relpath(path, root)
            for used in include.findall(open(path, encoding="utf-8", errors="replace").read()):
                if used in product and used not in allowed[top]:
                    problems.append(f"{name} includes {used}/: {top}/ may "
                                    f"use only {', '.join(sorted(allowed[top]))}")
                if used in product and used != top:
                    dir_includes.setdefault(home, {}).setdefault(used, name)

# A folder links directly what it includes, and includes what it links: the links say what
# the code really uses, so that the drawn graph below can be read from them.
for home in sorted(set(dir_includes) | set(dir_links)):
    top = home.split("/")[0]
    used = dir_includes.get(home, {})
    linked = {}
    for dep, users in dir_links.get(home, {}).items():
        if dep in folder_of and folder_of[dep] != top:
            linked.setdefault(folder_of[dep], set()).update(f"{u} -> {dep}" for u in users)
    for folder in sorted(set(used) - set(linked)):
        problems.append(f"{used[folder]} includes {folder}/, but no target of {home}/ links a "
                        f"library of {folder}/ itself (only through others): add it to "
                        f"{home}/CMakeLists.txt's target_link_libraries")
    for folder in sorted(set(linked) - set(used)):
        problems.append(f"{home}/CMakeLists.txt links {', '.join(sorted(linked[folder]))}, but "
                        f"no file of {home}/ includes a header of {folder}/: take the link out")

# Headers of one system: only the files of one system in platform/ may include them, not even
# the portable files beside its headers. The native Windows dialog (gui/win32/) is a program
# of that system alone, written on its API.
system_header = re.compile(
    r"^\s*#\s*include\s*<((?:sys|netinet|arpa|net|linux)/[^>]+|(?:unistd|fcntl|termios|poll|"
    r"dirent|pty|netdb|dlfcn|pwd|grp|spawn|syslog|windows|winsock2|ws2tcpip|io|direct|process|"
    r"shellapi|shlobj|setupapi|cfgmgr32|winreg|commctrl|commdlg)\.h)>", re.M)
one_system = ("platform/posix/", "platform/win32/", "gui/win32/")
for top in product:
    for d, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            path = os.path.join(d, f)
            name = os.path.relpath(path, root)
            if not f.endswith((".cpp", ".h", ".in")) or name.replace(os.sep, "/").startswith(one_system):
                continue
            for header in system_header.findall(open(path, encoding="utf-8", errors="replace").read()):
                problems.append(f"{name} includes <{header}>, a header of one system: reach it "
                                f"through a seam of platform/ (one header there, one file per "
                                f"system in platform/posix/ and platform/win32/)")


def drawn_graph(path):
    """(labels: node -> its label, edges: set of (from, to)) of the first mermaid block."""
    text = open(path, encoding="utf-8").read()
    block = re.search(r"```mermaid\n(.*?)```", text, re.S).group(1)
    node = r'([A-Za-z0-9_]+)(?:\["([^"]*)"\])?'
    labels, edges = {}, set()
    for line in block.splitlines():
        m = re.fullmatch(rf"\s*{node}(?:\s*-->\s*{node})?\s*", line)
        if not m:
            continue
        for name, label in (m.group(1, 2), m.group(3, 4)):
            if name is not None and (label is not None or name not in labels):
                labels[name] = label or labels.get(name, name)
        if m.group(3):
            edges.add((m.group(1), m.group(3)))
    return labels, edges


def node_of_targets(labels):
    """target -> node: the node whose label names the target itself, else the one naming the
    target's folder most closely ("tools/seal", "gui/", "container/")."""
    def names(label, word):
        return re.search(rf"(?<![\w-]){re.escape(word)}(?![\w-])", label) is not None

    nodes, unplaced = {}, []
    for target, where in target_dir.items():
        by_name = [n for n, label in labels.items() if names(label, target)]
        if len(by_name) == 1:
            nodes[target] = by_name[0]
            continue
        best, depth = [], 0
        for n, label in labels.items():
            for folder in re.findall(r"(?<![\w/])([a-z0-9_]+(?:/[a-z0-9_]+)*)/?", label):
                if (where + "/").startswith(folder + "/") and folder.split("/")[0] in product:
                    d = folder.count("/") + 1
                    if d > depth:
                        best, depth = [n], d
                    elif d == depth and n not in best:
                        best.append(n)
        if len(best) == 1:
            nodes[target] = best[0]
        else:
            unplaced.append(f"{target} ({where}/): "
                            + (f"nodes {', '.join(best)} all name its folder" if best
                               else "no node names it or its folder"))
    return nodes, unplaced


def check_graph(doc):
    labels, drawn = drawn_graph(os.path.join(root, doc))
    nodes, unplaced = node_of_targets(labels)
    out = [f"{doc}: target {u}: name it (or its folder) in one node's label" for u in unplaced]
    built = {}  # (from node, to node) -> the target links behind it
    for target, deps in links.items():
        for dep in deps:
            a, b = nodes.get(target), nodes.get(dep)
            if a and b and a != b:
                built.setdefault((a, b), []).append(f"{target} -> {dep}")
    for a, b in sorted(set(built) - drawn):
        out.append(f"{doc}: the graph lacks `{a} --> {b}` (the build links "
                   f"{', '.join(sorted(built[(a, b)]))}): add that line")
    for a, b in sorted(drawn - set(built)):
        out.append(f"{doc}: the graph draws `{a} --> {b}`, which no target_link_libraries "
                   f"makes: take that line out")
    for n in sorted(set(labels) - set(nodes.values())):
        out.append(f"{doc}: node {n} ({labels[n]}) stands for no target of the build")
    return out


problems += check_graph("docs/architecture.md")

if problems:
    print("\n".join("FAIL: " + p for p in problems))
    sys.exit(1)
print(f"PASS: {len(product)} folders include only what their libraries link and link what they "
      f"include, no system header outside platform/'s files of one system, the drawn graph is the build's")
