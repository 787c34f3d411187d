#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Adds the licence line to every tracked text file that lacks it (run from the repository root).
import subprocess, sys, pathlib
LINE = "SPDX-License-Identifier: Apache-2.0"
skip_ext = {".png", ".svg", ".ico", ".bin", ".der", ".pem", ".jpg"}
skip_names = {"LICENSE", "dist/debian/conffiles", "dist/debian/changelog", "dist/debian/copyright"}
slash = {".cpp", ".h", ".c", ".in", ".js"}
hashc = {".py", ".sh", ".txt", ".supp", ".dict", ".gitignore", ".desktop", ".clang-format", ".cmake", ".conf", ".yml", ".yaml", ""}
files = subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split()
changed = []
for f in files:
    p = pathlib.Path(f)
    if f in skip_names or p.suffix in skip_ext or "/corpus/" in f or f.endswith(".json"):
        continue
    try:
        text = p.read_text()
    except UnicodeDecodeError:
        continue
    if "SPDX-License-Identifier" in "\n".join(text.splitlines()[:4]):
        continue
    name = p.name
    suffix = p.suffix if not name.startswith(".") or "." in name[1:] else name
    lines = text.splitlines(keepends=True)
    if suffix in slash:
        lines.insert(0, f"// {LINE}\n")
    elif suffix == ".css":
        lines.insert(0, f"/* {LINE} */\n")
    elif suffix in {".md"}:
        lines.insert(0, f"<!-- {LINE} -->\n")
    elif suffix in {".qrc", ".html", ".xml"}:
        at = 1 if lines and lines[0].startswith("<!DOCTYPE") or lines and lines[0].startswith("<?xml") else 0
        lines.insert(at, f"<!-- {LINE} -->\n")
    elif suffix in hashc or text.startswith("#!"):
        at = 1 if text.startswith("#!") else 0
        lines.insert(at, f"# {LINE}\n")
    else:
        print("left:", f, file=sys.stderr)
        continue
    p.write_text("".join(lines))
    changed.append(f)
print(len(changed), "files given the licence line")
