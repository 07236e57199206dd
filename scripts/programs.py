#!/usr/bin/python3
"""The shipped programs, as resources/programs.json, the one list of them, gives them: read here
for the scripts and the package checks, as cmake/Programs.cmake reads it for the build.

As a module: PROGRAMS, each a Program, in the file's order; FILES, their file names; BY_FILE;
KIT, the program built with the kit's pins (Setup), or None.

As a command, for the shell scripts: one line for each program, its FIELDs separated by tabs
(by default its name).

Usage: scripts/programs.py [FIELD ...]   FIELD: name, file, description
"""

import argparse
import json
import os
import sys

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "resources",
                    "programs.json")


class Program:
    def __init__(self, entry):
        self.name = entry["name"]
        self.file = self.name + ".exe"
        # One description everywhere: the manifest's, FileDescription and the signature's.
        self.description = entry["description"]
        self.kit = entry["kit"]
        self.level = entry["executionLevel"]["level"]
        # ProductName is the program's name, as Program.rc.in writes it.
        self.version_strings = dict(entry["versionStrings"], ProductName=self.name,
                                    FileDescription=self.description)
        self.system_dlls = entry.get("dllsFromSystem32", {}).get("dlls", [])


with open(LIST, encoding="utf-8") as f:
    PROGRAMS = [Program(entry) for entry in json.load(f)["programs"]]
FILES = [program.file for program in PROGRAMS]
BY_FILE = {program.file: program for program in PROGRAMS}
# One program at most is built with the kit's pins: cmake/Programs.cmake refuses a second.
KIT = next((program for program in PROGRAMS if program.kit), None)
FIELDS = ("name", "file", "description")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fields", nargs="*", metavar="FIELD", help=", ".join(FIELDS))
    fields = parser.parse_args().fields or ["name"]
    for field in fields:
        if field not in FIELDS:
            parser.error(f"no field {field!r}: one of {', '.join(FIELDS)}")
    for program in PROGRAMS:
        print("\t".join(getattr(program, field) for field in fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
