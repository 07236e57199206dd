"""What a build of the release preset linked into the programs, read one way for scripts/bom, which
makes the notices and the bill of materials of it, and for tests/package/check_licensing.py,
which holds them against a fresh link: the inputs a link map (-Wl,-Map) lists, the source file
each object names in its first DWARF compile unit (read with the build's objdump), and the link
command and CMake cache the build wrote."""

import os
import posixpath
import re
import shlex
import subprocess
from typing import NamedTuple, Optional

ARCHIVE_MEMBER = re.compile(r"^(?P<archive>\S+\.a)\((?P<member>[^)]+)\)")
# Depth 1: a compile unit's own entry, none of what it holds.
DWARF_UNITS = ["--dwarf=info", "--dwarf-depth=1"]
OBJDUMP_FILE = re.compile(r"^(\S+):\s+file format .*$", re.MULTILINE)
UNIT_ATTRIBUTE = re.compile(r"^\s+<[0-9a-f]+>\s+DW_AT_(name|comp_dir)\s*:(?: \(.*?\):)? (.*)$",
                            re.MULTILINE)


class Input(NamedTuple):
    """A library member or an object file the linker took in: the archive's or the object's path
    (the map's own, joined to the build folder where it is relative) and, in an archive, the
    member's name."""

    path: str
    member: Optional[str]

    @property
    def name(self):
        """As the notices and the bill of materials list it: "library.a(member.o)" or "crt2.o"."""
        library = os.path.basename(self.path)
        return f"{library}({self.member})" if self.member else library

    @property
    def object_name(self):
        """The object's name as objdump heads it: the member's, or the object file's own."""
        return self.member or os.path.basename(self.path)


def linked_inputs(map_path, build):
    """Every library member and object file the map says the link took in, in its order, apart
    from the build's own (what lies in the build folder is built from this project's sources):
    the members from the map's section of them, the object files from its LOAD lines."""
    build = os.path.realpath(build)
    with open(map_path, encoding="utf-8", errors="replace") as file:
        lines = file.read().splitlines()
    taken, section = [], False
    for line in lines:
        if line.startswith("Archive member included"):
            section = True
        elif line.startswith(("Discarded input sections", "Memory Configuration")):
            section = False
        member = ARCHIVE_MEMBER.match(line) if section else None
        if member:
            taken.append(Input(os.path.join(build, member["archive"]), member["member"]))
        elif not section and line.startswith("LOAD ") and line.endswith(".o"):
            taken.append(Input(os.path.join(build, line[5:]), None))
    return [taken_in for taken_in in taken
            if not os.path.realpath(taken_in.path).startswith(build + os.sep)]


def compile_units(objdump, path):
    """{object name: source path} of each object in an archive or object file, the path as the
    object's first DWARF compile unit names it, relative to its compilation folder; objects
    without debug information are left out."""
    text = subprocess.run([objdump, *DWARF_UNITS, path], check=True, capture_output=True,
                          text=True).stdout
    found = {}
    pieces = OBJDUMP_FILE.split(text)  # before the first object, then its name and its units...
    for name, units in zip(pieces[1::2], pieces[2::2]):
        first = {}
        for kind, value in UNIT_ATTRIBUTE.findall(units):
            first.setdefault(kind, value.strip())
        if "name" in first:
            found.setdefault(os.path.basename(name), unit_source(first))
    return found


def unit_source(unit):
    name, folder = unit["name"], unit.get("comp_dir")
    if posixpath.isabs(name) and folder:
        name = posixpath.relpath(name, folder)
    return posixpath.normpath(name)


class CompileUnits:
    """The source each object names, objdump run once per archive or object file."""

    def __init__(self, build):
        self.objdump, self.files = read_cache(build)["CMAKE_OBJDUMP"], {}

    def source(self, taken_in):
        if taken_in.path not in self.files:
            self.files[taken_in.path] = compile_units(self.objdump, taken_in.path)
        return self.files[taken_in.path].get(taken_in.object_name)


def read_cache(build):
    """The build's CMake cache: {variable: value}."""
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as file:
        for line in file:
            if not line.startswith(("#", "//")) and "=" in line:
                key, _, value = line.rstrip("\n").partition("=")
                cache[key.split(":")[0]] = value
    return cache


def link_command(build, program):
    """The command the build links the program with ("Setup.exe"), as CMake wrote it."""
    stem = program[:-4]
    with open(os.path.join(build, "CMakeFiles", f"{stem}.dir", "link.txt"),
              encoding="utf-8") as file:
        return shlex.split(file.read().strip().splitlines()[-1])
