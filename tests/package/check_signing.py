#!/usr/bin/env python3
"""Checks scripts/sign on copies of the built programs, with throwaway certificates made by
openssl: signed files verify and carry their descriptions, a changed byte breaks them, removing
the signature gives back the unsigned build, a time stamp from a time-stamp server of the test's
own keeps the signatures valid after the certificate expires (and signing without one says so),
and every bad input ends with one clear line and leaves no program behind.

Usage: check_signing.py --bin DIR --source DIR [unittest options]
"""

import argparse
import calendar
import collections
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import programs  # noqa: E402 (scripts/programs.py: the programs and their descriptions)

ARGS = None
PROGRAMS = sorted(programs.FILES)
PASSWORD = "correct horse"
URL = "https://tolvanex.example/"
# The code-signing certificate's last day, as openssl writes it and reads it back.
GOOD_UNTIL = "20991231000000Z"
GOOD_UNTIL_TEXT = "Dec 31 00:00:00 2099 GMT"
# A day after it, within the time-stamp authority's own certificate (to 2199).
AFTER_GOOD_EXPIRED = calendar.timegm(time.strptime(GOOD_UNTIL, "%Y%m%d%H%M%SZ")) + 86400

CA_CONFIG = """\
[ca]
default_ca = throwaway
[throwaway]
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[codeSigning]
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[serverAuth]
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
# RFC 3161 asks a time-stamp authority's certificate for this one extended key usage, critical.
[timeStamping]
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""

# `openssl ts -reply`'s settings: the authority's certificate and key, the policy its time stamps
# name (an example arc), and the digests it accepts.
TSA_CONFIG = """\
[tsa]
default_tsa = throwaway
[throwaway]
serial = {dir}/tsa-serial
signer_cert = {certificate.pem}
signer_key = {certificate.key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
"""

Certificate = collections.namedtuple("Certificate", "pem pfx key")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def make_certificate(folder, name, usage, start, end):
    """A self-signed certificate with the given extended key usage and validity, as NAME.pem,
    with its key as NAME.pfx (password PASSWORD), and its key alone in a PEM file. `openssl ca` is
    the one OpenSSL 3.0 command that sets both ends of the validity, so an expired certificate can
    be made."""
    ca = os.path.join(folder, name + "-ca")
    os.mkdir(ca)
    open(os.path.join(ca, "index.txt"), "w").close()
    with open(os.path.join(ca, "serial"), "w") as f:
        f.write("1000\n")
    config = os.path.join(ca, "openssl.cnf")
    with open(config, "w") as f:
        f.write(CA_CONFIG.format(dir=ca))
    key, request = os.path.join(ca, "key.pem"), os.path.join(ca, "request.pem")
    pem, pfx = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".pfx")
    for command in (
            ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
             "-out", request, "-subj", f"/CN=Throwaway {name}"],
            ["openssl", "ca", "-batch", "-config", config, "-selfsign", "-keyfile", key,
             "-in", request, "-out", pem, "-notext", "-extensions", usage,
             "-startdate", start, "-enddate", end],
            ["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", pfx,
             "-passout", "pass:" + PASSWORD]):
        result = run(command)
        if result.returncode != 0:
            raise RuntimeError(" ".join(command) + "\n" + result.stderr)
    return Certificate(pem, pfx, key)


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    """Answers each RFC 3161 request with `openssl ts -reply`, as a time-stamp server does."""

    def do_POST(self):
        with tempfile.TemporaryDirectory(prefix="time-stamp-") as folder:
            query, reply = os.path.join(folder, "query.tsq"), os.path.join(folder, "reply.tsr")
            with open(query, "wb") as f:
                f.write(self.rfile.read(int(self.headers["Content-Length"])))
            result = run(["openssl", "ts", "-reply", "-config", self.server.config,
                          "-queryfile", query, "-out", reply])
            if result.returncode != 0:
                self.server.errors.append(result.stderr)
                self.send_error(500)
                return
            with open(reply, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class TimeStampServer(http.server.HTTPServer):
    """A time-stamp server of the test's own on the loopback address, on a port the system
    picks, for as long as the `with` block: none can be reached from the build machines."""

    def __init__(self, config):
        super().__init__(("127.0.0.1", 0), TimeStampHandler)
        self.config, self.errors = config, []
        self.url = f"http://127.0.0.1:{self.server_address[1]}/"

    def __enter__(self):
        self.thread = threading.Thread(target=self.serve_forever)
        self.thread.start()
        return self

    def __exit__(self, *exception):
        self.shutdown()
        self.thread.join()
        self.server_close()


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tolvanex-signing-")
        cls.addClassCleanup(shutil.rmtree, cls.work)
        cls.pem, cls.pfx, key = make_certificate(cls.work, "good", "codeSigning",
                                                 "20200101000000Z", GOOD_UNTIL)
        cls.passwordless_pfx = os.path.join(cls.work, "passwordless.pfx")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.pem,
                        "-out", cls.passwordless_pfx, "-passout", "pass:"],
                       check=True, capture_output=True)
        cls.server_pfx = make_certificate(cls.work, "server", "serverAuth",
                                          "20200101000000Z", "20991231000000Z").pfx
        cls.expired_pfx = make_certificate(cls.work, "expired", "codeSigning",
                                           "20200101000000Z", "20210101000000Z").pfx
        cls.tsa = make_certificate(cls.work, "tsa", "timeStamping",
                                   "20200101000000Z", "21991231000000Z")
        cls.tsa_config = os.path.join(cls.work, "tsa.cnf")
        with open(cls.tsa_config, "w") as f:
            f.write(TSA_CONFIG.format(dir=cls.work, certificate=cls.tsa))
        with open(os.path.join(cls.work, "tsa-serial"), "w") as f:
            f.write("01\n")
        # A port on the loopback address where nothing listens: connections to it are refused.
        cls.deaf = socket.socket()
        cls.addClassCleanup(cls.deaf.close)
        cls.deaf.bind(("127.0.0.1", 0))
        cls.not_pkcs12 = cls.pem
        cls.keyless_pfx = os.path.join(cls.work, "keyless.pfx")
        subprocess.run(["openssl", "pkcs12", "-export", "-nokeys", "-in", cls.pem,
                        "-out", cls.keyless_pfx, "-passout", "pass:" + PASSWORD],
                       check=True, capture_output=True)

    def unsigned(self, name):
        with open(os.path.join(ARGS.bin, name), "rb") as f:
            return f.read()

    def release_folder(self):
        """A fresh folder holding the built programs, as scripts/release leaves dist/."""
        folder = tempfile.mkdtemp(prefix="dist-", dir=self.work)
        for name in PROGRAMS:
            shutil.copy2(os.path.join(ARGS.bin, name), folder)
        return folder

    def sign(self, folder, **variables):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANEX_SIGN_")}
        # The time-stamp servers are on the loopback address, never behind a proxy.
        env.update(no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        env.update({k: v for k, v in variables.items() if v is not None})
        return run([os.path.join(ARGS.source, "scripts", "sign"), folder], env=env)

    def signed_folder(self):
        folder = self.release_folder()
        result = self.sign(folder, TOLVANEX_SIGN_PFX=self.pfx, TOLVANEX_SIGN_PASSWORD=PASSWORD,
                           TOLVANEX_SIGN_URL=URL)
        self.assertEqual(result.returncode, 0, result.stderr)
        return folder

    def verify(self, path, *options):
        """osslsigncode's verification, trusting the throwaway signer and time-stamp authority.
        Its status is 0 even when the time stamp fails verification: read its lines."""
        return run(["osslsigncode", "verify", "-CAfile", self.pem, "-TSA-CAfile", self.tsa.pem,
                    *options, "-in", path])

    def assert_sums_check(self, folder):
        with open(os.path.join(folder, "SHA256SUMS")) as f:
            self.assertEqual(sorted(line.split()[1] for line in f), PROGRAMS)
        result = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_without_variables_the_build_is_left_as_it_is(self):
        folder = self.release_folder()
        result = self.sign(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in PROGRAMS:
            with self.subTest(name), open(os.path.join(folder, name), "rb") as f:
                self.assertTrue(f.read() == self.unsigned(name), f"{name} changed")
        self.assert_sums_check(folder)

    def test_signed_programs_verify_and_carry_their_descriptions(self):
        folder = self.signed_folder()
        for name in PROGRAMS:
            with self.subTest(name):
                result = self.verify(os.path.join(folder, name))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Signature verification: ok", result.stdout)
                self.assertIn(f"Text description: {programs.BY_FILE[name].description}\n",
                              result.stdout)
                self.assertIn(f"URL description: {URL}\n", result.stdout)
                self.assertIn("Message digest algorithm  : SHA256", result.stdout)
        self.assert_sums_check(folder)
        # Every package check holds for the signed files too, and sees the signature.
        check = run([sys.executable, os.path.join(ARGS.source, "tests", "package",
                                                  "check_package.py"),
                     "--bin", folder, "--source", ARGS.source, "--signed"])
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_a_file_without_a_password_signs_with_the_password_set_empty(self):
        folder = self.release_folder()
        result = self.sign(folder, TOLVANEX_SIGN_PFX=self.passwordless_pfx,
                           TOLVANEX_SIGN_PASSWORD="")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in PROGRAMS:
            with self.subTest(name):
                result = self.verify(os.path.join(folder, name))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Signature verification: ok", result.stdout)

    def test_a_time_stamp_keeps_the_signatures_valid_after_the_certificate_expires(self):
        """Signed through scripts/sign with and without TOLVANEX_SIGN_TIMESTAMP_URL, the time
        stamp from a server of the test's own; verified now and after the certificate's end."""
        for stamped in (True, False):
            with self.subTest("time-stamped" if stamped else "not time-stamped"), \
                    TimeStampServer(self.tsa_config) as server:
                folder = self.release_folder()
                result = self.sign(folder, TOLVANEX_SIGN_PFX=self.pfx,
                                   TOLVANEX_SIGN_PASSWORD=PASSWORD,
                                   TOLVANEX_SIGN_TIMESTAMP_URL=server.url if stamped else None)
                self.assertEqual(result.returncode, 0, result.stderr)
                # Without a time stamp, one line says the signatures lapse, when, and the remedy.
                warnings = [line for line in result.stderr.splitlines()
                            if "TOLVANEX_SIGN_TIMESTAMP_URL" in line]
                if stamped:
                    self.assertEqual(warnings, [])
                else:
                    self.assertEqual(len(warnings), 1, result.stderr)
                    self.assertTrue(warnings[0].startswith("sign: warning: "), warnings[0])
                    self.assertIn(GOOD_UNTIL_TEXT, warnings[0])
                for name in PROGRAMS:
                    path = os.path.join(folder, name)
                    now = self.verify(path)
                    self.assertEqual(now.returncode, 0, now.stdout + now.stderr)
                    self.assertIn("Signature verification: ok", now.stdout)
                    # The time stamp's signature, and its chain to the authority's certificate.
                    self.assertEqual("Timestamp Server Signature verification: ok" in now.stdout,
                                     stamped, now.stdout)
                    later = self.verify(path, "-time", str(AFTER_GOOD_EXPIRED))
                    if stamped:
                        self.assertEqual(later.returncode, 0, later.stdout + later.stderr)
                        self.assertIn("Signature verification: ok", later.stdout)
                    else:
                        self.assertNotEqual(later.returncode, 0, later.stdout)
                        self.assertIn("certificate has expired", later.stdout + later.stderr)
                self.assertEqual(server.errors, [])

    def test_one_changed_byte_fails_verification(self):
        folder = self.signed_folder()
        for name in PROGRAMS:
            with self.subTest(name):
                path = os.path.join(folder, name)
                with open(path, "r+b") as f:
                    # Inside the code, far from the checksum and the signature.
                    f.seek(0x1000)
                    byte = f.read(1)
                    f.seek(0x1000)
                    f.write(bytes([byte[0] ^ 0x01]))
                result = self.verify(path)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("MISMATCH", result.stdout)

    def test_signature_removed_gives_the_unsigned_build(self):
        folder = self.signed_folder()
        for name in PROGRAMS:
            with self.subTest(name):
                stripped = os.path.join(folder, name + ".stripped")
                result = run(["osslsigncode", "remove-signature", "-in",
                              os.path.join(folder, name), "-out", stripped])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(stripped, "rb") as f:
                    self.assertTrue(f.read() == self.unsigned(name), f"{name} differs")

    def test_bad_input_ends_with_one_clear_line_and_no_program_left(self):
        missing = os.path.join(self.work, "no-such.pfx")
        deaf_url = f"http://127.0.0.1:{self.deaf.getsockname()[1]}/"
        cases = [
            # what, variables, the words the error must hold
            ("missing file", dict(TOLVANEX_SIGN_PFX=missing, TOLVANEX_SIGN_PASSWORD=PASSWORD),
             f"{missing} does not exist"),
            ("unreadable file (a folder)",
             dict(TOLVANEX_SIGN_PFX=self.work, TOLVANEX_SIGN_PASSWORD=PASSWORD),
             "cannot be read"),
            ("not a PKCS#12 file",
             dict(TOLVANEX_SIGN_PFX=self.not_pkcs12, TOLVANEX_SIGN_PASSWORD=PASSWORD),
             "is not a PKCS#12 file"),
            ("wrong password", dict(TOLVANEX_SIGN_PFX=self.pfx, TOLVANEX_SIGN_PASSWORD="wrong"),
             "wrong password"),
            ("empty password for a file with one",
             dict(TOLVANEX_SIGN_PFX=self.pfx, TOLVANEX_SIGN_PASSWORD=""), "wrong password"),
            ("certificate without its key",
             dict(TOLVANEX_SIGN_PFX=self.keyless_pfx, TOLVANEX_SIGN_PASSWORD=PASSWORD),
             "holds no certificate with its key"),
            ("password not set", dict(TOLVANEX_SIGN_PFX=self.pfx),
             "TOLVANEX_SIGN_PASSWORD is not set"),
            ("address without certificate", dict(TOLVANEX_SIGN_URL=URL),
             "TOLVANEX_SIGN_PFX is not set"),
            ("server certificate",
             dict(TOLVANEX_SIGN_PFX=self.server_pfx, TOLVANEX_SIGN_PASSWORD=PASSWORD),
             "is not for code signing"),
            ("expired certificate",
             dict(TOLVANEX_SIGN_PFX=self.expired_pfx, TOLVANEX_SIGN_PASSWORD=PASSWORD),
             "expired on Jan  1 00:00:00 2021 GMT"),
            ("time-stamp server not answering",
             dict(TOLVANEX_SIGN_PFX=self.pfx, TOLVANEX_SIGN_PASSWORD=PASSWORD,
                  TOLVANEX_SIGN_TIMESTAMP_URL=deaf_url),
             f"TOLVANEX_SIGN_TIMESTAMP_URL: no time stamp for {programs.FILES[0]} from "
             f"{deaf_url}"),
        ]
        for what, variables, words in cases:
            with self.subTest(what):
                folder = self.release_folder()
                result = self.sign(folder, **variables)
                self.assertEqual(result.returncode, 1, result.stdout)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("sign: error: "), lines[0])
                self.assertIn(words, lines[0])
                self.assertEqual(os.listdir(folder), [], "nothing to mistake for a signed file")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
