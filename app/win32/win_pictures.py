#!/usr/bin/env python3
"""Turns the tray window's drawings (the PNG files in app/pictures) into the
pictures a Windows resource file takes: icons (.ico) with 32-bit colour and
alpha, and the splash as a bottom-up 24-bit bitmap (.bmp).

    win_pictures.py icon IN.png OUT.ico SIZE...   one entry per size, largest first
    win_pictures.py bitmap IN.png OUT.bmp         transparent parts on white

Only the standard library: the PNG files are 8-bit RGBA, non-interlaced, as the
drawing program writes them; anything else is refused.
"""
import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows) with rows of (r, g, b, a) tuples, top row first."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError(f"{path}: cut short")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError(f"{path}: no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGBA without interlacing is taken")
    raw = zlib.decompress(idat)
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise ValueError(f"{path}: image data of the wrong size")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            corner = prev[i - 4] if i >= 4 else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = left
            elif kind == 2:
                pred = up
            elif kind == 3:
                pred = (left + up) // 2
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
            else:
                raise ValueError(f"{path}: unknown filter {kind}")
            line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return width, height, rows


def scaled(width, height, rows, size):
    """A square picture scaled down to size x size, each pixel the average of the
    area it covers, weighted by alpha so that transparent parts do not darken edges."""
    if width == size and height == size:
        return rows
    out = []
    for y in range(size):
        y0, y1 = y * height // size, max((y + 1) * height // size, y * height // size + 1)
        line = []
        for x in range(size):
            x0, x1 = x * width // size, max((x + 1) * width // size, x * width // size + 1)
            r = g = b = a = 0
            for sy in range(y0, y1):
                for sx in range(x0, x1):
                    pr, pg, pb, pa = rows[sy][sx]
                    r, g, b, a = r + pr * pa, g + pg * pa, b + pb * pa, a + pa
            n = (y1 - y0) * (x1 - x0)
            line.append((r // a, g // a, b // a, (a + n // 2) // n) if a else (0, 0, 0, 0))
        out.append(line)
    return out


def icon_image(rows, size):
    """One icon entry: a BITMAPINFOHEADER of double height, the BGRA pixels bottom
    up, then the AND mask (1 = transparent), rows padded to 32 bits."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for line in reversed(rows):
        for r, g, b, a in line:
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for line in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(line):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def write_icon(src, dst, sizes):
    width, height, rows = read_png(src)
    if width != height:
        raise ValueError(f"{src}: an icon must be square")
    images = [icon_image(scaled(width, height, rows, s), s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    with open(dst, "wb") as f:
        f.write(out)


def write_bitmap(src, dst):
    width, height, rows = read_png(src)
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for line in reversed(rows):
        row = bytearray()
        for r, g, b, a in line:
            # Transparent parts on white.
            row += bytes((
                (b * a + 255 * (255 - a) + 127) // 255,
                (g * a + 255 * (255 - a) + 127) // 255,
                (r * a + 255 * (255 - a) + 127) // 255,
            ))
        pixels += row + bytes(stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(dst, "wb") as f:
        f.write(head + info + bytes(pixels))


def main(argv):
    try:
        if len(argv) >= 5 and argv[1] == "icon":
            write_icon(argv[2], argv[3], [int(s) for s in argv[4:]])
        elif len(argv) == 4 and argv[1] == "bitmap":
            write_bitmap(argv[2], argv[3])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (OSError, ValueError, zlib.error) as e:
        print(f"win_pictures.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
