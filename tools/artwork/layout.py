"""Where everything sits on the 2646 x 850 editor canvas (the editor's design rectangles)."""

CANVAS = (2646, 850)
BAND_H = 176          # height of the dark top band

RECTS = {
    "drive": (913, 406, 209, 209),
    "outp": (1223, 404, 235, 220),
    "ratio": (1549, 415, 206, 206),
    "decay": (1868, 419, 199, 196),
    "intrim": (1866, 51, 75, 75),
    "outtrim": (1979, 51, 75, 75),
    "hp": (2173, 51, 75, 75),
    "lp": (2281, 51, 75, 75),
    "drymix": (2251, 411, 209, 199),
    "ag": (1137, 231, 99, 101),
    "ultra": (1543, 231, 99, 101),
    "power": (240, 479, 86, 138),
    "meter": (417, 322, 406, 295),
    "left": (53, 41, 256, 58),
    "right": (53, 81, 256, 58),
    "presets": (907, 28, 510, 120),
    "save": (1624, 39, 100, 200),
    "delete": (1716, 39, 100, 200),
    "previous": (1436, 44, 90, 180),
    "next": (1499, 44, 90, 180),
}

# knobs by rect key: style, knob radius in strip pixels
KNOBS = {
    "drive": ("blue", 84.0),
    "outp": ("blue", 94.0),
    "drymix": ("grey", 80.0),
    "ratio": ("blue", 83.0),
    "decay": ("blue", 80.0),
}
KNOB_CY_SHIFT = -2.0   # knobs sit 2 px above the frame centre to leave room for the shadow


def knob_centre(key):
    x, y, w, h = RECTS[key]
    return x + w / 2.0, y + h / 2.0 + KNOB_CY_SHIFT
