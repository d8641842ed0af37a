"""Small fonts and pictures for the font check and picture decoding tests.

tiny_font() is a whole TrueType font of our own: printable ASCII, every
glyph but the space a square. crafted_jpeg() turns a baseline JPEG into one
whose first Huffman table claims more than 256 codes, which a decoder that
does not check the count writes past its tables on.
"""
import struct


def _table_checksum(data):
  data += b"\0" * (-len(data) % 4)
  return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables):
  """An sfnt file of the given {tag: bytes} tables, in tag order."""
  tags = sorted(tables)
  n = len(tags)
  power = 1
  while power * 2 <= n:
    power *= 2
  entry_selector = power.bit_length() - 1
  head = struct.pack(">IHHHH", 0x00010000, n, power * 16, entry_selector, n * 16 - power * 16)
  offset = 12 + 16 * n
  records, body = b"", b""
  for tag in tags:
    data = tables[tag]
    records += struct.pack(">4sIII", tag.encode(), _table_checksum(data), offset + len(body), len(data))
    body += data + b"\0" * (-len(data) % 4)
  return head + records + body


def tiny_font(ascender=800, descender=-200, height=700, first=0x20, last=0x7E, em=1000, left=100, bottom=0, width=400,
              box=None, heights=None):
  """`height` is the squares' height; the atlas sizes a line by ascender less
  descender, so a small line makes every glyph a huge bitmap. The squares
  span `left`..`left + width` across and `bottom`..`bottom + height` up, in
  an em square of `em` units. The
  characters `first`..`last` have glyphs. `heights` maps characters to
  squares of other heights. The header gives the squares' box as the box of
  all glyphs, or `box` (x min, y min, x max, y max) when given."""
  count = 1 + (last - first + 1)  # .notdef, then one glyph per character

  def square(height):
    out = struct.pack(">hhhhh", 1, left, bottom, left + width, bottom + height)  # one contour and its box
    out += struct.pack(">HH", 3, 0)  # last point 3, no instructions
    out += bytes([0x01] * 4)  # four points on the curve, 16-bit deltas
    out += struct.pack(">hhhh", left, 0, width, 0) + struct.pack(">hhhh", bottom, height, 0, -height)
    return out + b"\0" * (len(out) % 2)

  glyf, loca = b"", [0]
  for g in range(count):
    if g >= 2:  # glyph 1 is the space: no outline
      glyf += square((heights or {}).get(chr(first + g - 1), height))
    loca.append(len(glyf))
  head = struct.pack(">IIIIHH", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, em)
  head += b"\0" * 16 + struct.pack(">hhhh", *(box or (left, bottom, left + width, bottom + height)))
  head += struct.pack(">HHhhh", 0, 8, 2, 0, 0)
  hhea = struct.pack(">IhhhHhhhhhh", 0x00010000, ascender, descender, 0, 600, 100, 100, 500, 1, 0, 0)
  hhea += b"\0" * 8 + struct.pack(">hH", 0, count)
  maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, count, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
  hmtx = b"".join(struct.pack(">Hh", 600, left) for _ in range(count))
  segments = struct.pack(">HH", last, 0xFFFF) + b"\0\0" + struct.pack(">HH", first, 0xFFFF)
  segments += struct.pack(">HH", (1 - first) & 0xFFFF, 1) + struct.pack(">HH", 0, 0)
  sub = struct.pack(">HHHHHHH", 4, 14 + len(segments), 0, 4, 4, 1, 0) + segments
  cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
  return sfnt({
      "head": head, "hhea": hhea, "maxp": maxp, "hmtx": hmtx, "cmap": cmap,
      "loca": b"".join(struct.pack(">H", o // 2) for o in loca), "glyf": glyf,
      "name": struct.pack(">HHH", 0, 0, 6), "post": struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
  })


def moved_tables(font, tag, offset):
  """The font with the directory entry of `tag` pointing at `offset`."""
  n, = struct.unpack_from(">H", font, 4)
  out = bytearray(font)
  for i in range(n):
    at = 12 + 16 * i
    if font[at:at + 4] == tag.encode():
      struct.pack_into(">I", out, at + 8, offset)
  return bytes(out)


def crafted_jpeg(jpeg, codes=400):
  """`jpeg` with its first DHT segment replaced by one table of `codes` codes."""
  at = 2
  while at + 4 <= len(jpeg):
    marker, length = jpeg[at + 1], struct.unpack_from(">H", jpeg, at + 2)[0]
    if marker == 0xC4:
      counts = [0] * 16
      counts[14], counts[15] = codes // 2, codes - codes // 2
      table = bytes([0x00]) + bytes(counts) + bytes(i & 0xFF for i in range(codes))
      return jpeg[:at] + b"\xFF\xC4" + struct.pack(">H", 2 + len(table)) + table + jpeg[at + 2 + length:]
    at += 2 + length
  raise ValueError("no DHT segment")
