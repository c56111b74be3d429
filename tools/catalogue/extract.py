#!/usr/bin/env python3
"""Extracts the shared-table catalogue (a markdown design note) into the plain list that the
dictionary test reads: one table a "TABLE" line, then one line per named field:

    FIELD|table|field|type|width|decimals
    TAG|table|tag

The type is the stated letter ("C"), an implied one in parentheses ("(N)"), or empty; a width
may be ">=6" for a lower bound. Variant-only and old-layout fields are left out (the build is
the standard variant in the current layout).

    tools/catalogue/extract.py CATALOGUE.md > tests/settings/catalogue.txt
"""
import re
import sys

NAME = re.compile(r"`([A-Za-z_][A-Za-z0-9_]*)`")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def type_letters(cell):
    """Letters of a type cell, one per name where the cell pairs them: '(L) / (C)'."""
    cell = cell.strip()
    if cell.startswith("as ") or cell.startswith("="):
        return [cell]
    parts = re.split(r"\s*[/,]\s*", cell) if cell else [""]
    out = []
    for p in parts:
        m = re.fullmatch(r"(\(?)([CNFDTLMIYB])(\)?)(\s+.*)?", p)
        out.append(m.group(1) + m.group(2) + m.group(3) if m else "")
    return out


def expand(names_cell, known):
    """Field names of a cell: `a`, `b`; `x1` ... `x5`; `a` ... `b` over an earlier table's order."""
    names = NAME.findall(names_cell)
    out = []
    i = 0
    while i < len(names):
        if i + 1 < len(names) and re.search(r"`%s`\s*…\s*`%s`" % (names[i], names[i + 1]), names_cell):
            a, b = names[i], names[i + 1]
            ma, mb = re.fullmatch(r"(.*?)(\d+)", a), re.fullmatch(r"(.*?)(\d+)", b)
            if ma and mb and ma.group(1) == mb.group(1):
                out += ["%s%d" % (ma.group(1), n) for n in range(int(ma.group(2)), int(mb.group(2)) + 1)]
            else:
                for fields in known.values():
                    if a in fields and b in fields:
                        out += fields[fields.index(a):fields.index(b) + 1]
                        break
            i += 2
        else:
            out.append(names[i])
            i += 1
    return out


def add_row(entry, known, table, name_cell, col):
    copy = re.match(r"\((the|all)[^`]*`(\w+)` fields", name_cell)
    if copy:
        if copy.group(1) == "the":  # "all ... except" copies are the code-built queue's
            for f in known[copy.group(2)]:
                entry.append((f, "as `%s`" % copy.group(2), "", ""))
                known[table].append(f)
        return
    names = expand(name_cell, known)
    types = type_letters(col.get("Type", ""))
    width = col.get("Width", "").replace("≥ ", ">=")
    if width.startswith("="):
        width = ""
    for n, name in enumerate(names):
        t = types[n] if len(types) == len(names) else types[0]
        entry.append((name, t, width, col.get("Dec", "")))
        known[table].append(name)


def tag_names(text):
    """Named tags of a "Tags:" text: the first name of each item, items split by , and ;."""
    text = re.sub(r"\([^()]*\)", "", text).split(". ")[0]
    out = []
    for item in re.split(r"[,;]", text):
        item = item.strip()
        m = re.match(r"`([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)?)`", item)
        if m:
            out.append(m.group(1))
    return out


def bullet_tags(line):
    """Named tags of a bullet under "Tags:": the names before its first colon or parenthesis."""
    if not line.startswith("- `"):
        return []
    head = re.split(r"[:(]", line[2:])[0]
    return re.findall(r"`([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)?)`", head)


def assign(tags, section, fields, out):
    """A dotted name belongs to its table; in a section of several tables an undotted tag goes
    to those that have a field of its name, or to all when none has."""
    for tag in tags:
        if "." in tag:
            table, tag = tag.split(".")
            out.setdefault(table.lower(), []).append(tag)
            continue
        owners = [t for t in section if tag.lower() in (f.lower() for f in fields[t])] if len(section) > 1 else []
        for t in owners or section:
            out.setdefault(t.lower(), []).append(tag)


def main(path):
    text = open(path, encoding="utf-8").read()
    body = text[text.index("\n## 3."):text.index("\n## 4.")]
    known = {}     # table -> field names in order, for ranges and "as" copies
    tables = []    # (table, [(field, type, width, dec)])
    current = []
    header = None
    tags = {}
    in_tags = False
    for line in body.splitlines():
        if "Tags:" in line:
            in_tags = line.rstrip().endswith("Tags:")
            assign(tag_names(line.split("Tags:", 1)[1]), current, known, tags)
            continue
        if in_tags:
            if line.startswith("- "):
                assign(bullet_tags(line), current, known, tags)
                continue
            in_tags = False
        if line.startswith("### `"):
            heading = line.split(" and the ")[0]  # "`cust_old` and the customer dictionary"
            current = [n for n in NAME.findall(heading)]
            for t in current:
                tables.append((t, []))
                known[t] = []
            header = None
            continue
        if not line.startswith("|") or not current:
            continue
        row = cells(line)
        if row[0] in ("Field", "Table"):
            header = row
            continue
        if header is None or set(row[0]) <= set("-"):
            continue
        col = {h: v for h, v in zip(header, row)}
        # A section of several tables without a Table column gives its fields to each of them.
        targets = [NAME.findall(col["Table"])[0]] if "Table" in col else current
        name_cell = col["Field"]
        if re.match(r"(HVAC|old:)", name_cell):
            continue
        for table in targets:
            add_row(dict(tables)[table], known, table, name_cell, col)
    print("# Generated by tools/catalogue/extract.py from the shared table catalogue; do not edit.")
    for table, fields in tables:
        print("TABLE|%s" % table.lower())
        for name, t, width, dec in fields:
            if t.startswith("as "):
                src = NAME.findall(t)[0]
                t = next((ft for f, ft, _, _ in dict(tables)[src] if f.lower() == name.lower()), "")
            print("FIELD|%s|%s|%s|%s|%s" % (table.lower(), name.lower(), t, width, dec))
        for tag in tags.get(table.lower(), []):
            print("TAG|%s|%s" % (table.lower(), tag.lower()))


if __name__ == "__main__":
    main(sys.argv[1])
