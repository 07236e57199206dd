"""scripts/bom's reading of machine-readable copyright files, on a fixture with the mixed forms
Debian writes: "and", "or" and "with" together, names SPDX does not know, DEP-5's escapes; and
its reading of what a link took in (scripts/linked.py), on a small map and objects made here."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
LOADER = importlib.machinery.SourceFileLoader("bom", os.path.join(SCRIPTS, "bom"))
bom = importlib.util.module_from_spec(importlib.util.spec_from_loader("bom", LOADER))
LOADER.exec_module(bom)
linked = bom.linked


class CopyrightFixture(unittest.TestCase):
    def setUp(self):
        self.copyright = bom.CopyrightFile("fixture", os.path.join(HERE, "fixtures", "copyright"))

    def test_each_source_gets_its_paragraphs_licence_as_an_spdx_expression(self):
        rows = [
            # source, SPDX expression, words its text must hold
            ("lib/plain.c", "ZPL-2.1", ["The default terms."]),
            ("mixed/a.c", "GPL-2.0-or-later OR (BSD-3-Clause AND ISC)",
             ["The GPL's grant.", "The BSD terms.", "The ISC terms."]),
            ("font/a.c", "GPL-2.0-or-later WITH Font-exception-2.0",
             ["with the font exception"]),
            ("own/a.c", "LicenseRef-public-domain AND MIT", ["No copyright.", "The MIT terms."]),
            # "\*" names a star itself, not any text.
            ("literal/*star.c", "ISC", ["The ISC terms."]),
            ("literal/xstar.c", "ZPL-2.1", ["The default terms."]),
        ]
        for source, expression, words in rows:
            with self.subTest(source=source):
                licence = self.copyright.licence(source)
                self.assertEqual(licence.expression, expression)
                for text in words:
                    self.assertIn(text, licence.text)

    def test_an_expression_that_does_not_parse_stops_naming_its_package(self):
        with self.assertRaises(bom.Unmapped) as stopped:
            self.copyright.licence("broken/a.c")
        self.assertIn("fixture", str(stopped.exception))
        self.assertIn("GPL-2+ or or ISC", str(stopped.exception))

    def test_package_urls_in_their_canonical_form(self):
        rows = [("g++-mingw-w64-i686-win32", "12.2.0-14+deb12u1", "amd64",
                 "pkg:deb/debian/g%2B%2B-mingw-w64-i686-win32@12.2.0-14+deb12u1?arch=amd64"),
                ("mingw-w64-i686-dev", "1:10.0.0-3", "all",
                 "pkg:deb/debian/mingw-w64-i686-dev@1:10.0.0-3?arch=all")]
        for package, version, arch, expected in rows:
            with self.subTest(package=package):
                self.assertEqual(bom.purl(package, version, arch), expected)


class Kit(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.build)
        os.makedirs(os.path.join(self.build, "generated", "kit-Setup"))

    def kit_of(self, sums):
        with open(os.path.join(self.build, "generated", "kit-Setup", "kit.sha256"), "w",
                  encoding="utf-8") as file:
            file.write(sums)
        return bom.kit(self.build)

    def test_the_installers_setup_starts_are_read_in_order_with_their_hashes(self):
        sums = f"{'a' * 64}  msttss22L.exe\n{'b' * 64}  Install.exe\n"
        self.assertEqual(self.kit_of(sums),
                         [("msttss22L.exe", "a" * 64), ("Install.exe", "b" * 64)])
        listed = bom.kit_components(self.kit_of(sums))
        self.assertEqual([(c["name"], c["hashes"]) for c in listed],
                         [("msttss22L.exe", [{"alg": "SHA-256", "content": "a" * 64}]),
                          ("Install.exe", [{"alg": "SHA-256", "content": "b" * 64}])])

    def test_a_setup_built_without_a_kit_lists_none(self):
        self.assertEqual(self.kit_of(""), [])


class WhatALinkTookIn(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_the_map_lists_the_members_and_objects_not_built_here(self):
        build = os.path.join(self.folder, "build")
        os.makedirs(build)
        with open(os.path.join(build, "Setup.map"), "w", encoding="utf-8") as file:
            file.write("Archive member included to satisfy reference by file (symbol)\n\n"
                       "CMakeFiles/Setup.dir/objects.a(WinMain.cpp.obj)\n"
                       "                              (--whole-archive)\n"
                       "/usr/lib/x/libmingwex.a(lib32_libmingwex_a-strtok_r.o)\n"
                       "                              x.o (strtok_r)\n"
                       "../elsewhere/libother.a(other.o)\n\n"
                       "Discarded input sections\n\n"
                       "/usr/lib/x/libnot.a(discarded.o)\n\n"
                       "LOAD /usr/lib/x/crt2u.o\n"
                       "LOAD CMakeFiles/Setup.dir/objects.a\n"
                       "LOAD libtolvanex_logic.a\n"
                       "LOAD own.o\n")
        taken = linked.linked_inputs(os.path.join(build, "Setup.map"), build)
        self.assertEqual([(taken_in.name, taken_in.object_name) for taken_in in taken], [
            ("libmingwex.a(lib32_libmingwex_a-strtok_r.o)", "lib32_libmingwex_a-strtok_r.o"),
            ("libother.a(other.o)", "other.o"),  # outside the build folder
            ("crt2u.o", "crt2u.o")])
        self.assertEqual(taken[1].path, os.path.join(os.path.realpath(build),
                                                     "../elsewhere/libother.a"))

    def test_each_object_names_the_source_of_its_first_compile_unit(self):
        sources = os.path.join(self.folder, "src")
        os.makedirs(sources)
        for name in ("named", "plain"):
            with open(os.path.join(sources, f"{name}.cpp"), "w", encoding="utf-8") as file:
                file.write(f"int {name}() {{ return 0; }}\n")
        # An absolute name, as GCC writes it, is made relative to the compilation folder.
        subprocess.run(["g++", "-g", "-c", os.path.join(sources, "named.cpp")], check=True,
                       cwd=self.folder)
        subprocess.run(["g++", "-c", "src/plain.cpp"], check=True, cwd=self.folder)
        subprocess.run(["ar", "rc", "libboth.a", "named.o", "plain.o"], check=True,
                       cwd=self.folder)
        for path in ("libboth.a", "named.o"):
            with self.subTest(path=path):
                self.assertEqual(linked.compile_units("objdump", os.path.join(self.folder, path)),
                                 {"named.o": "src/named.cpp"})


if __name__ == "__main__":
    unittest.main()
