#!/usr/bin/env python3
"""windows-resources.py EXE VERSION LICENSE: reads the version resource and
the manifest back from a built Windows programme, prints them, and fails
when either is missing or does not say what the build put in: file and
product version VERSION (in the fixed part as VERSION.0), product name
tarvo-flash, a description, the copyright line of LICENSE; a manifest with
requestedExecutionLevel asInvoker, activeCodePage UTF-8 and longPathAware
true."""
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24


class Bad(Exception):
    pass


def resources(data):
    """{(type, name): bytes} of every resource in the PE file `data`."""
    if data[:2] != b"MZ":
        raise Bad("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise Bad("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise Bad("unknown optional header 0x%x" % magic)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_rva == 0 or rsrc_size == 0:
        raise Bad("no resource section")
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((vaddr, max(vsize, raw_size), raw_ptr))

    def offset(rva):
        for vaddr, size, raw in spans:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise Bad("address 0x%x is in no section" % rva)

    base = offset(rsrc_rva)
    found = {}

    def walk(at, path):
        named, numbered = struct.unpack_from("<HH", data, base + at + 12)
        for k in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * k)
            key = name if not name & 0x80000000 else "name@%x" % (name & 0x7FFFFFFF)
            if target & 0x80000000:
                if len(path) < 2:
                    walk(target & 0x7FFFFFFF, path + [key])
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                start = offset(rva)
                found.setdefault((path[0], path[1]), data[start:start + size])

    walk(0, [])
    return found


def version_info(block):
    """(fixed file version, fixed product version, {string: value}) of an RT_VERSION resource."""
    strings = {}
    fixed = {}

    def node(at, end, depth):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        if length == 0 or at + length > end:
            raise Bad("a broken version resource")
        stop = at + length
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if depth == 0:
            if key != "VS_VERSION_INFO" or value_length < 52:
                raise Bad("no VS_VERSION_INFO")
            signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", block, value_at)
            if signature != 0xFEEF04BD:
                raise Bad("no fixed file information")
            fixed["file"] = "%d.%d.%d.%d" % (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
            fixed["product"] = "%d.%d.%d.%d" % (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
            children = (value_at + value_length + 3) & ~3
        elif kind == 1 and depth == 3:
            # A string: its value length counts UTF-16 units, the NUL included.
            text = block[value_at:value_at + 2 * value_length].decode("utf-16-le")
            strings[key] = text.split("\0", 1)[0]
            return stop
        else:
            children = (value_at + value_length * (2 if kind == 1 else 1) + 3) & ~3
        if depth == 1 and key != "StringFileInfo":
            return stop
        while children < stop:
            children = (node(children, stop, depth + 1) + 3) & ~3
        return stop

    node(0, len(block), 0)
    return fixed["file"], fixed["product"], strings


def manifest_settings(text):
    """The settings of a manifest that matter here, by local name."""
    root = ET.fromstring(text)
    settings = {}
    for element in root.iter():
        local = element.tag.rsplit("}", 1)[-1]
        if local == "requestedExecutionLevel":
            settings[local] = element.get("level")
        elif local in ("activeCodePage", "longPathAware"):
            settings[local] = (element.text or "").strip()
    return settings


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    exe, version, license_path = argv[1:]
    with open(license_path, encoding="utf-8") as f:
        copyright_line = next((line.strip() for line in f if line.startswith("Copyright ")), "")
    with open(exe, "rb") as f:
        data = f.read()
    problems = []
    try:
        found = resources(data)
        blocks = [v for (t, _), v in found.items() if t == RT_VERSION]
        manifests = [v for (t, n), v in found.items() if t == RT_MANIFEST and n == 1]
        if not blocks:
            raise Bad("no version resource")
        file_version, product_version, strings = version_info(blocks[0])
        print("fixed: file version %s, product version %s" % (file_version, product_version))
        for key in sorted(strings):
            print("%s: %s" % (key, strings[key]))
        wanted = {
            "ProductName": "tarvo-flash",
            "FileVersion": version,
            "ProductVersion": version,
            "LegalCopyright": copyright_line,
        }
        for key, value in wanted.items():
            if strings.get(key) != value:
                problems.append("%s is %r, not %r" % (key, strings.get(key), value))
        if not strings.get("FileDescription"):
            problems.append("no FileDescription")
        for what, value in (("file", file_version), ("product", product_version)):
            if value != version + ".0":
                problems.append("the fixed %s version is %s, not %s.0" % (what, value, version))
        if not manifests:
            raise Bad("no manifest (resource 24, number 1)")
        settings = manifest_settings(manifests[0].decode("utf-8"))
        for key in sorted(settings):
            print("manifest %s: %s" % (key, settings[key]))
        wanted = {"requestedExecutionLevel": "asInvoker", "activeCodePage": "UTF-8", "longPathAware": "true"}
        for key, value in wanted.items():
            if settings.get(key) != value:
                problems.append("manifest %s is %r, not %r" % (key, settings.get(key), value))
    except (Bad, struct.error, ET.ParseError, UnicodeDecodeError, KeyError) as error:
        problems.append(str(error) or type(error).__name__)
    for problem in problems:
        print("%s: %s" % (exe, problem), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
