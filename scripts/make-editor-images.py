#!/usr/bin/python3
"""Draws the editor's three images into resources/ and copies the embedded font there.

    scripts/make-editor-images.py

Needs Debian's python3-pil and fonts-open-sans (scripts/install-deps.sh). The output is
committed, so a build never runs this; rerun it only to change the artwork.
"""
import math
import shutil
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "resources"
FONT_DIR = Path("/usr/share/fonts/truetype/open-sans")

ACCENT = (64, 196, 182)        # teal of the wordmark's mark and the header's edge
WORDMARK = (236, 240, 242)


def save(image, name):
    image.save(OUT / name, optimize=True)
    print(f"{name}: {image.size[0]} x {image.size[1]}, {(OUT / name).stat().st_size} bytes")


def draw_mark(draw, cx, cy, r, colour, width):
    """The product mark: a source dot inside three arcs that open towards the listener."""
    draw.ellipse((cx - r * 0.22, cy - r * 0.22, cx + r * 0.22, cy + r * 0.22), fill=colour)
    for k, radius in enumerate((0.5, 0.75, 1.0)):
        rr = r * radius
        box = (cx - rr, cy - rr, cx + rr, cy + rr)
        draw.arc(box, start=-50 - 8 * k, end=50 + 8 * k, fill=colour, width=width)
        draw.arc(box, start=130 - 8 * k, end=230 + 8 * k, fill=colour, width=width)


def icon():
    """512 x 512 watermark: white on transparent, the editor draws it at low opacity."""
    scale = 4
    size = 512 * scale
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    centre = size / 2
    ring = size * 0.47
    draw.ellipse((centre - ring, centre - ring, centre + ring, centre + ring),
                 outline=(255, 255, 255, 255), width=10 * scale)
    draw_mark(draw, centre, centre, size * 0.36, (255, 255, 255, 255), 22 * scale)
    # Tick marks every 30 degrees on the outer ring, like a compass rose seen from above.
    for step in range(12):
        angle = math.radians(step * 30)
        inner, outer = ring - 28 * scale, ring - 8 * scale
        draw.line((centre + inner * math.sin(angle), centre - inner * math.cos(angle),
                   centre + outer * math.sin(angle), centre - outer * math.cos(angle)),
                  fill=(255, 255, 255, 255), width=6 * scale)
    # Half-transparent strokes keep the watermark faint behind the controls.
    image.putalpha(image.getchannel("A").point(lambda a: a * 140 // 255))
    save(image.resize((512, 512), Image.LANCZOS), "icon.png")


def banner():
    """4928 x 642 wordmark on transparent: the mark, then the product name in light capitals."""
    width, height = 4928, 642
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw_mark(draw, 321, height / 2, 280, ACCENT + (255,), 44)

    font = ImageFont.truetype(str(FONT_DIR / "OpenSans-Regular.ttf"), 520)
    text, tracking = "TESSARUNE", 110
    x = 760
    top = font.getbbox("T")[1]
    cap_height = font.getbbox("T")[3] - top
    y = (height - cap_height) / 2 - top
    for letter in text:
        draw.text((x, y), letter, font=font, fill=WORDMARK + (255,))
        x += font.getlength(letter) + tracking
    save(image, "tessarune_20220905.png")


def header():
    """800 x 103 dark strip with a transparent plate for the banner and a slot for the separator."""
    width, height = 800, 103
    image = Image.new("RGBA", (width, height))
    pixels = image.load()
    for y in range(height):
        shade = int(22 + 14 * y / (height - 1))
        for x in range(width):
            pixels[x, y] = (shade, shade, shade + 2, 255)

    # The editor stretches this to 400 x 53, so editor pixels are (x * 2, y * 103 / 53) here.
    cut = Image.new("L", (width, height), 255)
    cut_draw = ImageDraw.Draw(cut)
    cut_draw.rounded_rectangle((30, 18, 394, 68), radius=12, fill=0)      # banner at 20, 12, 172, 28
    cut_draw.rectangle((330, 76, 502, 80), fill=0)                         # separator beyond the version line
    cut = cut.filter(ImageFilter.GaussianBlur(1.2))
    image.putalpha(cut)

    edge = ImageDraw.Draw(image)
    edge.rectangle((0, height - 3, width, height - 1), fill=ACCENT + (255,))
    save(image, "header_tessarune.png")


def main():
    OUT.mkdir(exist_ok=True)
    shutil.copyfile(FONT_DIR / "OpenSans-Light.ttf", OUT / "OpenSans-Light.ttf")
    shutil.copyfile("/usr/share/doc/fonts-open-sans/copyright", OUT / "OpenSans-Light.copyright")
    icon()
    banner()
    header()


if __name__ == "__main__":
    main()
