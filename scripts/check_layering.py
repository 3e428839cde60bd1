#!/usr/bin/env python3
"""Fails when the pure core reaches upward.

Core folders hold rules and their non-graphical edges (HTTP, D-Bus, files);
they may include neither GTK, GDK nor WebKit headers, nor anything of shell/,
plugins/ or src/. The GTK-free part of shell/ (the files given on the command
line) may include other files of that part only.

Usage: check_layering.py SOURCE_ROOT [SHELL_CORE_FILE...]
"""
import pathlib
import re
import sys

CORE_FOLDERS = ("base", "config", "assets", "update", "desktop", "windowstate")
UPPER_FOLDERS = ("shell/", "plugins/", "src/")
TOOLKIT = re.compile(r"(gtk|gdk|gdk-pixbuf|webkit2?|webkitgtk[^/]*|jsc|JavaScriptCore)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def includes(path):
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2)


def check_file(path, root, allowed_shell):
    problems = []
    for number, bracket, name in includes(path):
        where = f"{path.relative_to(root)}:{number}"
        if TOOLKIT.match(name):
            problems.append(f"{where}: includes the toolkit header {name}")
        elif bracket == '"' and name.startswith(UPPER_FOLDERS) and name not in allowed_shell:
            problems.append(f"{where}: includes {name} from a layer above")
    return problems


def main(argv):
    root = pathlib.Path(argv[1]).resolve()
    shell_core = [pathlib.Path(p).resolve() for p in argv[2:]]
    allowed_shell = {str(p.relative_to(root)) for p in shell_core if p.suffix == ".h"}
    files = [p for folder in CORE_FOLDERS if (root / folder).is_dir()
             for p in sorted((root / folder).rglob("*")) if p.suffix in (".h", ".cpp")]
    problems = []
    for path in files:
        problems += check_file(path, root, set())
    for path in shell_core:
        problems += check_file(path, root, allowed_shell)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering: {len(problems)} include(s) cross the core's boundary")
        return 1
    print(f"layering: {len(files) + len(shell_core)} core files include nothing above the core")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
