#!/usr/bin/env python3
"""Draws the editor's pictures and writes them as PNG files into the resources folder.

Every picture is pixel art in this file: rows of characters, one character a pixel, read through
a palette. Change a picture here, run the script, and commit the PNG files it rewrites.

  make-pictures.py [RESOURCES]          write the pictures (default: the folder above this one)
  make-pictures.py --check [RESOURCES]  compare the pictures in RESOURCES with what would be written
  make-pictures.py --sheet FILE [--photo PNG]
                                        write a contact sheet for reviewers (not shipped)

Exit status: 0 success, 1 the check found a difference or a file could not be read or written,
2 bad usage.

What is written:
  Object.png, ObjectSelected.png, Background.png, BackgroundSelected.png
      16 x 16 marker pictures, opaque RGB on the transparent colour $800080. The clicked
      document pixel lies under pixel (8, 8), so every shape is symmetric about that pixel.
  ObjectCursor.png, BackgroundCursor.png, HandGrabCursor.png and their .hotspot files
      32 x 32 RGBA cursors; the .hotspot file holds "X Y" of the pixel where the pointer acts.
  EditorImages.png
      the editor's twelve 16 x 16 button and menu icons side by side (192 x 16, RGBA).

The PNG writer is deterministic (no time stamps, one fixed compression level), so an unchanged
picture rewrites the same bytes. The check compares what the files hold (size and every pixel
with its transparency) rather than the compressed bytes, so another zlib build or a re-save by
another tool cannot fail it, and it names any visible marker pixel of the transparent colour.
"""

import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# PNG files

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_bytes(width, height, pixels, alpha):
    """A PNG of 8-bit RGBA (alpha) or RGB pixels; pixels is a list of rows of (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None: simple, and the art compresses well without filters
        for p in row:
            raw.extend(p if alpha else p[:3])

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (PNG_SIGNATURE + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def read_png(data):
    """Decodes a non-interlaced PNG of 8-bit grey, RGB, grey+alpha or RGBA pixels, or of palette
    or grey pixels of 1 to 8 bits (so a picture re-saved by another tool still reads).

    Returns (width, height, rows of (r, g, b, a)); raises ValueError for anything else."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG file")
    pos, header, idat, palette, trns = 8, None, bytearray(), [], b""
    while pos + 8 <= len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError("truncated chunk")
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"PLTE":
            palette = [tuple(body[k:k + 3]) for k in range(0, length - 2, 3)]
        elif tag == b"tRNS":
            trns = body
        elif tag == b"IDAT":
            idat += body
        elif tag == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if (channels is None or interlace != 0 or depth not in (1, 2, 4, 8)
            or (depth != 8 and colour not in (0, 3))):
        raise ValueError("colour type %d at %d bits%s is not read here"
                         % (colour, depth, ", interlaced" if interlace else ""))
    raw = zlib.decompress(bytes(idat))
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)  # the byte distance the filters look back
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of the wrong size")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise ValueError("unknown filter type %d" % kind)
        if depth == 8:
            samples = line
        else:
            per_byte, top = 8 // depth, (1 << depth) - 1
            samples = [(line[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & top
                       for x in range(width)]
        row = []
        for x in range(width):
            s = samples[x * channels:(x + 1) * channels]
            if colour == 3:
                if s[0] >= len(palette):
                    raise ValueError("palette index out of range")
                row.append(palette[s[0]] + (trns[s[0]] if s[0] < len(trns) else 255,))
            elif colour == 0:
                v = s[0] * 255 // ((1 << depth) - 1)
                opaque = len(trns) < 2 or s[0] != struct.unpack(">H", trns[:2])[0]
                row.append((v, v, v, 255 if opaque else 0))
            elif colour == 4:
                row.append((s[0], s[0], s[0], s[1]))
            elif colour == 2:
                opaque = len(trns) < 6 or tuple(s) != struct.unpack(">HHH", trns[:6])
                row.append((s[0], s[1], s[2], 255 if opaque else 0))
            else:
                row.append(tuple(s))
        rows.append(row)
        previous = line
    return width, height, rows


# ---------------------------------------------------------------------------------------------
# Palettes. A character stands for one colour; '.' is always transparent.

def rgb(value, alpha=255):
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, alpha)


# The image list and the display treat this colour as transparent in the marker pictures, so it
# must appear nowhere else in them.
TRANSPARENT_COLOUR = (0x80, 0x00, 0x80)
CLEAR = (0, 0, 0, 0)

# Markers sit on any photo: a black line inside a white one keeps the edge visible on light and
# dark pictures alike. Object is green with a plus, background red with a minus; a selected
# marker grows a broad yellow ring inside a black line.
MARKER_PALETTE = {
    ".": TRANSPARENT_COLOUR + (255,),
    "K": rgb(0x101010),   # dark outline
    "o": rgb(0xFFFFFF),   # light outline
    "W": rgb(0xFFFFFF),   # the plus and the minus
    "G": rgb(0x2DB83D),   # object
    "R": rgb(0xE0362C),   # background
    "Y": rgb(0xFFD400),   # selection ring
}

# Cursors: the same colours, with real transparency around them.
CURSOR_PALETTE = dict(MARKER_PALETTE)
CURSOR_PALETTE.update({
    ".": CLEAR,
    "g": rgb(0x9A9A9A),   # creases of the hand
})

# Icons are drawn on a light grey button face, also greyed out: one soft dark outline, muted
# fills, and light/dark contrast in every icon so that the greyed version still reads.
ICON_PALETTE = {
    ".": CLEAR,
    "o": CLEAR,           # the markers' light outline is not needed on a button
    "K": rgb(0x30353C),   # outline
    "W": rgb(0xFFFFFF),
    "G": MARKER_PALETTE["G"],
    "R": MARKER_PALETTE["R"],
    "Y": MARKER_PALETTE["Y"],
    "l": rgb(0xDDE1E6),   # light grey
    "g": rgb(0x8E959E),   # mid grey
    "b": rgb(0xA8D0F0),   # sky, lens glass
    "B": rgb(0x3F78C0),   # blue
    "n": rgb(0x6DAA5C),   # grass
    "O": rgb(0xF08A24),   # the object in the view icons
    "c": rgb(0xB9BEC5),   # checkerboard
    "t": rgb(0xEDC66E),   # folder
    "T": rgb(0xC9983E),   # folder, back
    "p": rgb(0xE88FA2),   # eraser
    "x": rgb(0xC0302A),   # delete cross
}

# ---------------------------------------------------------------------------------------------
# Marker pictures, 16 x 16. Symmetric about pixel (8, 8): the ninth column and row.

OBJECT = """
................
................
......ooooo.....
....ooKKKKKoo...
...oKKGGGGGKKo..
...oKGGGWGGGKo..
..oKGGGGWGGGGKo.
..oKGGGGWGGGGKo.
..oKGWWWWWWWGKo.
..oKGGGGWGGGGKo.
..oKGGGGWGGGGKo.
...oKGGGWGGGKo..
...oKKGGGGGKKo..
....ooKKKKKoo...
......ooooo.....
................
"""

OBJECT_SELECTED = """
................
......KKKKK.....
....KKYYYYYKK...
...KYYYYYYYYYK..
..KYYYGGGGGYYYK.
..KYYGGGWGGGYYK.
.KYYGGGGWGGGGYYK
.KYYGGGGWGGGGYYK
.KYYGWWWWWWWGYYK
.KYYGGGGWGGGGYYK
.KYYGGGGWGGGGYYK
..KYYGGGWGGGYYK.
..KYYYGGGGGYYYK.
...KYYYYYYYYYK..
....KKYYYYYKK...
......KKKKK.....
"""

BACKGROUND = """
................
................
..ooooooooooooo.
..oKKKKKKKKKKKo.
..oKRRRRRRRRRKo.
..oKRRRRRRRRRKo.
..oKRRRRRRRRRKo.
..oKRRRRRRRRRKo.
..oKRWWWWWWWRKo.
..oKRRRRRRRRRKo.
..oKRRRRRRRRRKo.
..oKRRRRRRRRRKo.
..oKRRRRRRRRRKo.
..oKKKKKKKKKKKo.
..ooooooooooooo.
................
"""

BACKGROUND_SELECTED = """
................
.KKKKKKKKKKKKKKK
.KYYYYYYYYYYYYYK
.KYYYYYYYYYYYYYK
.KYYRRRRRRRRRYYK
.KYYRRRRRRRRRYYK
.KYYRRRRRRRRRYYK
.KYYRRRRRRRRRYYK
.KYYRWWWWWWWRYYK
.KYYRRRRRRRRRYYK
.KYYRRRRRRRRRYYK
.KYYRRRRRRRRRYYK
.KYYRRRRRRRRRYYK
.KYYYYYYYYYYYYYK
.KYYYYYYYYYYYYYK
.KKKKKKKKKKKKKKK
"""

# ---------------------------------------------------------------------------------------------
# Cursors, 32 x 32, each with the pixel where it acts. The marker cursors are cross hairs that
# leave the acting pixel itself free, with a badge of the marker's shape below and to the right.

OBJECT_CURSOR = """
..........K.....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
..........K.....................
.KKKKKKK.....KKKKKKK............
KWWWWWWWK...KWWWWWWWK...........
.KKKKKKK.....KKKKKKK............
..........K.....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK.........ooooo......
..........K........ooKKKKKoo....
...................oKGGGGGKo....
..................oKGGGWGGGKo...
..................oKGGGWGGGKo...
..................oKGWWWWWGKo...
..................oKGGGWGGGKo...
..................oKGGGWGGGKo...
...................oKGGGGGKo....
...................ooKKKKKoo....
.....................ooooo......
................................
................................
"""

BACKGROUND_CURSOR = """
..........K.....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
..........K.....................
.KKKKKKK.....KKKKKKK............
KWWWWWWWK...KWWWWWWWK...........
.KKKKKKK.....KKKKKKK............
..........K.....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK....................
.........KWK......ooooooooooo...
..........K.......oKKKKKKKKKo...
..................oKRRRRRRRKo...
..................oKRRRRRRRKo...
..................oKRRRRRRRKo...
..................oKRWWWWWRKo...
..................oKRRRRRRRKo...
..................oKRRRRRRRKo...
..................oKRRRRRRRKo...
..................oKKKKKKKKKo...
..................ooooooooooo...
................................
................................
"""

# A closed hand seen from above: four curled fingers, the thumb folded over at the left.
HAND_GRAB_CURSOR = """
................................
................................
................................
................................
................................
................................
................................
................................
................................
............KKK.KKK.KKK.........
...........KWWWKWWWKWWWKKK......
...........KWWWKWWWKWWWKWWK.....
...........KWWWKWWWKWWWKWWK.....
.........KKKWWWKWWWKWWWKWWK.....
........KWWKgggKgggKgggKggK.....
.......KWWWWKWWWWWWWWWWWWWK.....
.......KWWWWWKWWWWWWWWWWWWK.....
........KWWWWWKWWWWWWWWWWWK.....
.........KWWWWWWWWWWWWWWWWK.....
..........KWWWWWWWWWWWWWWK......
...........KWWWWWWWWWWWWWK......
............KWWWWWWWWWWWK.......
............KWWWWWWWWWWWK.......
............KWWWWWWWWWWWK.......
............KKKKKKKKKKKKK.......
................................
................................
................................
................................
................................
................................
................................
"""

# ---------------------------------------------------------------------------------------------
# The editor's icons, 16 x 16 each, in image-list order.

DELETE_MARKER = """
................
....KKKKK.......
..KKGGGGGKK.....
..KGGGGGGGK.....
.KGGGGWGGGGK....
.KGGGGWGGGGK....
.KGGWWWWWGGK....
.KGGGGWGGGGK....
.KGGGGWGG..K....
..KGGGGG.xx...xx
..KKGGGG.xxx.xxx
....KKKKK.xxxxx.
...........xxx..
..........xxxxx.
.........xxx.xxx
.........xx...xx
"""

SHOW_MARKERS = """
................
.........KKKKKKK
...KKK...KRRRRRK
..KGGGK..KRRRRRK
.KGGWGGK.KRWWWRK
.KGWWWGK.KRRRRRK
.KGGWGGK.KRRRRRK
..KGGGK..KKKKKKK
...KKK..........
.......KKK......
......KGGGK.....
.....KGGWGGK....
.....KGWWWGK....
.....KGGWGGK....
......KGGGK.....
.......KKK......
"""

HIDE_SELECTION = """
................
................
.KKKKKKKKKKKKKK.
.KbbbbbbbbbbbbK.
.KbbbbbKKKbbbbK.
.KbbbbKOOOKbbbK.
.KbbbKOOOOOKbbK.
.KbbbKOOOOOKbbK.
.KbbbKOOOOOKbbK.
.KbbbbKOOOKbbbK.
.KnnnnnKKKnnnnK.
.KnnnnnnnnnnnnK.
.KnnnnnnnnnnnnK.
.KKKKKKKKKKKKKK.
................
................
"""

SHOW_SELECTION_EDGE = """
................
................
.KKKKKKKKKKKKKK.
.KbbbbbbbbbbbbK.
.KbbbbbKKWbbbbK.
.KbbbbWOOOWbbbK.
.KbbbKOOOOOKbbK.
.KbbbKOOOOOKbbK.
.KbbbKOOOOOWbbK.
.KbbbbWOOOWbbbK.
.KnnnnnWKKnnnnK.
.KnnnnnnnnnnnnK.
.KnnnnnnnnnnnnK.
.KKKKKKKKKKKKKK.
................
................
"""

SHOW_MASKED_IMAGE = """
................
................
.KKKKKKKKKKKKKK.
.KccWWccWWccWWK.
.KccWWKKKcWWccK.
.KWWccKOOOKccWK.
.KWWcKOOOOOKcWK.
.KccWKOOOOOKWcK.
.KccWKOOOOOKWcK.
.KWWccKOOOKccWK.
.KWWccWKKKccWWK.
.KccWWccWWccWWK.
.KccWWccWWccWWK.
.KKKKKKKKKKKKKK.
................
................
"""

ZOOM_IN = """
................
....KKKKK.......
..KKbbbbbKK.....
..KbbbKbbbK.....
.KbbbbKbbbbK....
.KbbbbKbbbbK....
.KbKKKKKKKbK....
.KbbbbKbbbbK....
.KbbbbKbbbbK....
..KbbbKbbbKK....
..KKbbbbbKKKK...
....KKKKK.KKKK..
...........KKKK.
............KKKK
.............KKK
................
"""

ZOOM_OUT = """
................
....KKKKK.......
..KKbbbbbKK.....
..KbbbbbbbK.....
.KbbbbbbbbbK....
.KbbbbbbbbbK....
.KbKKKKKKKbK....
.KbbbbbbbbbK....
.KbbbbbbbbbK....
..KbbbbbbbKK....
..KKbbbbbKKKK...
....KKKKK.KKKK..
...........KKKK.
............KKKK
.............KKK
................
"""

CLEAR_ALL_MARKERS = """
................
.........KKK....
........KpppK...
.......KpppppK..
......KpppppppK.
.....KBKpppppKK.
....KBBBKpppKgK.
...KBBBBBKpKgK..
..KWWBBBBBKgK...
..KWWWBBBKgK....
...KWWWBKgK.....
....KWWKgK......
.....KKKK.......
................
..gggggggggggg..
................
"""

OPEN_MARKERS_FILE = """
................
................
..KKKKK.........
.KTTTTTK........
.KTTTTTTKKKKKK..
.KTTTTTTTTTTTK..
.KTTKKKKKKKKKKKK
.KTKtttttttttttK
.KTKttttttttttK.
.KKtttttttttttK.
.KKttttttttttK..
.KtttttttttttK..
.KKKKKKKKKKKKK..
................
................
................
"""

SAVE_MARKERS_FILE = """
................
.KKKKKKKKKKKKK..
.KBBWWWWWWWWBBK.
.KBBWWWWWWWWBBK.
.KBBWllllllWBBK.
.KBBWWWWWWWWBBK.
.KBBWllllllWBBK.
.KBBBBBBBBBBBBK.
.KBBBBBBBBBBBBK.
.KBBKKKKKKKKBBK.
.KBBKlllKggKBBK.
.KBBKlllKggKBBK.
.KBBKlllKggKBBK.
.KBBKlllKggKBBK.
.KKKKKKKKKKKKKK.
................
"""

# Index in the strip, picture.
ICONS = [
    OBJECT,               # 0 object marker mode
    BACKGROUND,           # 1 background marker mode
    DELETE_MARKER,        # 2 delete marker
    SHOW_MARKERS,         # 3 show markers
    HIDE_SELECTION,       # 4 hide selection
    SHOW_SELECTION_EDGE,  # 5 show selection edge
    SHOW_MASKED_IMAGE,    # 6 show masked image
    ZOOM_IN,              # 7 zoom in
    ZOOM_OUT,             # 8 zoom out
    CLEAR_ALL_MARKERS,    # 9 clear all markers
    OPEN_MARKERS_FILE,    # 10 open markers file
    SAVE_MARKERS_FILE,    # 11 save markers file
]

MARKERS = [("Object", OBJECT), ("ObjectSelected", OBJECT_SELECTED),
           ("Background", BACKGROUND), ("BackgroundSelected", BACKGROUND_SELECTED)]

# Name, picture, hot spot (x, y).
CURSORS = [("ObjectCursor", OBJECT_CURSOR, (10, 10)),
           ("BackgroundCursor", BACKGROUND_CURSOR, (10, 10)),
           ("HandGrabCursor", HAND_GRAB_CURSOR, (16, 16))]

# ---------------------------------------------------------------------------------------------
# Turning the art into pixels


class ArtError(Exception):
    pass


def paint(name, art, palette, width, height):
    """The pixels of one picture: rows of (r, g, b, a)."""
    lines = art.strip("\n").split("\n")
    if len(lines) != height or any(len(line) != width for line in lines):
        raise ArtError("%s: the art is not %d x %d" % (name, width, height))
    rows = []
    for y, line in enumerate(lines):
        row = []
        for x, ch in enumerate(line):
            if ch not in palette:
                raise ArtError("%s: character %r at (%d, %d) is not in the palette"
                               % (name, ch, x, y))
            row.append(palette[ch])
        rows.append(row)
    return rows


def check_marker(name, art, rows):
    """A marker must keep the transparent colour for its background only, and be centred on
    pixel (8, 8) so that it sits on the clicked pixel."""
    xs, ys = [], []
    for y, line in enumerate(art.strip("\n").split("\n")):
        for x, ch in enumerate(line):
            visible = ch != "."
            if visible and rows[y][x][:3] == TRANSPARENT_COLOUR:
                raise ArtError("%s: visible pixel (%d, %d) has the transparent colour"
                               % (name, x, y))
            if visible:
                xs.append(x)
                ys.append(y)
    if not xs or min(xs) + max(xs) != 16 or min(ys) + max(ys) != 16:
        raise ArtError("%s: the shape is not centred on pixel (8, 8)" % name)


def pictures():
    """Every file to write: {file name: (width, height, has alpha, rows)} and the hot spot texts."""
    images, texts = {}, {}
    for name, art in MARKERS:
        rows = paint(name, art, MARKER_PALETTE, 16, 16)
        check_marker(name, art, rows)
        images[name + ".png"] = (16, 16, False, rows)
    for name, art, (hx, hy) in CURSORS:
        rows = paint(name, art, CURSOR_PALETTE, 32, 32)
        # The hot spot is a visible pixel, or the free pixel between a cross hair's arms.
        if rows[hy][hx] == CLEAR and not all(rows[y][x] != CLEAR for y, x in (
                (hy - 2, hx), (hy + 2, hx), (hy, hx - 2), (hy, hx + 2))):
            raise ArtError("%s: the hot spot (%d, %d) is not on the picture" % (name, hx, hy))
        images[name + ".png"] = (32, 32, True, rows)
        texts[name + ".hotspot"] = "%d %d\n" % (hx, hy)
    strip = [[] for _ in range(16)]
    for index, art in enumerate(ICONS):
        for y, row in enumerate(paint("icon %d" % index, art, ICON_PALETTE, 16, 16)):
            strip[y].extend(row)
    images["EditorImages.png"] = (16 * len(ICONS), 16, True, strip)
    return images, texts


def normalised(has_alpha, rows):
    """Pixels as a file would give them back: fully transparent pixels are all alike."""
    if not has_alpha:
        return [[p[:3] + (255,) for p in row] for row in rows]
    return [[p if p[3] else CLEAR for p in row] for row in rows]


# ---------------------------------------------------------------------------------------------
# Writing and checking


def write_all(folder):
    images, texts = pictures()
    for file_name, (width, height, has_alpha, rows) in sorted(images.items()):
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(png_bytes(width, height, rows, has_alpha))
    for file_name, text in sorted(texts.items()):
        with open(os.path.join(folder, file_name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    print("wrote %d pictures and %d hot spot files to %s" % (len(images), len(texts), folder))


def check_all(folder):
    """Lists every difference between the folder and what write_all would put there."""
    images, texts = pictures()
    problems = []
    for file_name, (width, height, has_alpha, rows) in sorted(images.items()):
        path = os.path.join(folder, file_name)
        try:
            with open(path, "rb") as f:
                data = f.read()
            if data == png_bytes(width, height, rows, has_alpha):
                continue
            w, h, got = read_png(data)
        except (OSError, ValueError, zlib.error) as e:
            problems.append("%s: cannot be read (%s)" % (path, e))
            continue
        if (w, h) != (width, height):
            problems.append("%s: %d x %d, expected %d x %d" % (path, w, h, width, height))
            continue
        want = normalised(has_alpha, rows)
        got = normalised(True, got)
        diff = [(x, y) for y in range(height) for x in range(width) if got[y][x] != want[y][x]]
        keyed = [(x, y) for x, y in diff
                 if not has_alpha and got[y][x] == TRANSPARENT_COLOUR + (255,)]
        if keyed:
            problems.append("%s: %d pixels that should be visible have the transparent colour "
                            "$800080, the first at (%d, %d)" % ((path, len(keyed)) + keyed[0]))
        if diff:
            x, y = diff[0]
            problems.append("%s: %d pixels differ, the first at (%d, %d): %s, expected %s" % (
                path, len(diff), x, y, got[y][x], want[y][x]))
    for file_name, text in sorted(texts.items()):
        path = os.path.join(folder, file_name)
        try:
            with open(path, encoding="ascii") as f:
                got = f.read()
        except (OSError, ValueError) as e:
            problems.append("%s: cannot be read (%s)" % (path, e))
            continue
        if got.split() != text.split():
            problems.append("%s: holds %r, expected %r" % (path, got.strip(), text.strip()))
    return problems


# ---------------------------------------------------------------------------------------------
# Contact sheet: every picture magnified on light, dark and photo-like grounds, the icons also
# greyed as a disabled button draws them, and the markers at their real size on a photo.

SCALE = 8
LIGHT = (0xF0, 0xF0, 0xF0)
DARK = (0x1E, 0x1E, 0x1E)
SHEET_GROUND = (0x78, 0x7C, 0x82)


class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.rows = [[colour] * width for _ in range(height)]

    def fill(self, x0, y0, w, h, colour_at):
        for y in range(max(0, y0), min(self.height, y0 + h)):
            row = self.rows[y]
            for x in range(max(0, x0), min(self.width, x0 + w)):
                row[x] = colour_at(x - x0, y - y0)

    def blend(self, x, y, p):
        if 0 <= x < self.width and 0 <= y < self.height and p[3]:
            a = p[3]
            q = self.rows[y][x]
            self.rows[y][x] = tuple((p[i] * a + q[i] * (255 - a) + 127) // 255 for i in range(3))

    def draw(self, x0, y0, rows, scale=1):
        for y, row in enumerate(rows):
            for x, p in enumerate(row):
                for dy in range(scale):
                    for dx in range(scale):
                        self.blend(x0 + x * scale + dx, y0 + y * scale + dy, p)


def as_overlay(has_alpha, rows):
    """Rows to draw over a ground: the marker pictures' transparent colour becomes clear."""
    if has_alpha:
        return rows
    return [[CLEAR if p[:3] == TRANSPARENT_COLOUR else p for p in row] for row in rows]


def greyed(rows):
    """An icon as the image list draws it disabled: its luminance lifted halfway to white, at
    half opacity (the same integer steps on premultiplied pixels)."""
    out = []
    for row in rows:
        line = []
        for r, g, b, a in row:
            pr, pg, pb = (r * a + 127) // 255, (g * a + 127) // 255, (b * a + 127) // 255
            half = a // 2
            lum = (pr * 77 + pg * 150 + pb * 29) >> 8
            v = min(half, ((lum + a) // 2) // 2)
            line.append((v * 255 // half,) * 3 + (half,) if half else CLEAR)
        out.append(line)
    return out


def luminance(rows):
    """A picture in shades of grey of the same lightness."""
    return [[((p[0] * 54 + p[1] * 183 + p[2] * 19) >> 8,) * 3 + (p[3],) for p in row]
            for row in rows]


def gradient(w, h):
    """A photo-like ground: dark foliage through warm skin tones to a bright sky, darker below."""
    stops = [(0x10, 0x22, 0x18), (0x4A, 0x6E, 0x2C), (0xC8, 0x8A, 0x5A), (0xF2, 0xD8, 0xB0),
             (0x8C, 0xB8, 0xE8), (0xFF, 0xFF, 0xFF)]

    def at(x, y):
        t = x / max(1, w - 1) * (len(stops) - 1)
        i = min(int(t), len(stops) - 2)
        f = t - i
        shade = 1.0 - 0.55 * y / max(1, h - 1)
        return tuple(int((stops[i][k] * (1 - f) + stops[i + 1][k] * f) * shade) for k in range(3))
    return at


def write_sheet(path, photo_path):
    images, _ = pictures()
    markers = [as_overlay(False, images[name + ".png"][3]) for name, _ in MARKERS]
    cursors = [images[name + ".png"][3] for name, _, _ in CURSORS]
    strip = images["EditorImages.png"][3]
    icons = [[row[16 * i:16 * (i + 1)] for row in strip] for i in range(len(ICONS))]

    photo, spots, crop = None, [], None
    if photo_path:
        with open(photo_path, "rb") as f:
            pw, ph, photo = read_png(f.read())
        if pw < 16 or ph < 16:
            raise ValueError("%s: the photo is smaller than a marker" % photo_path)
        # Patches under the magnified markers, as fractions of the photo (on the sample photo:
        # dark wood, the red saucer, the white rim of the cup, the crema).
        spots = [(int(fx * (pw - 16)), int(fy * (ph - 16)))
                 for fx, fy in ((0.03, 0.05), (0.19, 0.69), (0.38, 0.09), (0.49, 0.38))]
        # The part the markers and cursors are placed on at their real size.
        w, h = min(300, pw), min(200, ph)
        crop = (min(pw // 4, pw - w), min(ph // 10, ph - h), w, h)

    pad, cell = 8, 16 * SCALE + 8
    grounds = [lambda x, y: LIGHT, lambda x, y: DARK, gradient(16 * SCALE, 16 * SCALE)]
    for sx, sy in spots:
        grounds.append(lambda x, y, sx=sx, sy=sy: photo[sy + y // SCALE][sx + x // SCALE][:3])
    ccell = 32 * SCALE + 8
    view = 3   # the magnification of the real-size scene on the sheet
    width = max(pad + 4 * cell + 16 + 3 * ccell, pad + len(ICONS) * cell)
    top_height = max((len(grounds) + 1) * cell, 3 * ccell)
    height = pad + top_height + 16 + 3 * cell + 16 + (crop[3] * view if photo else 0) + pad
    sheet = Canvas(width, height, SHEET_GROUND)

    # Markers: one column each, one row per ground, and last in shades of grey only (as a
    # reviewer blind to colour would tell them apart).
    for j, ground in enumerate(grounds + [grounds[2]]):
        for i, rows in enumerate(markers if j < len(grounds) else [luminance(m) for m in markers]):
            x, y = pad + i * cell, pad + j * cell
            sheet.fill(x, y, 16 * SCALE, 16 * SCALE, ground)
            sheet.draw(x, y, rows, SCALE)

    # Cursors on light, dark and gradient, with red ticks outside the picture at the hot spot.
    cx0 = pad + 4 * cell + 16
    cursor_grounds = [lambda x, y: LIGHT, lambda x, y: DARK, gradient(32 * SCALE, 32 * SCALE)]
    for j, ground in enumerate(cursor_grounds):
        for i, rows in enumerate(cursors):
            x, y = cx0 + i * ccell, pad + j * ccell
            sheet.fill(x, y, 32 * SCALE, 32 * SCALE, ground)
            sheet.draw(x, y, rows, SCALE)
            hx, hy = CURSORS[i][2]
            sheet.fill(x + hx * SCALE, y - 4, SCALE, 3, lambda a, b: (255, 0, 0))
            sheet.fill(x - 4, y + hy * SCALE, 3, SCALE, lambda a, b: (255, 0, 0))

    # Icons on the button face, normal and greyed, and a row at their real size.
    iy = pad + top_height + 16
    for i, rows in enumerate(icons):
        x = pad + i * cell
        for j, picture in enumerate([rows, greyed(rows)]):
            sheet.fill(x, iy + j * cell, 16 * SCALE, 16 * SCALE, lambda a, b: LIGHT)
            sheet.draw(x, iy + j * cell, picture, SCALE)
    sheet.fill(pad, iy + 2 * cell, len(ICONS) * cell - 8, 16 * SCALE, lambda a, b: LIGHT)
    for i, rows in enumerate(icons):
        x = pad + i * cell
        for j, picture in enumerate([rows, greyed(rows)]):
            sheet.draw(x + 16 + 40 * j, iy + 2 * cell + 16, picture)
            sheet.draw(x + 16 + 40 * j, iy + 2 * cell + 48, picture, 2)

    # The markers and cursors at their real size on the photo, magnified for the reviewer.
    if photo:
        py = iy + 3 * cell + 16
        x0, y0, w, h = crop
        scene = Canvas(w, h, LIGHT)
        scene.fill(0, 0, w, h, lambda x, y: photo[y0 + y][x0 + x][:3])
        places = [(0.1, 0.15), (0.5, 0.3), (0.83, 0.15), (0.2, 0.75), (0.47, 0.6), (0.77, 0.8),
                  (0.33, 0.45), (0.67, 0.5), (0.9, 0.55), (0.07, 0.5), (0.6, 0.1), (0.4, 0.9)]
        for k, (fx, fy) in enumerate(places):
            scene.draw(int(fx * w) - 8, int(fy * h) - 8, markers[k % 4])
        for k, (fx, fy) in enumerate([(0.2, 0.3), (0.68, 0.28), (0.83, 0.7)]):
            hx, hy = CURSORS[k][2]
            scene.draw(int(fx * w) - hx, int(fy * h) - hy, cursors[k])
        sheet.draw(pad, py, [[q + (255,) for q in r] for r in scene.rows], view)

    with open(path, "wb") as f:
        f.write(png_bytes(sheet.width, sheet.height,
                          [[q + (255,) for q in r] for r in sheet.rows], False))
    print("wrote the contact sheet %s (%d x %d)" % (path, sheet.width, sheet.height))


# ---------------------------------------------------------------------------------------------

USAGE = ("usage: make-pictures.py [--check] [RESOURCES]\n"
         "       make-pictures.py --sheet FILE [--photo PNG]\n")


def main(argv):
    folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    check, sheet, photo, rest = False, None, None, []
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--check":
            check = True
        elif arg in ("--sheet", "--photo") and args:
            if arg == "--sheet":
                sheet = args.pop(0)
            else:
                photo = args.pop(0)
        elif arg in ("-h", "--help"):
            sys.stdout.write(USAGE)
            return 0
        elif arg.startswith("-"):
            sys.stderr.write(USAGE)
            return 2
        else:
            rest.append(arg)
    if len(rest) > 1 or (sheet and (check or rest)) or (photo and not sheet):
        sys.stderr.write(USAGE)
        return 2
    if rest:
        folder = rest[0]
    try:
        if sheet:
            write_sheet(sheet, photo)
        elif check:
            problems = check_all(folder)
            for p in problems:
                print(p, file=sys.stderr)
            if problems:
                print("the pictures differ from resources/art/make-pictures.py; run it and commit "
                      "the files it writes", file=sys.stderr)
                return 1
            print("the pictures in %s are up to date" % folder)
        else:
            write_all(folder)
    except ArtError as e:
        print("make-pictures.py: %s" % e, file=sys.stderr)
        return 1
    except (OSError, ValueError, zlib.error) as e:
        print("make-pictures.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
