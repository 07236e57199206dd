#!/usr/bin/env python3
"""Checks the shipped 32-bit programs (resources/programs.json) as files: format, subsystem,
imports, version information, icons, manifests, the Authenticode signature, and that building
again from the same sources gives the same bytes. The files are read with pefile (Debian's
python3-pefile), a maintained PE parser, the manifests with Python's xml.etree, each element in
the namespace Windows reads it in.

Usage: check_package.py --bin DIR --source DIR [--signed] [unittest options]
  --signed: the programs in DIR must carry a signature (scripts/sign); without it, none.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import programs as shipped  # noqa: E402 (scripts/programs.py: the programs and their facts)

ARGS = None

# Windows' own DLLs: nothing else may be needed at run time.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
SECURITY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0200, 0x0002

PROGRAMS = shipped.FILES
EXPECTED_STRINGS = {program.file: {"FileVersion": "1.00", "ProductVersion": "1.00",
                                   **program.version_strings}
                    for program in shipped.PROGRAMS}
SYSTEM32 = "%SystemRoot%\\system32\\"
# Windows takes a 32-bit program whose file name holds one of these for an installer ("How User
# Account Control works": "Filename includes keywords like install, setup, update"), and its
# compatibility layer loads version.dll for it before any of the program's code runs: whatever
# resources/programs.json says, such a program must pin it to System32.
INSTALLER_NAME = re.compile("install|setup|update", re.IGNORECASE)

ASM_V1, ASM_V2, ASM_V3 = (f"urn:schemas-microsoft-com:asm.v{n}" for n in (1, 2, 3))
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005, SETTINGS_2016, SETTINGS_2019 = (
    f"http://schemas.microsoft.com/SMI/{year}/WindowsSettings" for year in (2005, 2016, 2019))
NS = {"v1": ASM_V1, "v3": ASM_V3, "compatibility": COMPATIBILITY,
      "ws2005": SETTINGS_2005, "ws2016": SETTINGS_2016, "ws2019": SETTINGS_2019}


def tag(namespace, name):
    """An element's name as ElementTree spells it, with its namespace."""
    return f"{{{namespace}}}{name}"


def trust_info(namespace):
    return {tag(namespace, "trustInfo"): {tag(namespace, "security"): {
        tag(ASM_V3, "requestedPrivileges"): {tag(ASM_V3, "requestedExecutionLevel"): {}}}}}


# Where Windows reads each element the manifests use: each element, in its namespace, with what
# Windows reads inside it. An element anywhere else is not read, and Windows says nothing: a
# setting in another namespace is a setting the program does not have. From Microsoft's
# "Application manifests" (Win32 side-by-side assemblies): the assembly and its children in asm.v1,
# compatibility, and the examples that give dpiAware the 2005 WindowsSettings namespace,
# dpiAwareness and longPathAware the 2016 one and activeCodePage the 2019 one, inside the asm.v3
# application and windowsSettings, and trustInfo with its security in asm.v2 around
# requestedPrivileges in asm.v3; "Manifest file schema" for description; and "Security
# considerations for assistive technologies" for trustInfo all in asm.v3, the form ours use.
READ_BY_WINDOWS = {tag(ASM_V1, "assembly"): {
    tag(ASM_V1, "assemblyIdentity"): {},
    tag(ASM_V1, "description"): {},
    tag(ASM_V1, "file"): {},
    tag(ASM_V1, "dependency"): {
        tag(ASM_V1, "dependentAssembly"): {tag(ASM_V1, "assemblyIdentity"): {}}},
    **trust_info(ASM_V2),
    **trust_info(ASM_V3),
    tag(COMPATIBILITY, "compatibility"): {
        tag(COMPATIBILITY, "application"): {tag(COMPATIBILITY, "supportedOS"): {}}},
    tag(ASM_V3, "application"): {tag(ASM_V3, "windowsSettings"): {
        tag(SETTINGS_2005, "dpiAware"): {},
        tag(SETTINGS_2016, "dpiAwareness"): {},
        tag(SETTINGS_2016, "longPathAware"): {},
        # Where Windows would read it, so that the check below finds it there.
        tag(SETTINGS_2019, "activeCodePage"): {},
    }},
}}
WINDOWS_SETTINGS = "v3:application/v3:windowsSettings/"


def split_tag(name):
    """(namespace, local name) of an ElementTree name; no namespace is ""."""
    namespace, _, local = name[1:].rpartition("}") if name.startswith("{") else ("", "", name)
    return namespace, local


def namespaces_read(tree, found=None):
    """{local name: the namespaces Windows reads an element of that name in}."""
    found = {} if found is None else found
    for name, inside in tree.items():
        namespace, local = split_tag(name)
        found.setdefault(local, set()).add(namespace)
        namespaces_read(inside, found)
    return found


NAMESPACES_READ = namespaces_read(READ_BY_WINDOWS)


def unread_elements(element, readable, where=""):
    """Each element at or below `element` that lies where Windows does not read it, as
    (its path by local names, its namespace)."""
    namespace, local = split_tag(element.tag)
    path = f"{where}/{local}"
    if element.tag not in readable:
        return [(path, namespace)]
    return [fault for child in element
            for fault in unread_elements(child, readable[element.tag], path)]


def is_identity_version(version):
    """Four numbers of 0 to 65535, as "Application manifests" asks of assemblyIdentity's version:
    Windows refuses to start a program whose manifest has another."""
    parts = version.split(".")
    return len(parts) == 4 and all(re.fullmatch("[0-9]{1,5}", part) and int(part) <= 65535
                                   for part in parts)


def placement_faults(root):
    """An element where Windows does not read it, each as one line."""
    faults = []
    for path, namespace in unread_elements(root, READ_BY_WINDOWS):
        local = path.rpartition("/")[2]
        read_in = " or ".join(sorted(NAMESPACES_READ.get(local, ())))
        faults.append(f"{path} in namespace {namespace or '(none)'}: Windows does not read it "
                      "there" + (f" (it reads {local} in {read_in})" if read_in else ""))
    return faults


def version_faults(root):
    """An assemblyIdentity whose version Windows would refuse, each as one line."""
    return [f"assemblyIdentity {identity.get('name')}: version {version!r} is not four numbers "
            "of 0 to 65535, and Windows would not start the program"
            for identity in root.iter(tag(ASM_V1, "assemblyIdentity"))
            for version in [identity.get("version", "")]
            if not is_identity_version(version)]


def setting_faults(root, name):
    """A setting, read where Windows reads it, that is not what the program named `name`
    needs, each as one line."""
    def found(path, attribute=None):
        element = root.find(path, NS)
        if element is None:
            return None
        return element.text if attribute is None else element.get(attribute)

    expected = [
        # what, where Windows reads it, the attribute (None: the text), what it must be
        ("the execution level", ".//v3:requestedExecutionLevel", "level",
         shipped.BY_FILE[name].level),
        ("the description", "v1:description", None, shipped.BY_FILE[name].description),
        ("the processor", "v1:assemblyIdentity", "processorArchitecture", "x86"),
        # System awareness before Windows 10 1607, per-monitor v2 after: the first per-monitor
        # awareness leaves message boxes unscaled on a second monitor.
        ("dpiAware", WINDOWS_SETTINGS + "ws2005:dpiAware", None, "true"),
        ("dpiAwareness", WINDOWS_SETTINGS + "ws2016:dpiAwareness", None, "PerMonitorV2, System"),
        ("longPathAware", WINDOWS_SETTINGS + "ws2016:longPathAware", None, "true"),
        # None: a UTF-8 process code page would change the clipboard's 8-bit text.
        ("activeCodePage", WINDOWS_SETTINGS + "ws2019:activeCodePage", None, None),
    ]
    faults = [f"{what}: {there!r} where Windows reads it, not {value!r}"
              for what, path, attribute, value in expected
              for there in [found(path, attribute)]
              if there != value]
    controls = [a.get("name") for a in root.iterfind("v1:dependency/v1:dependentAssembly/"
                                                     "v1:assemblyIdentity", NS)]
    if "Microsoft.Windows.Common-Controls" not in controls:
        faults.append("no dependency on Common Controls 6")
    systems = root.findall("compatibility:compatibility/compatibility:application/"
                           "compatibility:supportedOS", NS)
    if len(systems) < 4:
        faults.append(f"{len(systems)} supportedOS where Windows reads them, not Windows 7 to 11")
    pinned = {f.get("name").lower(): f.get("loadFrom") for f in root.iterfind("v1:file", NS)}
    wanted = set(shipped.BY_FILE[name].system_dlls)
    if INSTALLER_NAME.search(name):
        wanted.add("version.dll")
    faults += [f"{dll} is not pinned to System32" for dll in sorted(wanted)
               if pinned.get(dll) != SYSTEM32]
    return faults


def manifest_faults(text, name):
    """What Windows would read otherwise than the program named `name` needs, in its manifest
    `text`, each fault as one line; none for a good manifest."""
    root = ElementTree.fromstring(text)
    return placement_faults(root) + version_faults(root) + setting_faults(root, name)


def resources(pe):
    """{(type, id): [bytes, ...]} for every resource with numeric type and id."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for ident in kind.directory.entries:
            for language in ident.directory.entries:
                leaf = language.data.struct
                found.setdefault((kind.id, ident.id), []).append(
                    pe.get_data(leaf.OffsetToData, leaf.Size))
    return found


def manifest(pe):
    """The program's manifest, as Windows finds it: resource 1 of type RT_MANIFEST."""
    return resources(pe)[(RT_MANIFEST, 1)][0]


def version_info(pe):
    """The fixed file and product versions, the strings by table, and the translations."""
    fixed = pe.VS_FIXEDFILEINFO[0]

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            for key, value in table.entries.items():
                strings[(table.LangID.decode(), key.decode())] = value.decode()
        for var in getattr(info, "Var", []):
            for value in var.entry.values():
                translations += [int(number, 16) for number in value.split()]
    return (four(fixed.FileVersionMS, fixed.FileVersionLS),
            four(fixed.ProductVersionMS, fixed.ProductVersionLS), strings, translations)


class ProgramFiles(unittest.TestCase):
    def program(self, name):
        with open(os.path.join(ARGS.bin, name), "rb") as f:
            return pefile.PE(data=f.read())

    def test_format(self):
        for name in PROGRAMS:
            with self.subTest(name):
                pe = self.program(name)
                self.assertEqual(pe.FILE_HEADER.Machine,
                                 pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
                self.assertEqual(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
                self.assertEqual(pe.OPTIONAL_HEADER.Subsystem,
                                 pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0, "no build time inside")
                # Signing tools rewrite the checksum; a stale one is rejected by some checks.
                self.assertTrue(pe.verify_checksum(), "PE checksum")

    def test_imports_only_system_dlls(self):
        for name in PROGRAMS:
            with self.subTest(name):
                dlls = {entry.dll.decode().lower()
                        for entry in self.program(name).DIRECTORY_ENTRY_IMPORT}
                self.assertIn("kernel32.dll", dlls)
                self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_dll_search_restricted_at_start(self):
        # Looked up by name at run time, so the name must be in the file.
        for name in PROGRAMS:
            with self.subTest(name):
                self.assertIn(b"SetDefaultDllDirectories\0", self.program(name).__data__)

    def test_version_information(self):
        for name in PROGRAMS:
            with self.subTest(name):
                pe = self.program(name)
                self.assertEqual(len(pe.VS_FIXEDFILEINFO), 1)
                file_version, product_version, strings, translations = version_info(pe)
                self.assertEqual(file_version, (1, 0, 0, 0))
                self.assertEqual(product_version, (1, 0, 0, 0))
                self.assertEqual(translations, [0x409, 1200])
                table = {key: value for (block, key), value in strings.items()
                         if block.upper() == "040904B0"}
                for key, value in EXPECTED_STRINGS[name].items():
                    self.assertEqual(table.get(key), value, key)
                self.assertTrue(table.get("CompanyName"))
                # The project's own licence, as LICENSE states its copyright.
                with open(os.path.join(ARGS.source, "LICENSE"), encoding="utf-8") as f:
                    licence = f.read().splitlines()
                self.assertEqual(licence[0], "MIT License")
                self.assertEqual(table.get("LegalCopyright"),
                                 next(line for line in licence if line.startswith("Copyright")))

    def test_icon_sizes(self):
        for name in PROGRAMS:
            with self.subTest(name):
                found = resources(self.program(name))
                groups = sorted(ident for kind, ident in found if kind == RT_GROUP_ICON)
                self.assertEqual(groups[:1], [1], "the application icon has the lowest id")
                group = found[(RT_GROUP_ICON, 1)][0]
                _, kind, count = struct.unpack_from("<HHH", group)
                self.assertEqual(kind, 1)
                sizes = set()
                for i in range(count):
                    width, height, _, _, _, _, size, ident = struct.unpack_from(
                        "<BBBBHHIH", group, 6 + 14 * i)
                    sizes.add((width, height))
                    image = found[(RT_ICON, ident)][0]
                    self.assertEqual(len(image), size)
                    # A Windows bitmap (not PNG), 32 bits a pixel: alpha, read by every version.
                    header_size, _, _, _, bit_count = struct.unpack_from("<IiiHH", image)
                    self.assertEqual((header_size, bit_count), (40, 32), (width, height))
                self.assertEqual(sizes, {(16, 16), (32, 32), (48, 48)})

    def test_manifest(self):
        for name in PROGRAMS:
            with self.subTest(name):
                self.assertEqual(manifest_faults(manifest(self.program(name)), name), [])

    def test_signature(self):
        """Signed: one PKCS#7 certificate entry at the end of the file. Unsigned: none."""
        for name in PROGRAMS:
            with self.subTest(name):
                pe = self.program(name)
                directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY]
                if not ARGS.signed:
                    self.assertEqual((directory.VirtualAddress, directory.Size), (0, 0))
                    continue
                # The directory's address is a file offset: the signature is not loaded.
                at, size = directory.VirtualAddress, directory.Size
                self.assertGreater(size, 8)
                self.assertEqual(at + size, len(pe.__data__), "the signature ends the file")
                length, revision, kind = struct.unpack_from("<IHH", pe.__data__, at)
                self.assertLessEqual(length, size)
                self.assertEqual((revision, kind),
                                 (WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA))

    def test_built_again_the_same(self):
        """A second build from the same sources, in another folder, gives the same bytes."""
        if ARGS.signed:
            self.skipTest("signed files differ from a build by their signature")
        with tempfile.TemporaryDirectory(prefix="tolvanex-again-") as again:
            # With the vendor's settings of this build, which may differ from the defaults.
            configure = ["cmake", "-S", ARGS.source, "-B", again, "--preset", "release"]
            cache_path = os.path.join(ARGS.bin, os.pardir, "CMakeCache.txt")
            with open(cache_path, encoding="utf-8") as cache:
                for line in cache:
                    if line.startswith("TOLVANEX_") and ":" in line.split("=", 1)[0]:
                        configure.append("-D" + line.rstrip("\n"))
            subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", again, "-j", str(os.cpu_count() or 2),
                            "--target", *(program.name for program in shipped.PROGRAMS)],
                           check=True, stdout=subprocess.DEVNULL)
            for name in PROGRAMS:
                with self.subTest(name):
                    with open(os.path.join(ARGS.bin, name), "rb") as first, \
                            open(os.path.join(again, "bin", name), "rb") as second:
                        self.assertTrue(first.read() == second.read(), f"{name} differs")


def moved(path, namespace, with_children=False):
    """A change to a manifest: the elements at `path` (and, with_children, all inside them, as
    when a namespace declaration is left out) put into `namespace`."""
    def change(root):
        for element in root.findall(path, NS):
            for each in element.iter() if with_children else [element]:
                each.tag = tag(namespace, split_tag(each.tag)[1])
    return change


def added(path, namespace, name, text):
    def change(root):
        ElementTree.SubElement(root.find(path, NS), tag(namespace, name)).text = text
    return change


def versioned(version):
    def change(root):
        root.find("v1:assemblyIdentity", NS).set("version", version)
    return change


def unpinned(dll):
    """The DLL left to the usual search, its <file> element taken out."""
    def change(root):
        for element in root.findall("v1:file", NS):
            if element.get("name") == dll:
                root.remove(element)
    return change


def described(text):
    def change(root):
        root.find("v1:description", NS).text = text
    return change


class ManifestCheck(unittest.TestCase):
    """The manifest check itself, on scratch copies of the shipped manifests with one fault put
    back into each: settings Windows would pass over in silence, a version it would refuse."""

    def scratch(self, name, changes):
        with open(os.path.join(ARGS.bin, name), "rb") as f:
            root = ElementTree.fromstring(manifest(pefile.PE(data=f.read())))
        for change in changes:
            change(root)
        return ElementTree.tostring(root)

    def test_each_fault_is_found(self):
        unread = "in namespace {}: Windows does not read it there"
        cases = [
            # what, program, changes, words one fault must hold (None: no fault at all)
            ("unchanged", "Tolvakey.exe", [], None),
            ("trustInfo and security in asm.v2, as \"Application manifests\" shows them",
             "Setup.exe",
             [moved("v3:trustInfo/v3:security", ASM_V2), moved("v3:trustInfo", ASM_V2)], None),
            ("dpiAware in the 2016 namespace", "Tolvakey.exe",
             [moved(WINDOWS_SETTINGS + "ws2005:dpiAware", SETTINGS_2016)],
             "/dpiAware " + unread.format(SETTINGS_2016)),
            ("dpiAwareness in the 2005 namespace", "Tolvakey.exe",
             [moved(WINDOWS_SETTINGS + "ws2016:dpiAwareness", SETTINGS_2005)],
             "/dpiAwareness " + unread.format(SETTINGS_2005)),
            ("longPathAware in the 2005 namespace, beside dpiAware", "Setup.exe",
             [moved(WINDOWS_SETTINGS + "ws2016:longPathAware", SETTINGS_2005)],
             "/longPathAware " + unread.format(SETTINGS_2005)),
            ("windowsSettings in asm.v1", "Tolvakey.exe",
             [moved("v3:application/v3:windowsSettings", ASM_V1)],
             "/windowsSettings " + unread.format(ASM_V1)),
            ("compatibility without its namespace declaration", "Tolvakey.exe",
             [moved("compatibility:compatibility", ASM_V1, with_children=True)],
             "/compatibility " + unread.format(ASM_V1)),
            ("trustInfo without its namespace declaration", "Setup.exe",
             [moved("v3:trustInfo", ASM_V1, with_children=True)],
             "/trustInfo " + unread.format(ASM_V1)),
            ("a UTF-8 code page where Windows reads it", "Tolvakey.exe",
             [added("v3:application/v3:windowsSettings", SETTINGS_2019, "activeCodePage",
                    "UTF-8")],
             "activeCodePage: 'UTF-8'"),
            ("a fifth version part, from one more TOLVANEX_VERSION_ define", "Tolvakey.exe",
             [versioned("1.0.0.0.0")], "version '1.0.0.0.0' is not four numbers"),
            ("three version parts", "Setup.exe", [versioned("1.0.0")],
             "version '1.0.0' is not four numbers"),
            ("a version part past 65535", "Tolvakey.exe", [versioned("1.0.65536.0")],
             "version '1.0.65536.0' is not four numbers"),
            ("version.dll left to the usual search", "Setup.exe", [unpinned("version.dll")],
             "version.dll is not pinned to System32"),
            ("another description than resources/programs.json's", "Tolvakey.exe",
             [described("Tolvakey")], "the description: 'Tolvakey' where Windows reads it"),
        ]
        for what, name, changes, words in cases:
            with self.subTest(what):
                faults = manifest_faults(self.scratch(name, changes), name)
                if words is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertTrue(any(words in fault for fault in faults), faults)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--signed", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
