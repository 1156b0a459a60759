#!/usr/bin/env python3
"""Pieces of the guest system: the kernel, its modules and the initramfs.

    guest_image.py kernel BZIMAGE VMLINUX
        Takes the uncompressed kernel (an ELF file, which QEMU boots directly
        through its PVH entry) out of a bzImage: finds the compressed payload
        by its magic bytes and decompresses it.
    guest_image.py modules MODULE_ROOT OUT_DIR NAME...
        Copies the named modules (and nothing else) out of a kernel's module
        tree, decompressed, into OUT_DIR, and writes OUT_DIR/order: the
        names in an order in which each comes after what it depends on (as
        the depends= field of its .modinfo section says).

The initramfs itself is written by `Archive` (newc cpio), used by the stage
harness; nothing here needs cpio, modinfo or root rights.
"""
import gzip
import lzma
import os
import shutil
import stat
import struct
import sys
import zlib

ELF_MAGIC = b"\x7fELF"


# ---- kernel ------------------------------------------------------------------

def _decompressors():
    def xz(data):
        return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)

    def lzma_alone(data):
        return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)

    def gz(data):
        return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)

    return [
        (b"\xfd7zXZ\x00", xz),
        (b"\x1f\x8b\x08", gz),
        (b"\x5d\x00\x00", lzma_alone),
    ]


def extract_vmlinux(bzimage_path, out_path):
    data = open(bzimage_path, "rb").read()
    if data.startswith(ELF_MAGIC):
        shutil.copyfile(bzimage_path, out_path)
        return
    for magic, decompress in _decompressors():
        start = data.find(magic)
        while start >= 0:
            try:
                out = decompress(data[start:])
            except (lzma.LZMAError, zlib.error, EOFError, OSError):
                out = b""
            if out.startswith(ELF_MAGIC):
                with open(out_path, "wb") as f:
                    f.write(out)
                return
            start = data.find(magic, start + 1)
    raise SystemExit("no compressed ELF kernel found in %s (zstd and lz4 payloads are not handled)"
                     % bzimage_path)


# ---- modules -----------------------------------------------------------------

def _read_module(path):
    raw = open(path, "rb").read()
    if path.endswith(".xz"):
        return lzma.decompress(raw)
    if path.endswith(".gz"):
        return gzip.decompress(raw)
    if path.endswith(".zst"):
        raise SystemExit("%s: zstd-compressed modules are not handled" % path)
    return raw


def modinfo(elf):
    """The key=value fields of an ELF64 little-endian module's .modinfo section."""
    if not elf.startswith(ELF_MAGIC) or elf[4] != 2 or elf[5] != 1:
        raise ValueError("not an ELF64 little-endian object")
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)

    def section(i):
        name, _type, _flags, _addr, offset, size = struct.unpack_from("<IIQQQQ", elf, shoff + i * shentsize)
        return name, offset, size

    _, str_off, str_size = section(shstrndx)
    names = elf[str_off:str_off + str_size]
    for i in range(shnum):
        name, offset, size = section(i)
        end = names.index(b"\0", name)
        if names[name:end] == b".modinfo":
            fields = {}
            for item in elf[offset:offset + size].split(b"\0"):
                if b"=" in item:
                    key, value = item.split(b"=", 1)
                    fields.setdefault(key.decode(), value.decode(errors="replace"))
            return fields
    return {}


def _canonical(name):
    return name.replace("-", "_")


def collect_modules(root, out_dir, wanted):
    found = {}
    for dirpath, _dirs, files in os.walk(root):
        for f in files:
            base = f.split(".ko")[0]
            if ".ko" in f and _canonical(base) in {_canonical(w) for w in wanted}:
                found[_canonical(base)] = os.path.join(dirpath, f)
    missing = [w for w in wanted if _canonical(w) not in found]
    if missing:
        raise SystemExit("modules not found under %s: %s (built into the kernel?)" % (root, " ".join(missing)))

    os.makedirs(out_dir, exist_ok=True)
    depends = {}
    file_of = {}
    for name, path in found.items():
        elf = _read_module(path)
        file_name = os.path.basename(path).split(".ko")[0] + ".ko"
        with open(os.path.join(out_dir, file_name), "wb") as f:
            f.write(elf)
        file_of[name] = file_name
        deps = modinfo(elf).get("depends", "")
        depends[name] = [_canonical(d) for d in deps.split(",") if d]

    order = []

    def visit(name, path):
        if name in order:
            return
        if name in path:
            raise SystemExit("module dependency loop: %s" % " -> ".join(path + [name]))
        for dep in depends.get(name, []):
            if dep not in depends:
                raise SystemExit("%s needs %s, which is not among the modules asked for" % (name, dep))
            visit(dep, path + [name])
        order.append(name)

    for w in wanted:
        visit(_canonical(w), [])
    with open(os.path.join(out_dir, "order"), "w") as f:
        for name in order:
            f.write(file_of[name] + "\n")
    return [file_of[n] for n in order]


# ---- initramfs ---------------------------------------------------------------

class Archive:
    """A newc cpio archive built in memory. Owners and modes are given per
    entry, so setuid bits and root-owned files need no root rights here."""

    def __init__(self):
        self._parts = []
        self._ino = 1000
        self._dirs = set()

    def _entry(self, name, mode, data=b"", uid=0, gid=0, nlink=1, rdev=(0, 0)):
        self._ino += 1
        name_b = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % v for v in (
            self._ino, mode, uid, gid, nlink, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_b), 0))
        part = header.encode() + name_b
        part += b"\0" * (-len(part) % 4)
        part += data
        part += b"\0" * (-len(part) % 4)
        self._parts.append(part)

    def directory(self, name, mode=0o755):
        name = name.strip("/")
        parent = os.path.dirname(name)
        if parent and parent not in self._dirs:
            self.directory(parent)
        if name not in self._dirs:
            self._dirs.add(name)
            self._entry(name, stat.S_IFDIR | mode, nlink=2)

    def file(self, name, data, mode=0o644, uid=0, gid=0):
        name = name.strip("/")
        if os.path.dirname(name):
            self.directory(os.path.dirname(name))
        if isinstance(data, str):
            data = data.encode()
        self._entry(name, stat.S_IFREG | mode, data, uid, gid)

    def host_file(self, name, path, mode=None):
        data = open(path, "rb").read()
        if mode is None:
            mode = stat.S_IMODE(os.stat(path).st_mode)
        self.file(name, data, mode)

    def symlink(self, name, target):
        name = name.strip("/")
        if os.path.dirname(name):
            self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor, mode=0o600):
        name = name.strip("/")
        if os.path.dirname(name):
            self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFCHR | mode, rdev=(major, minor))

    def data(self):
        trailer = Archive()
        trailer._entry("TRAILER!!!", 0, nlink=1)
        out = b"".join(self._parts) + trailer._parts[0]
        return out + b"\0" * (-len(out) % 512)


def main(argv):
    if len(argv) == 4 and argv[1] == "kernel":
        extract_vmlinux(argv[2], argv[3])
        print("vmlinux: %s (%d bytes)" % (argv[3], os.path.getsize(argv[3])))
        return 0
    if len(argv) >= 5 and argv[1] == "modules":
        order = collect_modules(argv[2], argv[3], argv[4:])
        print("modules: " + " ".join(order))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
