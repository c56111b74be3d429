#!/usr/bin/env python3
"""Writes the test drawings of the DXF conversion with ezdxf, and manifest.txt beside them:
one line "FILE ENTITY LAYER COUNT" for each LINE and CIRCLE layer, as ezdxf reads the file
back (model space, paper space and block definitions), for the reader's cross-check. An arc
of a full turn counts as the circle it draws.

    make_drawings.py OUTPUT-FOLDER
"""
import os
import sys
from collections import Counter

import ezdxf

# The standard part: 120 long, 12.6202 wide (the default nominal width), the key line on the
# layer BEND at 1.673 (the default key dimension), three holes and one square figure.
LENGTH, WIDTH, KEY = 120.0, 12.6202, 1.673
OUTLINE = [((0, 0), (LENGTH, 0)), ((LENGTH, 0), (LENGTH, WIDTH)), ((LENGTH, WIDTH), (0, WIDTH)), ((0, WIDTH), (0, 0))]
HOLES = [((10, 3), 0.25), ((60, 9.5), 0.25), ((100, 6.31), 0.125)]
SQUARE = [((30, 5), (31, 5)), ((31, 5), (31, 6)), ((31, 6), (30, 6)), ((30, 6), (30, 5))]


def new():
    doc = ezdxf.new("R2000")
    for name in ("SHAPE", "BEND", "TOOL", "TOOLS", "NOTES"):
        doc.layers.add(name)
    return doc


def save(doc, out, name):
    doc.saveas(os.path.join(out, name))


def place(transform, shift):
    """A point mapper: the transform, then the shift, rounded as a CAD program writes them."""
    def mapped(p):
        x, y = transform(*p)
        return (round(x + shift[0], 4), round(y + shift[1], 4))
    return mapped


def panel(out, name, transform=lambda x, y: (x, y), shift=(50, 20), key=KEY, key_reversed=False,
          holes=HOLES, extras=True, arcs=()):
    """The standard part; `arcs` are holes drawn as arcs (centre, radius, start, end angle)."""
    doc = new()
    msp = doc.modelspace()
    m = place(transform, shift)
    for a, b in OUTLINE:
        msp.add_line(m(a), m(b), dxfattribs={"layer": "SHAPE"})
    a, b = (0, key), (LENGTH, key)
    if key_reversed:
        a, b = b, a
    msp.add_line(m(a), m(b), dxfattribs={"layer": "BEND"})
    for centre, radius in holes:
        msp.add_circle(m(centre), radius, dxfattribs={"layer": "TOOL"})
    for centre, radius, start, end in arcs:
        msp.add_arc(m(centre), radius, start, end, dxfattribs={"layer": "TOOL"})
    for a, b in SQUARE:
        msp.add_line(m(a), m(b), dxfattribs={"layer": "TOOL"})
    if extras:
        # What the conversion passes over: a text reading "0", an arc, a polyline, a circle on
        # the layer TOOLS, and a block reference (its definition's line counts, once).
        msp.add_text("0", dxfattribs={"layer": "NOTES", "insert": m((5, 5))})
        msp.add_arc(m((40, 6)), 1, 0, 90, dxfattribs={"layer": "NOTES"})
        msp.add_lwpolyline([m((1, 1)), m((2, 2)), m((3, 1))], dxfattribs={"layer": "NOTES"})
        msp.add_circle(m((70, 6)), 0.25, dxfattribs={"layer": "TOOLS"})
        block = doc.blocks.new(name="MARK")
        block.add_line((0, 0), (1, 1), dxfattribs={"layer": "NOTES"})
        msp.add_blockref("MARK", m((80, 4)))
    save(doc, out, name)


def outline(out, name, points, circles=()):
    """A drawing of one closed outline on SHAPE through the points, in order."""
    doc = new()
    msp = doc.modelspace()
    for a, b in zip(points, points[1:] + points[:1]):
        msp.add_line(a, b, dxfattribs={"layer": "SHAPE"})
    for centre, radius in circles:
        msp.add_circle(centre, radius, dxfattribs={"layer": "TOOL"})
    save(doc, out, name)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    panel(out, "panel.dxf")
    # The same part as CAD turns it: clockwise, half a turn, counter-clockwise.
    panel(out, "panel_cw.dxf", lambda x, y: (y, -x), (300, 400))
    panel(out, "panel_half.dxf", lambda x, y: (-x, -y), (-5, 7))
    panel(out, "panel_ccw.dxf", lambda x, y: (-y, x), (0, 0))
    # The key line drawn from right to left: the drawing is mirrored.
    panel(out, "panel_flipped.dxf", key_reversed=True, extras=False)
    panel(out, "key_near.dxf", key=KEY + 0.0004, extras=False)
    panel(out, "key_off.dxf", key=KEY + 0.0006, extras=False)
    panel(out, "bad_hole.dxf", holes=HOLES + [((90, 6), 0.375)], extras=False)
    panel(out, "plain.dxf", holes=[], extras=False)
    # The panel's hole at 60 drawn as an arc of a full turn (as some CAD programs draw a hole),
    # and a half-turn arc on TOOL beside it, which is no hole.
    panel(out, "arc_hole.dxf", holes=[HOLES[0], HOLES[2]], extras=False,
          arcs=[(HOLES[1][0], HOLES[1][1], 0, 360), ((80, 6), 0.25, 0, 180)])

    outline(out, "blank.dxf", [(0, 0), (40, 0), (40, 5), (0, 5)])
    # Too long for the part file's fields (9999.999 at most).
    outline(out, "huge.dxf", [(0, 0), (20000, 0), (20000, 5), (0, 5)])
    # 100 long, 10 wide: end notches at both ends (a straight end piece between two chamfers),
    # a V notch in the bottom edge (apex 2 high at x 21), a U notch in the top edge (floor 8
    # high from x 58 to 60).
    outline(out, "notches.dxf", [
        (1, 0), (20, 0), (21, 2), (22, 0), (99, 0), (100, 3), (100, 7), (99, 10), (60, 10), (60, 8),
        (58, 8), (58, 10), (1, 10), (0, 7), (0, 3)])
    # 50 long, 10 wide: a rectangular cut 2 long and 2 deep at the top of the left end.
    outline(out, "corner.dxf", [(0, 0), (0, 8), (2, 8), (2, 10), (50, 10), (50, 0)])
    # The left end stepped in at both its ends (the Brenol rule's corners).
    outline(out, "brenol_corner.dxf", [(2, 0), (50, 0), (50, 10), (2, 10), (2, 8), (0, 8), (0, 2), (2, 2)])

    with open(os.path.join(out, "manifest.txt"), "w") as manifest:
        for name in sorted(f for f in os.listdir(out) if f.endswith(".dxf")):
            doc = ezdxf.readfile(os.path.join(out, name))
            counts = Counter()
            for layout in doc.blocks:
                for e in layout:
                    kind = e.dxftype()
                    if kind == "ARC" and abs(e.dxf.end_angle - e.dxf.start_angle) % 360 == 0 \
                            and e.dxf.end_angle != e.dxf.start_angle:
                        kind = "CIRCLE"
                    if kind in ("LINE", "CIRCLE"):
                        counts[(kind, e.dxf.layer.upper())] += 1
            for (kind, layer), n in sorted(counts.items()):
                manifest.write(f"{name} {kind} {layer} {n}\n")


if __name__ == "__main__":
    main()
