#!/usr/bin/env python3
"""Draws the busy animation (res/images/busy.gif): twelve dots on a circle,
the bright one running round with a fading tail. Run by hand when the picture
changes; the GIF it writes is committed."""
import math
import struct
import sys

SIZE = 48
FRAMES = 12
DOTS = 12
BACKGROUND = (213, 228, 242)   # the dialogs' light blue, for the soft edges
DOT = (43, 104, 178)
LEVELS = 15                    # shades between background and dot


def shade(level):
    t = level / (LEVELS - 1)
    return tuple(round(b + (d - b) * t) for b, d in zip(BACKGROUND, DOT))


def frame_pixels(step):
    centre = (SIZE - 1) / 2
    radius, dot_r = SIZE * 0.36, SIZE * 0.075
    pixels = bytearray(SIZE * SIZE)  # palette index; 0 is transparent
    for d in range(DOTS):
        age = (step - d) % DOTS
        strength = max(0.18, 1.0 - age / DOTS * 1.2)
        scale = 0.75 + 0.25 * strength
        angle = 2 * math.pi * d / DOTS - math.pi / 2
        cx, cy = centre + radius * math.cos(angle), centre + radius * math.sin(angle)
        r = dot_r * scale * 1.35
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if not (0 <= x < SIZE and 0 <= y < SIZE):
                    continue
                cover = 0
                for sy in range(4):
                    for sx in range(4):
                        px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                        cover += (px - cx - 0.5) ** 2 + (py - cy - 0.5) ** 2 <= r * r
                if cover:
                    level = max(1, round(cover / 16 * strength * (LEVELS - 1)))
                    pixels[y * SIZE + x] = max(pixels[y * SIZE + x], level)
    return pixels


def lzw(data, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code, width = end + 1, min_code_size + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    current = b""
    for value in data:
        candidate = current + bytes([value])
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            next_code, width = end + 1, min_code_size + 1
        current = bytes([value])
    if current:
        emit(table[current])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\x00")


def main(path):
    palette = [BACKGROUND] + [shade(i) for i in range(1, LEVELS)] + [(0, 0, 0)]
    palette += [(0, 0, 0)] * (16 - len(palette))
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", SIZE, SIZE, 0xF3, 0, 0)  # global table of 16 colours
    for colour in palette[:16]:
        gif += bytes(colour)
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for step in range(FRAMES):
        gif += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, 8, 0, 0)  # 80 ms, index 0 transparent
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        gif += bytes([4]) + sub_blocks(lzw(frame_pixels(step), 4))
    gif += b"\x3B"
    with open(path, "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "busy.gif")
