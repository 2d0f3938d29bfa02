#!/usr/bin/env python3
"""Draw the desktop app's built-in hero picture and embed it in the program.

The picture is an underwater scene: green water lit from the surface, a diver with a torch
hovering above the bow of a shipwreck. Everything is drawn procedurally with Pillow (no input
files) and a fixed random seed, so running the script again gives the same picture.

Writes, relative to the repository root:
  resources/hero.png        the 238 x 403 RGBA picture
  resources/hero_image.h    declaration of q47::HERO_IMAGE_BASE64
  resources/hero_image.cpp  the PNG as base64 text in short adjacent string literals

Run with: /usr/bin/python3 scripts/make_hero_image.py   (needs python3-pil)
"""

import base64
import io
import math
import random
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter

W, H = 238, 403          # final size
S = 3                    # drawing is done at S times the size, then reduced (anti-aliasing)
BW, BH = W * S, H * S
SEED = 47
LITERAL_CHARS = 96       # base64 characters per C++ string literal

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "resources"


# ---------------------------------------------------------------------------------------------
# Small helpers. Geometry is written in final-picture pixels; sc() maps it to the drawing size.

def sc(p):
    return (p[0] * S, p[1] * S)


def lerp(a, b, t):
    return a + (b - a) * t


def lerp_col(c1, c2, t):
    return tuple(int(round(lerp(a, b, t))) for a, b in zip(c1, c2))


def clamp(v, lo=0, hi=255):
    return max(lo, min(hi, v))


def bezier(p0, p1, p2, t):
    u = 1.0 - t
    return (u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
            u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])


def gradient_at(stops, t):
    """Colour of a piecewise-linear gradient; stops are (position 0..1, (r, g, b))."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return lerp_col(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def vertical_gradient(stops):
    col = Image.new("RGB", (1, BH))
    col.putdata([gradient_at(stops, y / (BH - 1)) for y in range(BH)])
    return col.resize((BW, BH), Image.NEAREST)


def radial_mask(cx, cy, rx, ry, power=1.0, peak=255):
    """L mask: peak at (cx, cy) falling to 0 at the ellipse (rx, ry); final-pixel units."""
    # Pillow's radial gradient reaches 255 at the corners of its square (radius * sqrt 2), so the
    # edge of the inscribed circle is about 180.
    g = Image.radial_gradient("L").point(
        lambda v: int(peak * max(0.0, 1.0 - v / 180.0) ** power))
    g = g.resize((max(1, int(2 * rx * S)), max(1, int(2 * ry * S))), Image.BILINEAR)
    m = Image.new("L", (BW, BH), 0)
    m.paste(g, (int((cx - rx) * S), int((cy - ry) * S)))
    return m


def vertical_ramp(y0, y1, v0, v1):
    """L mask varying with y only: v0 above y0, v1 below y1 (final-pixel units)."""
    col = Image.new("L", (1, BH))
    vals = []
    for y in range(BH):
        t = (y / S - y0) / (y1 - y0)
        t = max(0.0, min(1.0, t))
        vals.append(int(lerp(v0, v1, t)))
    col.putdata(vals)
    return col.resize((BW, BH), Image.NEAREST)


def horizontal_ramp(x0, x1, v0, v1):
    """L mask varying with x only: v0 left of x0, v1 right of x1 (final-pixel units)."""
    row = Image.new("L", (BW, 1))
    row.putdata([int(lerp(v0, v1, max(0.0, min(1.0, (x / S - x0) / (x1 - x0))))) for x in range(BW)])
    return row.resize((BW, BH), Image.NEAREST)


def scale_mask(mask, factor):
    return mask.point(lambda v: int(clamp(v * factor)))


def tint(canvas, colour, mask):
    """Composite a flat colour over canvas through an L mask."""
    layer = Image.new("RGBA", canvas.size, colour + (255,))
    layer.putalpha(mask)
    return Image.alpha_composite(canvas, layer)


def capsule(draw, a, b, r, fill):
    a, b = sc(a), sc(b)
    rr = r * S
    draw.line([a, b], fill=fill, width=int(2 * rr))
    for p in (a, b):
        draw.ellipse([p[0] - rr, p[1] - rr, p[0] + rr, p[1] + rr], fill=fill)


def disc(draw, c, r, fill, outline=None, width=1):
    x, y = sc(c)
    rr = r * S
    draw.ellipse([x - rr, y - rr, x + rr, y + rr], fill=fill, outline=outline, width=width)


def poly(draw, pts, fill):
    draw.polygon([sc(p) for p in pts], fill=fill)


def polyline(draw, pts, fill, width):
    draw.line([sc(p) for p in pts], fill=fill, width=max(1, int(width * S)), joint="curve")


# ---------------------------------------------------------------------------------------------
# Scene

WATER = [
    (0.00, (176, 214, 150)),
    (0.05, (128, 186, 132)),
    (0.20, (64, 134, 102)),
    (0.42, (32, 94, 76)),
    (0.68, (16, 60, 52)),
    (1.00, (6, 28, 27)),
]


def water_colour(y):
    return gradient_at(WATER, max(0.0, min(1.0, y / H)))


def draw_water(rng):
    base = vertical_gradient(WATER).convert("RGBA")

    # Broad glow under the sun, upper right.
    base = tint(base, (214, 236, 170), radial_mask(160, -20, 210, 190, power=1.6, peak=150))

    # Painterly texture: many translucent, slightly slanted brush strokes in near-water colours.
    strokes = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(strokes)
    for _ in range(1400):
        x = rng.uniform(-10, W + 10)
        y = rng.uniform(-10, H + 10)
        c = water_colour(y)
        j = rng.uniform(-14, 14)
        c = (clamp(int(c[0] + j)), clamp(int(c[1] + j * 1.1 + rng.uniform(-5, 5))),
             clamp(int(c[2] + j * 0.9)))
        ang = math.radians(rng.uniform(70, 110) if rng.random() < 0.6 else rng.uniform(-20, 20))
        ln = rng.uniform(6, 22)
        dx, dy = math.cos(ang) * ln / 2, math.sin(ang) * ln / 2
        d.line([sc((x - dx, y - dy)), sc((x + dx, y + dy))],
               fill=c + (rng.randint(22, 48),), width=int(rng.uniform(2.0, 5.0) * S))
    strokes = strokes.filter(ImageFilter.GaussianBlur(1.4 * S))
    base = Image.alpha_composite(base, strokes)
    return base


def draw_surface(canvas, rng):
    """Rippled underside of the surface: bright wavering bands along the top edge."""
    m = Image.new("L", (BW, BH), 0)
    d = ImageDraw.Draw(m)
    for i in range(16):
        y0 = rng.uniform(-2, 22) * (1 + i / 16)
        amp = rng.uniform(1.0, 3.5)
        k = rng.uniform(0.05, 0.12)
        ph = rng.uniform(0, 6.3)
        pts = [(x, y0 + amp * math.sin(k * x + ph) + 0.8 * math.sin(3.1 * k * x + ph * 2))
               for x in range(-4, W + 6, 3)]
        polyline(d, pts, fill=rng.randint(60, 170), width=rng.uniform(0.6, 2.0))
    m = m.filter(ImageFilter.GaussianBlur(1.2 * S))
    m = ImageChops.multiply(m, vertical_ramp(0, 40, 255, 0))
    return tint(canvas, (232, 246, 205), m)


def draw_rays(canvas, rng):
    """Shafts of light fanning down from the sun above the upper right corner."""
    ox, oy = 168, -70
    m = Image.new("L", (BW, BH), 0)
    d = ImageDraw.Draw(m)
    for _ in range(17):
        a = math.radians(90 + rng.uniform(-32, 26))
        half = math.radians(rng.uniform(0.6, 2.6))
        ln = 520
        p1 = (ox + math.cos(a - half) * ln, oy + math.sin(a - half) * ln)
        p2 = (ox + math.cos(a + half) * ln, oy + math.sin(a + half) * ln)
        poly(d, [(ox, oy), p1, p2], fill=rng.randint(40, 120))
    m = m.filter(ImageFilter.GaussianBlur(3.5 * S))
    m = ImageChops.multiply(m, vertical_ramp(10, 340, 235, 0))
    return tint(canvas, (220, 244, 196), scale_mask(m, 0.85))


def draw_far_wreckage(canvas):
    """A faint leaning mast and cables far behind, lost in the haze."""
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    c = (30, 86, 72, 150)
    polyline(d, [(214, 292), (230, 150)], c, 3.2)
    polyline(d, [(222, 222), (238, 219)], c, 1.6)
    polyline(d, [(230, 150), (182, 265)], (30, 86, 72, 90), 0.6)
    layer = layer.filter(ImageFilter.GaussianBlur(1.3 * S))
    return Image.alpha_composite(canvas, layer)


def draw_far_reef(canvas, rng):
    """Low rocks on the seabed far away to the left, almost dissolved in the water."""
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    pts = [(-6, 346)]
    x = -6
    while x < 120:
        x += rng.uniform(5, 11)
        pts.append((x, 340 + 14 * (x / 120) ** 2 - 9 * math.sin(x * 0.06) + rng.uniform(-2, 2)))
    pts += [(120, 400), (-6, 400)]
    poly(d, pts, (12, 44, 40, 150))
    polyline(d, pts[:-2], (40, 92, 78, 70), 1.2)
    layer = layer.filter(ImageFilter.GaussianBlur(2.2 * S))
    return Image.alpha_composite(canvas, layer)


def draw_fish(canvas, rng):
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    for _ in range(11):
        x, y = rng.uniform(150, 226), rng.uniform(192, 232)
        ln = rng.uniform(5.0, 7.0)
        h = ln * 0.3
        col = (18, 56, 50, rng.randint(170, 220))
        ang = math.radians(rng.uniform(-12, 8))
        ca, sa = math.cos(ang), math.sin(ang)

        def tr(px, py):
            return (x + px * ca - py * sa, y + px * sa + py * ca)

        body = [tr(ln * 0.5 * math.cos(t), h * math.sin(t))
                for t in [i * math.pi / 10 for i in range(20)]]
        poly(d, body, col)
        poly(d, [tr(ln * 0.4, 0), tr(ln * 0.78, -h * 1.1), tr(ln * 0.78, h * 1.1)], col)
    layer = layer.filter(ImageFilter.GaussianBlur(0.35 * S))
    return Image.alpha_composite(canvas, layer)


# --- the wreck --------------------------------------------------------------------------------

TIP = (42, 226)            # top of the stem
STEM_CTRL = (60, 340)
FOOT = (102, 390)          # forefoot, where the stem meets the keel
GUN_CTRL = (110, 276)      # near gunwale (the sheer line)
GUN_END = (250, 296)
BOT_CTRL = (170, 398)
BOT_END = (250, 410)
FAR_CTRL = (116, 244)      # far gunwale, seen across the deck
FAR_END = (250, 266)


def gunwale(u):
    return bezier(TIP, GUN_CTRL, GUN_END, u)


def far_gunwale(u):
    return bezier(TIP, FAR_CTRL, FAR_END, u)


def bottom(u):
    return bezier(FOOT, BOT_CTRL, BOT_END, u)


def stem(v):
    return bezier(TIP, STEM_CTRL, FOOT, v)


def hull_point(u, v):
    """Point on the near side of the hull: u runs bow to stern, v gunwale to keel."""
    g, b = gunwale(u), bottom(u)
    s = stem(v)
    straight = (lerp(TIP[0], FOOT[0], v), lerp(TIP[1], FOOT[1], v))
    k = (1.0 - u) ** 4
    return (lerp(g[0], b[0], v) + k * (s[0] - straight[0]),
            lerp(g[1], b[1], v) + k * (s[1] - straight[1]))


def hull_outline(n=60):
    pts = [hull_point(i / n, 0) for i in range(n + 1)]
    pts += [hull_point(1, i / n) for i in range(n + 1)]
    pts += [hull_point(1 - i / n, 1) for i in range(n + 1)]
    pts += [hull_point(0, 1 - i / n) for i in range(n + 1)]
    return pts


def patch(u0, u1, v0, v1, n=8):
    pts = [hull_point(lerp(u0, u1, i / n), v0) for i in range(n + 1)]
    pts += [hull_point(u1, lerp(v0, v1, i / n)) for i in range(n + 1)]
    pts += [hull_point(lerp(u1, u0, i / n), v1) for i in range(n + 1)]
    pts += [hull_point(u0, lerp(v1, v0, i / n)) for i in range(n + 1)]
    return pts


HULL_TOP = (74, 84, 62)
HULL_BOTTOM = (18, 34, 30)
RUST = (122, 78, 44)


def draw_wreck(canvas, rng, beam_spot):
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)

    # Deck, seen from slightly above between the two gunwales.
    n = 50
    deck = [far_gunwale(i / n) for i in range(n + 1)] + [gunwale(1 - i / n) for i in range(n + 1)]
    poly(d, deck, (88, 104, 74, 255))
    # Deck planking lines running fore and aft.
    for f in (0.25, 0.5, 0.75):
        pts = []
        for i in range(n + 1):
            a, b = far_gunwale(i / n), gunwale(i / n)
            pts.append((lerp(a[0], b[0], f), lerp(a[1], b[1], f)))
        polyline(d, pts, (70, 84, 60, 200), 0.5)

    # Hull plates: strakes (v bands) with irregular butt seams (constant u).
    strakes = [0.0, 0.07, 0.16, 0.26, 0.37, 0.49, 0.62, 0.76, 0.9, 1.0]
    seams = []
    for v0, v1 in zip(strakes, strakes[1:]):
        us = [0.0]
        u = rng.uniform(0.04, 0.16)
        while u < 0.97:
            us.append(u)
            u += rng.uniform(0.15, 0.24)
        us.append(1.0)
        for u0, u1 in zip(us, us[1:]):
            vm = (v0 + v1) / 2
            col = lerp_col(HULL_TOP, HULL_BOTTOM, vm ** 0.8)
            # Bow flare catches more light; random tint per plate, some rusty.
            lift = (1.0 - (u0 + u1) / 2) * 12
            j = rng.uniform(-5, 5)
            col = (clamp(int(col[0] + lift + j)), clamp(int(col[1] + lift * 0.8 + j)),
                   clamp(int(col[2] + lift * 0.5 + j * 0.7)))
            if rng.random() < 0.3:
                col = lerp_col(col, RUST, rng.uniform(0.15, 0.35) * (1 - vm))
            poly(d, patch(u0, u1, v0, v1), col + (255,))
            if u0 > 0:
                seams.append(("butt", u0, v0, v1))
        if v0 > 0:
            seams.append(("strake", v0))
    layer = layer.filter(ImageFilter.GaussianBlur(0.5 * S))
    d = ImageDraw.Draw(layer)

    # Clip further painting to the hull + deck.
    hull_mask = Image.new("L", (BW, BH), 0)
    md = ImageDraw.Draw(hull_mask)
    poly(md, hull_outline(), 255)
    poly(md, deck, 255)

    # Brushwork over the plating: short strokes along the strakes in nearby colours.
    brush = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    brd = ImageDraw.Draw(brush)
    for _ in range(900):
        u, v = rng.uniform(0, 1), rng.uniform(0, 1)
        x, y = hull_point(u, v)
        x2, y2 = hull_point(min(1.0, u + rng.uniform(0.03, 0.08)), v + rng.uniform(-0.02, 0.02))
        px, py = int(clamp(x * S, 0, BW - 1)), int(clamp(y * S, 0, BH - 1))
        c = layer.getpixel((px, py))
        j = rng.uniform(-12, 12)
        col = (clamp(int(c[0] + j)), clamp(int(c[1] + j)), clamp(int(c[2] + j * 0.8)))
        polyline(brd, [(x, y), (x2, y2)], col + (rng.randint(40, 80),), rng.uniform(1.0, 2.6))
    brush = brush.filter(ImageFilter.GaussianBlur(0.6 * S))
    brush.putalpha(ImageChops.multiply(brush.getchannel("A"), hull_mask))
    layer = Image.alpha_composite(layer, brush)

    # Blotches of rust, dark staining and green fouling over the plating.
    stains = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    sd = ImageDraw.Draw(stains)
    for _ in range(60):
        x, y = hull_point(rng.uniform(0.0, 1.0), rng.uniform(0.0, 0.7) ** 1.4)
        r = rng.uniform(3, 10)
        kind = rng.random()
        col = ((132, 80, 42, rng.randint(50, 100)) if kind < 0.4 else
               (16, 26, 22, rng.randint(50, 100)) if kind < 0.7 else
               (70, 100, 58, rng.randint(60, 110)))
        sd.ellipse([sc((x - r, y - r * 0.6)), sc((x + r, y + r * 0.6))], fill=col)
    stains = stains.filter(ImageFilter.GaussianBlur(2.5 * S))
    stains.putalpha(ImageChops.multiply(stains.getchannel("A"), hull_mask))
    layer = Image.alpha_composite(layer, stains)

    detail = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    dd = ImageDraw.Draw(detail)
    seam_dark = (10, 20, 16, 190)
    seam_light = (130, 140, 108, 80)
    for s in seams:
        if s[0] == "strake":
            v = s[1]
            pts = [hull_point(i / 60, v) for i in range(61)]
            polyline(dd, pts, seam_dark, 0.7)
            polyline(dd, [(x, y + 0.8) for x, y in pts], seam_light, 0.5)
            # Rivets along the seam.
            for i in range(1, 70):
                u = i / 70
                x, y = hull_point(u, v)
                disc(dd, (x, y + 1.4), 0.4, (150, 150, 120, int(110 * (1 - v) + 20)))
        else:
            _, u, v0, v1 = s
            pts = [hull_point(u, lerp(v0, v1, i / 6)) for i in range(7)]
            polyline(dd, pts, seam_dark, 0.6)
            for i in range(1, 5):
                x, y = hull_point(u, lerp(v0, v1, i / 5))
                disc(dd, (x + 1.3, y), 0.35, (150, 150, 120, int(90 * (1 - v0) + 20)))

    # Rust streaks running down from rivet lines and from the hawse pipe.
    for _ in range(70):
        u = rng.uniform(0.02, 0.95)
        v = rng.choice(strakes[:-3])
        x, y = hull_point(u, v)
        ln = rng.uniform(6, 26)
        polyline(dd, [(x, y + 1), (x + rng.uniform(-1, 1), y + ln)],
                 (140, 82, 40, rng.randint(40, 90)), rng.uniform(0.5, 1.3))

    # Hawse pipe with the anchor chain hanging out of it.
    hx, hy = hull_point(0.06, 0.11)
    disc(dd, (hx, hy), 3.4, (10, 18, 16, 255))
    disc(dd, (hx + 0.4, hy - 0.4), 3.4, None, outline=(130, 120, 90, 160), width=S)
    for i in range(16):
        polyline(dd, [(hx + 1.5, hy + 2.5), (hx + 2 + i * 0.06, hy + 7 + i * 0.5)],
                 (140, 80, 40, 12), 2.2)
    detail = detail.filter(ImageFilter.GaussianBlur(0.25 * S))
    detail.putalpha(ImageChops.multiply(detail.getchannel("A"), hull_mask))
    layer = Image.alpha_composite(layer, detail)
    d = ImageDraw.Draw(layer)

    # Shading: the hull side darkens towards the keel; the flare under the gunwale catches light.
    shade = ImageChops.multiply(hull_mask, vertical_ramp(250, 400, 0, 150))
    layer = Image.alpha_composite(layer, _flat((6, 18, 16), shade))
    side_mask = Image.new("L", (BW, BH), 0)
    poly(ImageDraw.Draw(side_mask), hull_outline(), 255)
    band = ImageChops.subtract(side_mask, ImageChops.offset(side_mask, 0, int(16 * S)))
    band = ImageChops.multiply(band.filter(ImageFilter.GaussianBlur(5 * S)), side_mask)
    layer = Image.alpha_composite(layer, _flat((150, 168, 120), scale_mask(band, 0.32)))

    # Torch light falling on the bow plating: warm, revealing the rust.
    bx, by = beam_spot
    spot = ImageChops.multiply(radial_mask(bx, by, 30, 24, power=1.2, peak=200), hull_mask)
    layer = Image.alpha_composite(layer, _flat((206, 132, 72), spot))
    spot2 = ImageChops.multiply(radial_mask(bx, by, 13, 10, power=1.4, peak=150), hull_mask)
    layer = Image.alpha_composite(layer, _flat((250, 226, 170), spot2))
    d = ImageDraw.Draw(layer)

    # Anchor chain hanging from the hawse pipe down to the seabed.
    chain = []
    for i in range(40):
        t = i / 39
        x = hx - 1 + t * 10 - 6 * math.sin(t * math.pi)
        y = hy + 2 + t * (376 - hy)
        chain.append((x, y))
    for i, (x, y) in enumerate(chain):
        if i % 2:
            disc(d, (x, y), 1.3, None, outline=(50, 44, 32, 255), width=int(0.7 * S))
        else:
            disc(d, (x, y), 0.9, (58, 50, 36, 255))

    # Rail along the near gunwale: a top rail on stanchions, bent and broken in places.
    stanchions = []
    for i in range(1, 22):
        u = i / 22 + rng.uniform(-0.008, 0.008)
        if i in (9, 10, 16):
            continue
        x, y = gunwale(u)
        ht = 9.5 + rng.uniform(-0.6, 0.6)
        lean = rng.uniform(-0.8, 0.8)
        stanchions.append((u, (x + lean, y - ht)))
        polyline(d, [(x, y), (x + lean, y - ht)], (30, 40, 32, 255), 0.9)
    segs = [[]]
    for i, (u, top) in enumerate(stanchions):
        if i and u - stanchions[i - 1][0] > 1.5 / 22:
            segs.append([])
        segs[-1].append(top)
    for seg in segs:
        if len(seg) > 1:
            polyline(d, seg, (34, 44, 34, 255), 1.1)
            polyline(d, [(x, y - 0.6) for x, y in seg], (150, 170, 130, 150), 0.4)
    # A broken rail end drooping into the gap.
    if len(segs) > 1 and segs[0]:
        x, y = segs[0][-1]
        polyline(d, [(x, y), (x + 4, y + 3), (x + 6.5, y + 8)], (34, 44, 34, 255), 1.0)
    # Middle rail wire, sagging.
    for seg in segs:
        for a, b in zip(seg, seg[1:]):
            m = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2 + 5.5)
            polyline(d, [(a[0], a[1] + 4.5), m, (b[0], b[1] + 4.5)], (34, 44, 34, 200), 0.5)

    # Fainter rail along the far gunwale.
    far_tops = []
    for i in range(1, 20):
        x, y = far_gunwale(i / 20)
        far_tops.append((x, y - 8))
        polyline(d, [(x, y), (x, y - 8)], (50, 74, 60, 200), 0.7)
    polyline(d, far_tops, (50, 74, 60, 200), 0.8)

    # Gunwale edge highlight: the lit rim of the bulwark.
    polyline(d, [gunwale(i / 60) for i in range(61)], (150, 160, 120, 200), 0.8)
    polyline(d, [stem(i / 30) for i in range(31)], (110, 120, 90, 150), 0.7)

    # Deck fittings: a windlass and a pair of bollards near the bow, a broken mast stump.
    wx, wy = lerp(*[far_gunwale(0.2)[0], gunwale(0.2)[0]], 0.5), lerp(
        far_gunwale(0.2)[1], gunwale(0.2)[1], 0.5)
    poly(d, [(wx - 7, wy + 1), (wx + 7, wy + 3), (wx + 7, wy - 4), (wx - 7, wy - 6)],
         (40, 50, 40, 255))
    disc(d, (wx - 7, wy - 2.5), 3.2, (52, 60, 46, 255))
    disc(d, (wx + 7, wy - 0.5), 3.2, (46, 54, 42, 255))
    polyline(d, [(wx - 7, wy - 5.5), (wx + 7, wy - 3.5)], (140, 150, 110, 170), 0.5)
    for u in (0.34, 0.39):
        a, b = far_gunwale(u), gunwale(u)
        x, y = lerp(a[0], b[0], 0.72), lerp(a[1], b[1], 0.72)
        capsule(d, (x, y), (x, y - 4), 1.6, (38, 48, 38, 255))
        disc(d, (x, y - 4.2), 1.6, (120, 126, 96, 255))
    a, b = far_gunwale(0.62), gunwale(0.62)
    mx, my = lerp(a[0], b[0], 0.5), lerp(a[1], b[1], 0.5)
    poly(d, [(mx - 3.2, my), (mx + 3.2, my), (mx + 6.5, my - 44), (mx + 2.5, my - 49),
             (mx + 1.8, my - 43)], (36, 48, 40, 255))
    polyline(d, [(mx - 2.2, my - 1), (mx + 2.6, my - 45)], (120, 140, 110, 150), 0.5)
    # Rigging wire hanging from the mast top down over the side.
    polyline(d, [(mx + 5.5, my - 44), (mx + 14, my - 20), (mx + 19, my + 10)],
             (40, 54, 46, 170), 0.5)

    # Marine growth: clumps along the gunwale and deck, a few fans and waving weed.
    growth = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    gd = ImageDraw.Draw(growth)
    palette = [(104, 118, 70), (118, 120, 72), (110, 98, 74), (92, 110, 76), (84, 98, 66),
               (98, 112, 64), (132, 104, 90)]
    for _ in range(46):                       # darker mossy cushions under the flecks
        u = rng.uniform(0.0, 1.0) ** 1.2
        a, b = far_gunwale(u), gunwale(u)
        x, y = lerp(a[0], b[0], rng.uniform(0.3, 1.1)), lerp(a[1], b[1], rng.uniform(0.3, 1.1))
        r = rng.uniform(2, 5)
        gd.ellipse([sc((x - r, y - r * 0.5)), sc((x + r, y + r * 0.5))], fill=(58, 80, 52, 150))
    for _ in range(520):
        u = rng.uniform(0.0, 1.0) ** 1.3
        which = rng.random()
        if which < 0.45:
            x, y = gunwale(u)
            y += rng.uniform(-2.5, 2.0)
        elif which < 0.85:
            a, b = far_gunwale(u), gunwale(u)
            f = rng.uniform(0.0, 1.0)
            x, y = lerp(a[0], b[0], f), lerp(a[1], b[1], f)
        else:
            x, y = hull_point(u, rng.uniform(0.01, 0.25) ** 1.5)
        col = rng.choice(palette)
        r = rng.uniform(0.35, 1.0)
        disc(gd, (x, y), r, col + (210,))
        if rng.random() < 0.5:
            disc(gd, (x - r * 0.2, y - r * 0.4), r * 0.5,
                 lerp_col(col, (220, 226, 186), 0.35) + (180,))
    # Sea fans standing on the deck.
    for u, h, col in ((0.27, 14, (132, 96, 86)), (0.5, 11, (142, 124, 84)), (0.8, 16, (124, 90, 90))):
        a, b = far_gunwale(u), gunwale(u)
        x, y = lerp(a[0], b[0], 0.55), lerp(a[1], b[1], 0.55)
        for _k in range(18):
            ang = math.radians(-90 + rng.uniform(-55, 55))
            ln = h * rng.uniform(0.55, 1.0)
            mid = (x + math.cos(ang) * ln * 0.5 + rng.uniform(-1, 1), y + math.sin(ang) * ln * 0.5)
            end = (x + math.cos(ang) * ln, y + math.sin(ang) * ln)
            polyline(gd, [(x, y), mid, end], col + (150,), 0.35)
    # Weed streaming with the current.
    for _ in range(11):
        u = rng.uniform(0.05, 0.95)
        x, y = gunwale(u) if rng.random() < 0.5 else far_gunwale(u)
        ht = rng.uniform(8, 20)
        ph = rng.uniform(0, 6)
        pts = [(x + 1.6 * math.sin(ph + t * 4.0) * t + t * t * ht * 0.5, y - t * ht)
               for t in [i / 12 for i in range(13)]]
        polyline(gd, pts, (88, 120, 64, 130), rng.uniform(0.4, 0.7))
    growth = growth.filter(ImageFilter.GaussianBlur(0.35 * S))
    layer = Image.alpha_composite(layer, growth)

    # Distance haze: mix the whole wreck towards the water colour behind it.
    haze = vertical_gradient(WATER).convert("RGBA")
    amount = ImageChops.add(vertical_ramp(230, 400, 60, 30), horizontal_ramp(60, 238, 10, 80))
    haze.putalpha(ImageChops.multiply(layer.getchannel("A"), amount))
    layer = Image.alpha_composite(layer, haze)

    # A soft dark shadow/halo around the wreck sets it off the water.
    halo = layer.getchannel("A").filter(ImageFilter.GaussianBlur(6 * S))
    canvas = Image.alpha_composite(canvas, _flat((8, 30, 26), scale_mask(halo, 0.35)))
    return Image.alpha_composite(canvas, layer)


def _flat(colour, mask):
    img = Image.new("RGBA", mask.size, colour + (255,))
    img.putalpha(mask)
    return img


def draw_seabed(canvas, rng):
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    pts = []
    for i in range(0, W + 9, 4):
        x = i
        y = 372 + 6 * math.sin(x * 0.031 + 1.0) + 3 * math.sin(x * 0.11) - (x > 80) * 4 \
            + rng.uniform(-0.8, 0.8)
        pts.append((x, y))
    poly(d, pts + [(W + 8, H + 8), (-8, H + 8)], (38, 64, 48, 255))
    polyline(d, pts, (70, 100, 74, 200), 1.0)
    # Sand ripples and stones.
    for _ in range(60):
        x = rng.uniform(0, W)
        y = rng.uniform(378, H)
        polyline(d, [(x - 6, y), (x, y - 0.8), (x + 6, y)], (52, 80, 60, 140), 0.6)
    for _ in range(18):
        x = rng.uniform(0, W)
        y = rng.uniform(376, H - 4)
        r = rng.uniform(1.5, 4)
        disc(d, (x, y), r, (24, 40, 32, 255))
        disc(d, (x - r * 0.2, y - r * 0.3), r * 0.55, (60, 84, 64, 200))
    layer = layer.filter(ImageFilter.GaussianBlur(0.8 * S))
    # Sediment heaped against the buried forefoot.
    mound = radial_mask(100, 384, 38, 12, power=0.6, peak=255)
    layer = Image.alpha_composite(layer, _flat((40, 66, 50), mound))
    return Image.alpha_composite(canvas, layer)


# --- the diver --------------------------------------------------------------------------------

DIVER_ORIGIN = (140, 140)   # hips
DIVER_ANGLE = 14            # degrees the body tilts head-down, swimming to the left
DIVER_SCALE = 0.9


def diver_frame():
    """Map diver coordinates (x towards the head, y towards the back) to the picture."""
    a = math.radians(DIVER_ANGLE)
    h = (-math.cos(a), math.sin(a))      # forward (towards the head)
    n = (-math.sin(a), -math.cos(a))     # back (upwards)
    ox, oy = DIVER_ORIGIN
    k = DIVER_SCALE

    def to_screen(p):
        return (ox + k * (p[0] * h[0] + p[1] * n[0]), oy + k * (p[0] * h[1] + p[1] * n[1]))
    return to_screen, h


def fin_polygon(T, ankle, toe_dir_deg, length, splay):
    a = math.radians(toe_dir_deg)
    ux, uy = math.cos(a), math.sin(a)
    px, py = -uy, ux
    ax, ay = ankle
    side = [(0.0, 2.2), (0.25, 3.0), (0.6, 4.6), (0.92, splay), (1.0, splay * 0.6)]
    pts = [(ax + ux * length * t + px * w, ay + uy * length * t + py * w) for t, w in side]
    other = [(0.0, -2.0), (0.25, -2.6), (0.6, -4.0), (0.92, -splay), (1.0, -splay * 0.6)]
    back = [(ax + ux * length * t + px * w, ay + uy * length * t + py * w)
            for t, w in reversed(other)]
    return [T(p) for p in pts + back]


def draw_diver(canvas, target):
    """Draw the diver; returns (canvas, where the torch beam lands, where the bubbles start)."""
    T, fwd = diver_frame()
    k = DIVER_SCALE
    near = (12, 26, 26, 255)
    far = (26, 54, 48, 255)

    def cap(d, a, b, r, fill):
        capsule(d, T(a), T(b), r * k, fill)

    def dot(d, c, r, fill):
        disc(d, T(c), r * k, fill)

    back_layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    bd = ImageDraw.Draw(back_layer)
    # Far leg and fin (kicking down), far arm.
    cap(bd, (0, -1), (-21, -7), 4.3, far)
    cap(bd, (-21, -7), (-38, -4), 3.2, far)
    poly(bd, fin_polygon(T, (-38, -4), 178, 27, 6.0), far)
    cap(bd, (27, 2), (35, -7), 2.6, far)
    cap(bd, (35, -7), (45, -8), 2.3, far)
    back_layer = back_layer.filter(ImageFilter.GaussianBlur(0.3 * S))

    front = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    fd = ImageDraw.Draw(front)
    # Near leg and fin (kicking up).
    cap(fd, (0, 0), (-22, 4), 4.7, near)
    cap(fd, (-22, 4), (-39, 1), 3.4, near)
    poly(fd, fin_polygon(T, (-39, 1), 190, 28, 6.4), near)
    # Hips, torso and chest.
    cap(fd, (-2, 0), (10, 0.5), 6.6, near)
    cap(fd, (10, 0.5), (28, 0.5), 7.8, near)
    # Tank on the back, valve and first stage.
    cap(fd, (2, 10), (30, 10), 4.6, near)
    cap(fd, (30, 10), (34.5, 10), 1.6, near)
    dot(fd, (35.5, 10), 2.0, near)
    # Neck, head in its hood.
    cap(fd, (30, 1), (36, 0.5), 4.2, near)
    dot(fd, (40.5, 0.5), 5.8, near)
    # Regulator hose looping from the first stage to the mouth.
    polyline(fd, [T((35.5, 10)), T((41, 9.5)), T((46, 4)), T((46.5, -2))], near, 1.0)
    # Near arm reaching forward with the torch.
    cap(fd, (27, -2), (36, -10), 2.9, near)
    cap(fd, (36, -10), (47, -12), 2.5, near)
    cap(fd, (47, -12), (54, -14), 1.9, near)      # torch body
    dot(fd, (55, -14.4), 2.4, near)               # torch head
    front = front.filter(ImageFilter.GaussianBlur(0.3 * S))

    body = Image.alpha_composite(back_layer, front)

    # Rim light: edges facing the surface (upwards) pick up the light from above.
    a = body.getchannel("A")
    rim = ImageChops.subtract(a, ImageChops.offset(a, 0, int(1.3 * S)))
    rim = ImageChops.multiply(rim.filter(ImageFilter.GaussianBlur(0.6 * S)), a)
    body = Image.alpha_composite(body, _flat((126, 182, 150), scale_mask(rim, 0.85)))
    # Fainter cool light on the upper half of the body.
    side = ImageChops.subtract(a, ImageChops.offset(a, 0, int(4 * S)))
    side = ImageChops.multiply(side.filter(ImageFilter.GaussianBlur(1.5 * S)), a)
    body = Image.alpha_composite(body, _flat((70, 120, 104), scale_mask(side, 0.28)))

    d = ImageDraw.Draw(body)
    # Mask: a glint of glass on the face.
    poly(d, [T((42.6, 1.6)), T((46.0, 1.2)), T((46.2, -3.2)), T((42.8, -3.6))], (40, 80, 76, 255))
    poly(d, [T((44.6, 0.8)), T((45.8, 0.6)), T((45.9, -1.4)), T((44.8, -1.6))],
         (170, 220, 200, 230))
    # Tank band and a highlight along the cylinder.
    polyline(d, [T((22, 14.6)), T((22, 5.4))], (60, 90, 80, 220), 0.7)
    polyline(d, [T((4, 14.2)), T((29, 14.2))], (150, 200, 170, 150), 0.5)
    # Torch lens.
    dot(d, (56.3, -14.7), 1.5, (250, 246, 214, 255))

    # Torch beam: a soft cone towards the bow, fading with distance.
    lx, ly = T((56.3, -14.7))
    ang = math.atan2(target[1] - ly, target[0] - lx)
    dist = math.hypot(target[0] - lx, target[1] - ly)
    ln = dist * 1.25
    beam = Image.new("L", (BW, BH), 0)
    bmd = ImageDraw.Draw(beam)
    for i, spread in enumerate((14, 9, 5, 2.5)):
        sp = math.radians(spread)
        p1 = (lx + math.cos(ang - sp) * ln, ly + math.sin(ang - sp) * ln)
        p2 = (lx + math.cos(ang + sp) * ln, ly + math.sin(ang + sp) * ln)
        poly(bmd, [(lx, ly), p1, p2], 40 + i * 14)
    beam = beam.filter(ImageFilter.GaussianBlur(3 * S))
    beam = ImageChops.multiply(beam, radial_mask(lx, ly, ln, ln, power=1.0))

    canvas = Image.alpha_composite(canvas, _flat((236, 240, 200), scale_mask(beam, 0.8)))
    canvas = Image.alpha_composite(canvas, body)
    # Lamp glow at the lens.
    canvas = Image.alpha_composite(canvas, _flat((255, 250, 222),
                                                 radial_mask(lx, ly, 7, 7, power=1.8, peak=230)))
    return canvas, T((47.0, -3.0))


def draw_bubbles(canvas, rng, start):
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    x0, y0 = start
    y = y0 - 3
    drift = 0.0
    while y > -6:
        height = (y0 - y) / y0                        # 0 at the diver, 1 at the surface
        drift += rng.uniform(-0.6, 0.9)
        for _ in range(rng.randint(1, 4)):
            r = rng.uniform(0.6, 1.3) + height * rng.uniform(1.0, 2.6)
            x = x0 + drift + 2.5 * math.sin(y * 0.12) + rng.uniform(-2.5, 2.5) * (0.5 + height)
            yy = y + rng.uniform(-2, 2)
            disc(d, (x, yy), r, (150, 210, 190, 60), outline=(210, 240, 225, 210),
                 width=max(1, int(0.45 * S)))
            disc(d, (x - r * 0.35, yy - r * 0.4), max(0.3, r * 0.28), (245, 255, 245, 230))
        y -= rng.uniform(4, 9) * (1 + height * 0.8)
    layer = layer.filter(ImageFilter.GaussianBlur(0.2 * S))
    return Image.alpha_composite(canvas, layer)


def draw_particles(canvas, rng):
    layer = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    for _ in range(420):
        x, y = rng.uniform(0, W), rng.uniform(0, H)
        r = rng.uniform(0.25, 0.8)
        a = int(rng.uniform(40, 150) * (0.5 + 0.5 * y / H))
        disc(d, (x, y), r, (200, 228, 200, a))
    layer = layer.filter(ImageFilter.GaussianBlur(0.25 * S))
    canvas = Image.alpha_composite(canvas, layer)
    # A few large out-of-focus motes close to the viewer.
    bokeh = Image.new("RGBA", (BW, BH), (0, 0, 0, 0))
    d = ImageDraw.Draw(bokeh)
    for _ in range(12):
        x, y = rng.uniform(0, W), rng.uniform(30, H - 30)
        disc(d, (x, y), rng.uniform(2.5, 5.5), (190, 226, 196, rng.randint(18, 34)))
    bokeh = bokeh.filter(ImageFilter.GaussianBlur(1.6 * S))
    return Image.alpha_composite(canvas, bokeh)


def finish(canvas):
    # Darken towards the edges and corners.
    inner = radial_mask(W / 2, H * 0.45, W * 0.95, H * 0.78, power=0.7, peak=255)
    dark = ImageChops.invert(inner)
    canvas = Image.alpha_composite(canvas, _flat((2, 14, 14), scale_mask(dark, 0.75)))
    # Alpha: a rounded panel whose edges and corners fade out.
    inset, radius, feather = 5, 26, 5
    a = Image.new("L", (BW, BH), 0)
    ImageDraw.Draw(a).rounded_rectangle(
        [inset * S, inset * S, (W - inset) * S - 1, (H - inset) * S - 1], radius=radius * S, fill=255)
    a = a.filter(ImageFilter.GaussianBlur(feather * S))
    canvas.putalpha(ImageChops.multiply(canvas.getchannel("A"), a))
    small = canvas.resize((W, H), Image.LANCZOS)
    return small.filter(ImageFilter.UnsharpMask(radius=1.0, percent=40, threshold=2))


def make_picture():
    rng = random.Random(SEED)
    canvas = draw_water(rng)
    canvas = draw_surface(canvas, rng)
    canvas = draw_rays(canvas, rng)
    canvas = draw_far_wreckage(canvas)
    canvas = draw_far_reef(canvas, rng)
    canvas = draw_fish(canvas, rng)
    # The diver's torch lights a patch of the bow; the diver layer goes on top of the wreck.
    spot = hull_point(0.1, 0.3)
    diver_canvas, mouth = draw_diver(Image.new("RGBA", (BW, BH), (0, 0, 0, 0)), spot)
    canvas = draw_wreck(canvas, rng, spot)
    canvas = draw_seabed(canvas, rng)
    canvas = Image.alpha_composite(canvas, diver_canvas)
    canvas = draw_bubbles(canvas, rng, mouth)
    canvas = draw_particles(canvas, rng)
    return finish(canvas)


# ---------------------------------------------------------------------------------------------
# Output

HEADER = """\
// Built-in hero picture of the desktop app, as base64 text of a PNG.
// Generated by scripts/make_hero_image.py: edit and run that script instead of this file.
#pragma once

namespace q47 {{

// Base64 of a {w} x {h} RGBA PNG: a diver above the bow of a shipwreck in green water.
extern const char* const HERO_IMAGE_BASE64;

}}  // namespace q47
"""

SOURCE_HEAD = """\
// Built-in hero picture of the desktop app ({w} x {h} RGBA PNG, {n} bytes), as base64 text.
// Generated by scripts/make_hero_image.py: edit and run that script instead of this file.
// The text is split into short adjacent string literals to stay within compiler limits.
#include "resources/hero_image.h"

// clang-format off
namespace q47 {{

const char* const HERO_IMAGE_BASE64 =
"""


def main():
    img = make_picture()
    assert img.size == (W, H) and img.mode == "RGBA"
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=True)
    png = buf.getvalue()
    OUT_DIR.mkdir(exist_ok=True)
    (OUT_DIR / "hero.png").write_bytes(png)

    text = base64.b64encode(png).decode("ascii")
    chunks = [text[i:i + LITERAL_CHARS] for i in range(0, len(text), LITERAL_CHARS)]
    body = "\n".join('    "%s"' % c for c in chunks)
    src = SOURCE_HEAD.format(w=W, h=H, n=len(png)) + body + ";\n\n}  // namespace q47\n"
    (OUT_DIR / "hero_image.cpp").write_text(src, newline="\n")
    (OUT_DIR / "hero_image.h").write_text(HEADER.format(w=W, h=H), newline="\n")
    print("hero.png: %d x %d, %d bytes; base64 %d characters in %d literals"
          % (W, H, len(png), len(text), len(chunks)))


if __name__ == "__main__":
    main()
