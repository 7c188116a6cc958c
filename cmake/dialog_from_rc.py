#!/usr/bin/env python3
"""Reads one DIALOGEX template of a resource script and writes it as C++ data.

The resource script is the one source of the windows' layouts (the main
window and the device chooser): the Windows program gets it compiled by the
resource compiler, the Qt window and the tests get it from this reading. The output is a list of macro calls:

    TARNIX_DIALOG(id, x, y, width, height, caption, font, points, style, exstyle)
    TARNIX_CONTROL(id, kind, text, visible, tabStop, x, y, width, height, windowClass, style)

with `style` the full window style the dialog manager gets (WS_CHILD
included), so a Windows test can hold the compiled template against it.

Usage: dialog_from_rc.py SCRIPT DIALOG_NAME OUTPUT
"""
import re
import sys

FLAGS = {
    "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_MINIMIZE": 0x20000000,
    "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000, "WS_CAPTION": 0x00C00000,
    "WS_BORDER": 0x00800000, "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000,
    "WS_SYSMENU": 0x00080000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "WS_MINIMIZEBOX": 0x00020000, "WS_MAXIMIZEBOX": 0x00010000,
    "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80, "DS_FIXEDSYS": 0x08,
    "WS_EX_APPWINDOW": 0x00040000,
    "BS_PUSHBUTTON": 0, "BS_DEFPUSHBUTTON": 1, "BS_AUTOCHECKBOX": 3,
    "CBS_SIMPLE": 1, "CBS_DROPDOWN": 2, "CBS_DROPDOWNLIST": 3, "CBS_SORT": 0x100,
    "ES_LEFT": 0, "ES_AUTOHSCROLL": 0x80, "SS_LEFT": 0,
    "LVS_REPORT": 0x0001, "LVS_SINGLESEL": 0x0004, "LVS_SHOWSELALWAYS": 0x0008,
    "LVS_NOSORTHEADER": 0x8000,
}
# Statement -> (kind, window class, default style), as the resource compiler
# takes them; WS_CHILD | WS_VISIBLE is added to every control.
STATEMENTS = {
    "PUSHBUTTON": ("kPushButton", "#128", FLAGS["WS_TABSTOP"]),
    "DEFPUSHBUTTON": ("kDefPushButton", "#128", FLAGS["BS_DEFPUSHBUTTON"] | FLAGS["WS_TABSTOP"]),
    "LTEXT": ("kStatic", "#130", FLAGS["WS_GROUP"]),
    "EDITTEXT": ("kEdit", "#129", FLAGS["WS_BORDER"] | FLAGS["WS_TABSTOP"]),
    "COMBOBOX": ("kDropDownList", "#133", FLAGS["CBS_SIMPLE"] | FLAGS["WS_TABSTOP"]),
}
# CONTROL statements by class name (and, for buttons, their type bits).
CONTROL_KINDS = {"msctls_progress32": "kProgressBar", "SysListView32": "kListView"}
BUTTON_KINDS = {0: "kPushButton", 1: "kDefPushButton", 3: "kAutoCheckBox"}


def fail(message):
    sys.exit(f"dialog_from_rc.py: {message}")


def tokens(text):
    """Splits a statement's arguments at commas outside quotes."""
    parts, current, quoted = [], "", False
    for c in text:
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    parts.append(current.strip())
    return parts


def style_of(expression, base):
    """Applies `A | NOT B | C` to a base style."""
    style = base
    for term in [t.strip() for t in expression.split("|") if t.strip()]:
        negate = term.startswith("NOT ")
        name = term[4:].strip() if negate else term
        if name not in FLAGS:
            fail(f"unknown style {name}")
        style = style & ~FLAGS[name] if negate else style | FLAGS[name]
    return style


def text_of(token):
    if not (token.startswith('"') and token.endswith('"')):
        fail(f"expected a quoted text, not {token}")
    return token[1:-1]


def cpp_text(text):
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    script, name, output = sys.argv[1:4]
    with open(script, encoding="utf-8") as f:
        lines = [line.split("//")[0].rstrip() for line in f]
    start = next((i for i, line in enumerate(lines)
                  if re.match(rf"^{re.escape(name)}\s+DIALOGEX\b", line)), None)
    if start is None:
        fail(f"no DIALOGEX {name} in {script}")
    head = tokens(lines[start].split("DIALOGEX", 1)[1])
    x, y, width, height = (int(v) for v in head)
    caption = font = points = None
    style = exstyle = 0
    controls = []
    i = start + 1
    while lines[i].strip() != "BEGIN":
        key, _, rest = lines[i].strip().partition(" ")
        rest = rest.strip()
        if key == "STYLE":
            style = style_of(rest, 0)
        elif key == "EXSTYLE":
            exstyle = style_of(rest, 0)
        elif key == "CAPTION":
            caption = text_of(rest)
        elif key == "FONT":
            parts = tokens(rest)
            points, font = int(parts[0]), text_of(parts[1])
        i += 1
    i += 1
    while lines[i].strip() != "END":
        line = lines[i].strip()
        i += 1
        if not line:
            continue
        statement, _, rest = line.partition(" ")
        args = tokens(rest.strip())
        if statement == "CONTROL":
            # CONTROL text, id, class, style, x, y, cx, cy
            text, ident, cls = text_of(args[0]), args[1], text_of(args[2])
            rect = [int(v) for v in args[4:8]]
            full = style_of(args[3], FLAGS["WS_CHILD"] | FLAGS["WS_VISIBLE"])
            if cls in CONTROL_KINDS:
                kind = CONTROL_KINDS[cls]
            elif cls.lower() == "button" and (full & 0xF) in BUTTON_KINDS:
                kind = BUTTON_KINDS[full & 0xF]
            else:
                fail(f"unsupported control class {cls}")
        elif statement in STATEMENTS:
            kind, cls, base = STATEMENTS[statement]
            if statement in ("EDITTEXT", "COMBOBOX"):  # no text
                text, ident, rect, extra = "", args[0], args[1:5], args[5:]
            else:
                text, ident, rect, extra = text_of(args[0]), args[1], args[2:6], args[6:]
            rect = [int(v) for v in rect]
            full = style_of(" | ".join(extra), FLAGS["WS_CHILD"] | FLAGS["WS_VISIBLE"] | base)
            if statement == "COMBOBOX":
                if full & 3 != FLAGS["CBS_DROPDOWNLIST"]:
                    fail("only drop-down list combo boxes are supported")
        else:
            fail(f"unsupported statement {statement}")
        visible = "true" if full & FLAGS["WS_VISIBLE"] else "false"
        tab = "true" if full & FLAGS["WS_TABSTOP"] else "false"
        controls.append(f"TARNIX_CONTROL({ident}, {kind}, {cpp_text(text)}, {visible}, {tab}, "
                        f"{rect[0]}, {rect[1]}, {rect[2]}, {rect[3]}, {cpp_text(cls)}, "
                        f"0x{full:08X}u)")
    if caption is None or font is None:
        fail("the dialog has no CAPTION or FONT")
    out = [f"// Made by the build from {script.split('/')[-1]}; do not edit.",
           f"TARNIX_DIALOG({name}, {x}, {y}, {width}, {height}, {cpp_text(caption)}, "
           f"\"{font}\", {points}, 0x{style:08X}u, 0x{exstyle:08X}u)"]
    out += controls
    text = "\n".join(out) + "\n"
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
