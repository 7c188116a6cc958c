#!/usr/bin/env python3
"""Keeps a manual page true to its program's --help.

    check-manpage.py PROGRAM PAGE

The commands, the options and the exit statuses that `PROGRAM --help` lists
must be exactly those the page describes (its Commands list, its OPTIONS
and EXIT STATUS sections); anything listed on one side only is reported and
the check fails. Run at test time against the built program, so a new
option fails the check until the page describes it.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def help_items(program):
    """Commands, options and exit statuses from the --help text."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60,
                          check=True).stdout
    items = {"command": set(), "option": set(), "exit status": set()}
    section = None
    for line in text.splitlines():
        heading = re.match(r"^(\S.*):\s*$", line)
        if heading:
            section = heading.group(1).lower()
            continue
        # An entry starts two spaces in; its name ends at the first run of
        # two spaces (the description) or at the end of the line.
        entry = re.match(r"^  (\S.*?)(?:\s{2,}|$)", line)
        if not entry:
            continue
        name = entry.group(1)
        if section == "commands":
            items["command"].add(name.split()[0])
        elif section == "options":
            items["option"].update(OPTION.findall(name))
        elif section == "exit status":
            items["exit status"].add(name.split()[0])
    return items


def roff_text(line):
    """A roff line as it reads: escapes for dashes, fonts and joins gone."""
    line = line.replace("\\-", "-").replace("\\c", "").replace("\\%", "")
    return re.sub(r"\\f(\[[^]]*\]|.)", "", line)


def page_items(page):
    """Commands, options and exit statuses: the tags of the page's lists."""
    items = {"command": set(), "option": set(), "exit status": set()}
    section = None
    tag_next = False
    with open(page, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith(".SH") or line.startswith(".SS"):
                section = line[3:].strip().strip('"').upper()
                continue
            if line.startswith(".TP"):
                tag_next = True
                continue
            if not tag_next or line.startswith('.\\"'):
                continue
            tag_next = False
            tag = roff_text(re.sub(r"^\.[A-Z]+\s*", "", line))
            if section == "COMMANDS":
                items["command"].add(tag.split()[0])
            elif section == "OPTIONS":
                items["option"].update(OPTION.findall(tag))
            elif section == "EXIT STATUS":
                items["exit status"].add(tag.split()[0])
    return items


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    program, page = sys.argv[1:]
    from_help = help_items(program)
    from_page = page_items(page)
    ok = True
    for kind in from_help:
        # A program without commands (the window) lists none, and its page
        # describes none.
        optional = kind == "command" and not from_page[kind]
        if not from_help[kind] and not optional:
            print(f"--help lists no {kind}: its format is not the one this check reads")
            ok = False
        for name in sorted(from_help[kind] - from_page[kind]):
            print(f"{page}: the {kind} {name} that --help lists is not described")
            ok = False
        for name in sorted(from_page[kind] - from_help[kind]):
            print(f"{page}: describes the {kind} {name} that --help does not list")
            ok = False
    if ok:
        print(f"{page}: " + "; ".join(
            f"{len(v)} {k}(s)" for k, v in from_help.items()) + ", as --help lists them")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
