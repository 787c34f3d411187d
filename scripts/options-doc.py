#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Keeps the manual page's OPTIONS and the README's option table in step with the program's own
--help, which the option table in src/options writes: every option has an entry in both, and
every entry's "(default: ...)" clause says what --help says, up to its first ";" or ")".

  scripts/options-doc.py build/Debug/bin/kestruneftpd           # check; lists each disagreement
  scripts/options-doc.py --write build/Debug/bin/kestruneftpd   # make them agree

--write adds an entry made from the help text for an option the page or the table lacks, and
rewrites a default clause that differs; any further words in an entry stay the writer's own."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "dist", "kestruneftp.1")
README = os.path.join(HERE, "..", "README.md")
# The command line's own options, which only the manual page lists.
PAGE_ONLY = {"help", "help-all", "version"}
CLAUSE = re.compile(r"\(default:? ([^;)]*)")


class Option:
    def __init__(self, name, value, text):
        self.name, self.value, self.text = name, value, text
        found = re.search(r"\(default: (.*)\)\.$", text)
        self.default = found.group(1) if found else None


def help_options(program):
    helped = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30,
                            check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    options, column = [], None
    for line in helped.split("\n\nOptions:\n", 1)[1].splitlines():
        head = re.match(r"  (?:-\w, )?--([\w-]+)(?: <([^>]+)>)?(?:\s+|$)", line)
        if head:
            column = head.end()
            options.append([head.group(1), head.group(2), line[column:].strip()])
        elif options and line.strip() and line[:column].isspace():
            options[-1][2] = (options[-1][2] + " " + line.strip()).strip()
    return [Option(*o) for o in options]


def plain_troff(lines):
    """The words of troff lines as a reader sees them, macros and escapes gone."""
    words = []
    for line in lines:
        if line.startswith("."):
            macro, _, rest = line.partition(" ")
            parts = re.findall(r'"([^"]*)"|(\S+)', rest)
            joined = "".join(a or b for a, b in parts)
            words.append(joined if macro in (".BR", ".BI", ".IR", ".RB", ".RI", ".IB") else
                         " ".join(a or b for a, b in parts))
        else:
            words.append(line)
    text = " ".join(words)
    return re.sub(r"\s+", " ", text.replace("\\-", "-").replace("\\ ", " ").replace("\\(rs", "\\"))


def troff_text(text):
    text = text.replace("\\", "\\(rs").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def markdown_text(text):
    return text.replace("|", "\\|")


def clause_of(text):
    found = CLAUSE.search(text)
    return found.group(1).strip() if found else None


class Page:
    """The manual page's OPTIONS section as entries, each a .TP and the lines up to the next."""

    def __init__(self, text):
        self.lines = text.split("\n")
        start = self.lines.index(".SH OPTIONS") + 1
        end = next(i for i in range(start, len(self.lines)) if self.lines[i].startswith(".SH "))
        self.entries = {}
        i = start
        while i < end:
            if self.lines[i] == ".TP":
                j = i + 1
                while j < end and self.lines[j] not in (".TP", ".PP"):
                    j += 1
                name = re.search(r"\\-\\-([\w\\-]+)", self.lines[i + 1])
                if name:
                    self.entries[name.group(1).replace("\\-", "-")] = (i, j)
                i = j
            else:
                i += 1
        self.end = end

    def text(self, name):
        i, j = self.entries[name]
        return plain_troff(self.lines[i + 2:j])

    def add(self, option, after):
        value = f' " {troff_text(option.value)}"' if option.value else ""
        macro = ".BI" if option.value else ".B"
        entry = [".TP", f"{macro} \\-\\-{troff_text(option.name)}{value}", troff_text(option.text)]
        at = self.entries[after][1] if after in self.entries else self.end
        self.lines[at:at] = entry
        self.__init__("\n".join(self.lines))

    def set_default(self, name, default):
        i, j = self.entries[name]
        for k in range(i + 2, j):
            if CLAUSE.search(self.lines[k]):
                self.lines[k] = CLAUSE.sub(lambda m: "(default: " + troff_text(default),
                                           self.lines[k], count=1)
                return True
        return False


class Table:
    """The README's option table, one row an option, found by the options its first cell names."""

    def __init__(self, text):
        self.lines = text.split("\n")
        start = self.lines.index("| option | meaning |") + 2
        end = start
        while end < len(self.lines) and self.lines[end].startswith("|"):
            end += 1
        self.rows = {}
        for i in range(start, end):
            for name in re.findall(r"--([\w-]+)", self.lines[i].split(" | ")[0]):
                self.rows[name] = i
        self.end = end

    def text(self, name):
        return self.lines[self.rows[name]].split(" | ", 1)[1].replace("`", "")

    def add(self, option, after):
        value = f" {option.value.upper()}" if option.value else ""
        row = f"| `--{option.name}{value}` | {markdown_text(option.text)} |"
        at = self.rows[after] + 1 if after in self.rows else self.end
        self.lines.insert(at, row)
        self.__init__("\n".join(self.lines))

    def set_default(self, name, default):
        line = self.lines[self.rows[name]]
        if not CLAUSE.search(line):
            return False
        self.lines[self.rows[name]] = CLAUSE.sub(lambda m: "(default: " + markdown_text(default),
                                                 line, count=1)
        return True


def disagreements(options, document, label, skip=()):
    """Each way the document differs from --help; with a writer, also mended where it can be."""
    found, before = [], None
    for option in options:
        if option.name in skip:
            continue
        if option.name not in document.entries_or_rows():
            found.append(f"{label}: no entry for --{option.name}")
            document.add(option, before)
        elif option.default is not None:
            said = clause_of(document.text(option.name))
            if said != option.default:
                found.append(f"{label}: --{option.name}'s default is \"{said}\", --help says "
                             f"\"{option.default}\"")
                if not document.set_default(option.name, option.default):
                    found[-1] += " (no (default: ...) clause to rewrite: write one)"
        before = option.name
    known = {o.name for o in options}
    found += [f"{label}: --{name} is not an option" for name in document.entries_or_rows()
              if name not in known]
    return found


Page.entries_or_rows = lambda self: self.entries
Table.entries_or_rows = lambda self: self.rows


def main(arguments):
    write = "--write" in arguments
    programs = [a for a in arguments if a != "--write"]
    if len(programs) != 1:
        sys.exit(__doc__)
    options = help_options(programs[0])
    problems = []
    for path, kind, label, skip in ((PAGE, Page, "dist/kestruneftp.1", ()),
                                    (README, Table, "README.md", PAGE_ONLY)):
        with open(path) as f:
            original = f.read()
        document = kind(original)
        problems += disagreements(options, document, label, skip)
        changed = "\n".join(document.lines)
        if write and changed != original:
            with open(path, "w") as f:
                f.write(changed)
    for problem in problems:
        print(("mended: " if write else "") + problem)
    if problems and not write:
        print(f"To mend what can be: {sys.argv[0]} --write {programs[0]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
