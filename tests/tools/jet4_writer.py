#!/usr/bin/env python3
"""Writes small Access 2000 (Jet 4) database files for tests.

    jet4_writer.py OUT.mdb TABLES.json

TABLES.json: {"tables": [{"name": "People",
                        "columns": [{"name": "Email", "type": "text", "size": 100}, ...],
                        "rows": [["a@example.com", ...], ...]}]}

Column types: text (size in characters, at most 255, default 255), memo, byte, integer
(16 bits), long, single, double, currency, datetime (values as ISO text
"2024-03-05T14:30:00", or a date alone), bool.
A null value is JSON null; a bool column has no null and stores null as false.

From Python: write_jet4(path, tables) with the same list of table dictionaries.

The file holds what a reader needs and nothing more: the header page, the system
catalog (MSysObjects) and, per table, its definition page, its data pages and the
long-value pages of its memos; no indexes, no relationships, no properties. Texts of
code points below U+0100 are stored in the format's compressed form, like the program
that made the format does, others as UTF-16LE; memos go inline when short, on one
long-value page when they fit one, else on a chain of pages.
"""

import datetime
import json
import struct
import sys

PAGE = 4096
DATA_HEADER = 0x0E          # row count at 0x0C, row offsets from 0x0E
MAX_ROWS_PER_PAGE = 255     # a long-value pointer keeps the row number in one byte
INLINE_MEMO_BYTES = 256     # longer memos go to long-value pages
LVAL_CHUNK = PAGE - DATA_HEADER - 2 - 4   # room for one chained piece per page

BOOL, BYTE, INT, LONG, MONEY, SINGLE, DOUBLE, DATETIME = 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08
TEXT, OLE, MEMO = 0x0A, 0x0B, 0x0C
TYPES = {
    "bool": (BOOL, 0),
    "byte": (BYTE, 1),
    "integer": (INT, 2),
    "long": (LONG, 4),
    "single": (SINGLE, 4),
    "currency": (MONEY, 8),
    "double": (DOUBLE, 8),
    "datetime": (DATETIME, 8),
    "text": (TEXT, None),
    "memo": (MEMO, 0),
    "ole": (OLE, 0),
}
FIXED_TYPES = {BOOL, BYTE, INT, LONG, MONEY, SINGLE, DOUBLE, DATETIME}
INTEGER_RANGES = {BYTE: ("<B", 0, 2**8), INT: ("<h", -2**15, 2**15), LONG: ("<i", -2**31, 2**31)}

DAY_ZERO = datetime.datetime(1899, 12, 30)


class LayoutError(ValueError):
    pass


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) % 256
        state[i], state[j] = state[j], state[i]
    out = bytearray(data)
    i = j = 0
    for n in range(len(out)):
        i = (i + 1) % 256
        j = (j + state[i]) % 256
        state[i], state[j] = state[j], state[i]
        out[n] ^= state[(state[i] + state[j]) % 256]
    return bytes(out)


def encode_text(text, may_compress=True):
    """UTF-16LE, or the compressed form (FF FE, one byte per character below U+0100,
    a zero byte switching to and from two bytes per character) when shorter."""
    raw = text.encode("utf-16-le")
    if not may_compress or len(text) == 0:
        return raw
    units = [raw[i:i + 2] for i in range(0, len(raw), 2)]
    # A unit whose low byte is zero would read as a switch in two-byte mode.
    if any(u[0] == 0 for u in units):
        return raw
    out = bytearray(b"\xff\xfe")
    compressed = True
    for u in units:
        single = u[1] == 0
        if single != compressed:
            out.append(0)
            compressed = single
        out += u[:1] if single else u
    if len(out) < len(raw) or raw[:2] == b"\xff\xfe":
        return bytes(out)
    return raw


def day_number(value):
    if isinstance(value, (int, float)):
        return float(value)
    text = str(value).strip().replace(" ", "T")
    try:
        moment = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise LayoutError("not an ISO date: %r" % (value,))
    delta = moment - DAY_ZERO
    fraction = (delta.seconds + delta.microseconds / 1e6) / 86400.0
    # Before day zero the time still counts forward from midnight: 29 Dec 1899 06:00
    # is -1.25.
    return delta.days - fraction if delta.days < 0 else delta.days + fraction


class Column:
    def __init__(self, layout, number):
        self.name = layout["name"]
        kind = layout.get("type", "text").lower()
        if kind not in TYPES:
            raise LayoutError("unknown column type %r (known: %s)" % (kind, ", ".join(sorted(TYPES))))
        self.kind = kind
        self.type, size = TYPES[kind]
        if self.type == TEXT:
            chars = int(layout.get("size", 255))
            if not 1 <= chars <= 255:
                raise LayoutError("text column %r: size must be 1 to 255" % self.name)
            self.chars = chars
            size = chars * 2
        self.size = size
        self.number = number
        self.fixed = self.type in FIXED_TYPES
        self.fixed_offset = 0
        self.var_index = 0


class Table:
    def __init__(self, layout, system=False):
        self.name = layout["name"]
        self.columns = [Column(c, i) for i, c in enumerate(layout["columns"])]
        if not self.columns:
            raise LayoutError("table %r has no columns" % self.name)
        self.rows = layout.get("rows", [])
        self.system = system
        offset = 0
        var = 0
        for column in self.columns:
            if column.fixed:
                column.fixed_offset = offset
                offset += column.size
            else:
                column.var_index = var
                var += 1
        self.var_count = var
        self.tdef_page = None
        self.data_pages = []


class PageFile:
    def __init__(self):
        self.pages = []

    def new(self):
        self.pages.append(bytearray(PAGE))
        return len(self.pages) - 1


class RowPage:
    """A data (or long-value) page filled from its end with rows."""

    def __init__(self, owner):
        self.owner = owner   # the table's definition page, or b"LVAL"
        self.rows = []

    def room(self):
        used = sum(len(r) for r in self.rows)
        return PAGE - DATA_HEADER - 2 * len(self.rows) - used

    def fits(self, row):
        return len(self.rows) < MAX_ROWS_PER_PAGE and self.room() >= len(row) + 2

    def add(self, row):
        self.rows.append(bytes(row))
        return len(self.rows) - 1

    def render(self):
        page = bytearray(PAGE)
        page[0] = 0x01
        page[1] = 0x01
        if isinstance(self.owner, bytes):
            page[4:8] = self.owner
        else:
            struct.pack_into("<I", page, 4, self.owner)
        struct.pack_into("<H", page, 0x0C, len(self.rows))
        end = PAGE
        for i, row in enumerate(self.rows):
            start = end - len(row)
            page[start:end] = row
            struct.pack_into("<H", page, DATA_HEADER + 2 * i, start)
            end = start
        struct.pack_into("<H", page, 2, end - DATA_HEADER - 2 * len(self.rows))
        return page


class Writer:
    def __init__(self, tables):
        self.file = PageFile()
        self.tables = tables
        self.lval_pages = []      # (page number, RowPage) still open for memos
        self.rendered = {}        # page number -> RowPage

    # -- long values -------------------------------------------------------------

    def lval_page(self, need):
        if self.lval_pages:
            number, page = self.lval_pages[-1]
            if page.fits(b"\0" * need):
                return number, page
        number = self.file.new()
        page = RowPage(b"LVAL")
        self.rendered[number] = page
        self.lval_pages.append((number, page))
        return number, page

    def memo_value(self, data):
        length = len(data)
        if length > 0x3FFFFFFF:
            raise LayoutError("memo too long")
        if length <= INLINE_MEMO_BYTES:
            return struct.pack("<III", length | 0x80000000, 0, 0) + data
        if length <= LVAL_CHUNK + 4:
            number, page = self.lval_page(length)
            row = page.add(data)
            return struct.pack("<III", length | 0x40000000, (number << 8) | row, 0)
        # A chain: each piece names the next; written back to front so every piece
        # knows its successor.
        pieces = [data[i:i + LVAL_CHUNK] for i in range(0, length, LVAL_CHUNK)]
        following = 0
        for piece in reversed(pieces):
            number = self.file.new()
            page = RowPage(b"LVAL")
            self.rendered[number] = page
            row = page.add(struct.pack("<I", following) + piece)
            following = (number << 8) | row
        return struct.pack("<III", length, following, 0)

    # -- rows --------------------------------------------------------------------

    def value_bytes(self, column, value):
        if column.type in INTEGER_RANGES:
            form, low, high = INTEGER_RANGES[column.type]
            v = int(value)
            if not low <= v < high:
                raise LayoutError("column %r: %r is out of the %s column's range" % (column.name, value, column.kind))
            return struct.pack(form, v)
        if column.type == SINGLE:
            return struct.pack("<f", float(value))
        if column.type == DOUBLE:
            return struct.pack("<d", float(value))
        if column.type == MONEY:
            return struct.pack("<q", int(round(float(value) * 10000)))
        if column.type == DATETIME:
            return struct.pack("<d", day_number(value))
        if column.type == TEXT:
            text = str(value)
            if len(text) > column.chars:
                raise LayoutError("column %r: text longer than %d characters" % (column.name, column.chars))
            return encode_text(text)
        if column.type == MEMO:
            text = str(value)
            return self.memo_value(encode_text(text, may_compress=len(text) <= 1024))
        if column.type == OLE:
            return self.memo_value(bytes(value))
        raise LayoutError("column %r: cannot store %r" % (column.name, value))

    def row_bytes(self, table, values):
        columns = table.columns
        if len(values) != len(columns):
            raise LayoutError("table %r: a row has %d values for %d columns" % (table.name, len(values), len(columns)))
        fixed_size = sum(c.size for c in columns if c.fixed)
        fixed = bytearray(fixed_size)
        mask = bytearray((len(columns) + 7) // 8)
        var_data = [b""] * table.var_count
        for column, value in zip(columns, values):
            if column.type == BOOL:
                present = bool(value)
            else:
                present = value is not None
                if present:
                    data = self.value_bytes(column, value)
                    if column.fixed:
                        fixed[column.fixed_offset:column.fixed_offset + column.size] = data
                    else:
                        var_data[column.var_index] = data
            if present:
                mask[column.number // 8] |= 1 << (column.number % 8)
        row = bytearray(struct.pack("<H", len(columns)))
        row += fixed
        if table.var_count:
            offsets = []
            for data in var_data:
                offsets.append(len(row))
                row += data
            offsets.append(len(row))   # the end of the variable data
            for offset in reversed(offsets):
                row += struct.pack("<H", offset)
            row += struct.pack("<H", table.var_count)
        row += mask
        return bytes(row)

    # -- table definitions ---------------------------------------------------------

    def tdef(self, table, row_count, usage_map, free_map):
        body = bytearray()
        body += struct.pack("<I", 0)              # length, filled in below
        body += struct.pack("<I", 0)
        body += struct.pack("<I", row_count)
        body += struct.pack("<I", 0)              # next autonumber
        body += bytes([0x01, 0, 0, 0])
        body += struct.pack("<I", 0)
        body += bytes(8)
        body += bytes([0x53 if table.system else 0x4E])
        body += struct.pack("<HHH", len(table.columns), table.var_count, len(table.columns))
        body += struct.pack("<II", 0, 0)          # logical and real indexes
        body += struct.pack("<II", usage_map, free_map)
        assert 8 + len(body) == 63
        for column in table.columns:
            flags = (0x01 if column.fixed else 0) | 0x02
            misc = 0x409 if column.type in (TEXT, MEMO) else 0
            entry = bytearray(25)
            entry[0] = column.type
            struct.pack_into("<H", entry, 5, column.number)
            struct.pack_into("<H", entry, 7, column.var_index if not column.fixed else 0)
            struct.pack_into("<H", entry, 9, column.number)
            struct.pack_into("<H", entry, 11, misc)
            entry[15] = flags
            entry[16] = 0x01 if column.type in (TEXT, MEMO) else 0
            struct.pack_into("<H", entry, 21, column.fixed_offset if column.fixed else 0)
            struct.pack_into("<H", entry, 23, 1 if column.type == BOOL else column.size)
            body += entry
        for column in table.columns:
            name = column.name.encode("utf-16-le")
            body += struct.pack("<H", len(name)) + name
        body += struct.pack("<H", 0xFFFF)   # end of the per-column page lists
        if 8 + len(body) > PAGE:
            raise LayoutError("table %r: too many columns for one definition page" % table.name)
        struct.pack_into("<I", body, 0, len(body))
        page = bytearray(PAGE)
        page[0] = 0x02
        page[1] = 0x01
        struct.pack_into("<H", page, 2, PAGE - 8 - len(body) - 8)
        page[8:8 + len(body)] = body
        return page

    # -- the file ------------------------------------------------------------------

    def header(self):
        page = bytearray(PAGE)
        page[0] = 0x00
        page[1] = 0x01
        page[4:4 + 15] = b"Standard Jet DB"
        page[0x14] = 0x01                                  # Jet 4
        plain = bytearray(128)   # a zero key at 0x3E: the pages are not encrypted
        struct.pack_into("<H", plain, 0x3C - 0x18, 1252)   # code page
        struct.pack_into("<H", plain, 0x6E - 0x18, 0x409)  # sort order
        page[0x18:0x18 + 128] = rc4(struct.pack("<I", 0x6B39DAC7), plain)
        return page

    def write(self, path):
        f = self.file
        f.new()          # header
        maps_page = f.new()
        catalog = Table({"name": "MSysObjects", "columns": [
            {"name": "Id", "type": "long"},
            {"name": "ParentId", "type": "long"},
            {"name": "Name", "type": "text", "size": 128},
            {"name": "Type", "type": "long"},
            {"name": "Flags", "type": "long"},
            {"name": "DateCreate", "type": "datetime"},
            {"name": "DateUpdate", "type": "datetime"},
            {"name": "LvProp", "type": "ole"},
        ]}, system=True)
        catalog.tdef_page = f.new()
        assert catalog.tdef_page == 2
        names = set()
        for table in self.tables:
            if table.name.lower() in names:
                raise LayoutError("two tables named %r" % table.name)
            names.add(table.name.lower())
            table.tdef_page = f.new()
        stamp = datetime.datetime(2024, 1, 1).isoformat()
        catalog.rows = [[2, 0, "MSysObjects", 1, 0x80000002 - 2**32, stamp, stamp, None]]
        catalog.rows += [[t.tdef_page, 0, t.name, 1, 0, stamp, stamp, None] for t in self.tables]

        for table in [catalog] + self.tables:
            current = None
            for values in table.rows:
                row = self.row_bytes(table, values)
                if len(row) + 2 > PAGE - DATA_HEADER:
                    raise LayoutError("table %r: a row of %d bytes does not fit a page" % (table.name, len(row)))
                if current is None or not current[1].fits(row):
                    number = f.new()
                    current = (number, RowPage(table.tdef_page))
                    self.rendered[number] = current[1]
                    table.data_pages.append(number)
                current[1].add(row)

        # Usage maps: one row each in the map page, a bit per page from page 0.
        maps = RowPage(0)
        self.rendered[maps_page] = maps
        map_bytes = 5 + (len(f.pages) + 7) // 8
        if (len(self.tables) + 1) * 2 * (map_bytes + 2) > PAGE - DATA_HEADER:
            raise LayoutError("too many pages for the usage maps of one page")
        for table in [catalog] + self.tables:
            bits = bytearray(map_bytes)
            for number in table.data_pages:
                bits[5 + number // 8] |= 1 << (number % 8)
            used = maps.add(bits)
            free = maps.add(bytes(map_bytes))
            f.pages[table.tdef_page] = self.tdef(table, len(table.rows), (maps_page << 8) | used,
                                                 (maps_page << 8) | free)

        f.pages[0] = self.header()
        for number, page in self.rendered.items():
            f.pages[number] = page.render()
        with open(path, "wb") as out:
            for page in f.pages:
                out.write(page)


def write_jet4(path, tables):
    """Writes the tables (dictionaries as in the command's TABLES.json) to path."""
    Writer([Table(t) for t in tables]).write(path)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], encoding="utf-8") as layout_file:
        layout = json.load(layout_file)
    try:
        write_jet4(argv[1], layout["tables"])
    except (LayoutError, KeyError, TypeError) as error:
        sys.stderr.write("jet4_writer: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
