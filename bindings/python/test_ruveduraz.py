"""The Python module against the built library and the software key.

RUV_BIN names the build's bin directory (libruveduraz.so, its modules, the
ruveduraz and softkey programs). Each test class works in a fresh store and
system drive of its own.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ruveduraz  # noqa: E402

BIN = os.environ.get("RUV_BIN", os.path.join(HERE, "..", "..", "build", "native", "bin"))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "e2e", "fixtures")
USER_PIN, ADMIN_PIN = "12345678", "87654321"


def run(*args, stdin=None):
    r = subprocess.run(list(args), input=stdin, capture_output=True, env=os.environ)
    if r.returncode != 0:
        raise AssertionError("%s: %s%s" % (" ".join(args), r.stdout.decode(), r.stderr.decode()))
    return r.stdout


class SoftwareKey(unittest.TestCase):
    """A formatted software key holding the fixture licence holder's pair and certificate."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ruveduraz-py-")
        os.environ["VMSOFTTOGM_STORE"] = os.path.join(cls.work, "store")
        os.environ["RUVEDURAZ_SYSTEM_DRIVE"] = os.path.join(cls.work, "drive")
        tool, softkey = os.path.join(BIN, "ruveduraz"), os.path.join(BIN, "softkey")
        run(tool, "config", "init", "--software-key")
        run(softkey, "create", "pykey", "--asym", "sm2", "--serial", "PY-0001")
        run(tool, "--soft", "format", "--admin-pin", ADMIN_PIN, "--user-pin", USER_PIN, "--tries", "5")
        os.environ["SOFTKEY_USER_PIN"] = USER_PIN
        run(softkey, "import", "pykey", "--app", "DZYYZZ_APP", "--container", "LAB_USERCERT", "--slot", "sign",
            "--key", os.path.join(FIXTURES, "holder_o.key.pem"), "--cert", os.path.join(FIXTURES, "holder_o.cer"))
        del os.environ["SOFTKEY_USER_PIN"]
        cls.lib = ruveduraz.Library(os.path.join(BIN, "libruveduraz.so"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_finds_the_key_and_its_holder(self):
        self.assertEqual(self.lib.keys(soft=True), [("SGD_SM2_1", "示例科技有限公司")])
        self.assertEqual(self.lib.keys(soft=True)[0].serial, "PY-0001")
        with self.lib.open(soft=True) as key:
            self.assertEqual(key.serial(), "PY-0001")
            self.assertEqual(key.alg_name, "SGD_SM2_1")
            self.assertIn("LAB_USERCERT", key.containers())

    def test_signs_and_verifies_in_every_form(self):
        document = "营业执照 document".encode("utf-8")
        with self.lib.open(soft=True) as key:
            key.login(USER_PIN)
            for sign_type in (0, 1, 2, 3):
                for digest in ("sm3", "sha1"):
                    with self.subTest(sign_type=sign_type, digest=digest):
                        sig = key.sign(document, pin=USER_PIN, sign_type=sign_type, digest=digest)
                        self.assertTrue(sig)
                        if sign_type:
                            self.assertEqual(sig[0], 0x30)
                        self.assertTrue(key.verify(sig, data=document, sign_type=sign_type, digest=digest))
            raw = key.sign(document, sign_type=0)
            with self.assertRaises(ruveduraz.Error) as caught:
                key.verify(raw, data=document + b"!", sign_type=0)
            self.assertNotEqual(caught.exception.code, 0)
            self.assertIn("code", str(caught.exception))

    def test_wrong_pins_tell_the_tries_left(self):
        with self.lib.open(soft=True) as key:
            with self.assertRaises(ruveduraz.PinError) as caught:
                key.login("wrong-pin")
            self.assertEqual(caught.exception.code, 0x0A000024)
            self.assertEqual(caught.exception.tries_left, 4)
            self.assertEqual(caught.exception.message, "wrong PIN")
            key.login(USER_PIN)  # restores the counter

    def test_a_pin_that_was_needed_and_not_given_is_told(self):
        with self.lib.open(soft=True) as key:
            with self.assertRaises(ruveduraz.PinError) as caught:
                key.sign(b"x")
            self.assertEqual(caught.exception.code, -140002)
            self.assertIsNone(caught.exception.tries_left)
            self.assertIn("the request was cancelled", str(caught.exception))
            self.assertIn("login()", str(caught.exception))

    def test_every_code_has_its_meaning(self):
        # The content changed: named, in both languages.
        with self.lib.open(soft=True) as key:
            key.login(USER_PIN)
            p7 = key.sign(b"the licence", pin=USER_PIN)
            with self.assertRaises(ruveduraz.Error) as caught:
                key.verify(p7, data=b"the licence, changed")
        e = caught.exception
        self.assertEqual((e.code, e.name), (-140122, "PKI_ERR_CONTENT_MISMATCH"))
        self.assertIn("the document was changed", e.message)
        self.assertIn("文档已被修改", e.chinese)
        self.assertEqual(ruveduraz.describe(0x0A000024)[0], "SAR_PIN_INCORRECT")
        self.assertEqual(ruveduraz.describe(42)[1], "unknown code")
        # The module's table, the tool's, the C# one and the README's come from one
        # source, and cover every code of the header.
        r = subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "scripts", "codes"), "--check"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        tool = json.loads(run(os.path.join(BIN, "ruveduraz"), "codes", "--json").decode("utf-8"))
        self.assertEqual({c["code"]: (c["name"], c["english"], c["chinese"]) for c in tool}, ruveduraz.CODES)

    def test_labels_round_trip(self):
        with self.lib.open(soft=True) as key:
            with self.assertRaises(ruveduraz.Error) as caught:
                key.write_label("PYNOTE", b"x")
            self.assertEqual(caught.exception.code, -140110)
            key.login(USER_PIN)
            key.write_label("PYNOTE", b"hello from python")
            self.assertIn(("PYNOTE", 3), key.labels())
            self.assertEqual(key.read_label("PYNOTE"), b"hello from python")
            key.delete_label("PYNOTE")
            with self.assertRaises(ruveduraz.Error) as caught:
                key.read_label("PYNOTE")
            self.assertEqual(caught.exception.code, 0x0A000031)
            self.assertEqual(caught.exception.message, "no such file")

    def test_certificate_information(self):
        with self.lib.open(soft=True) as key:
            cert = key.read_label("LAB_USERCERT_SIG")
            self.assertEqual(cert[0], 0x30)
            pub = key.public_key()
            self.assertEqual(len(pub), 91)
        with open(os.path.join(FIXTURES, "holder_o.cer"), "rb") as f:
            self.assertEqual(cert, f.read())
        info = ruveduraz.cert_info(self.lib, cert)
        self.assertEqual(info["version"], 3)
        self.assertEqual(info["serial"], "1001")
        self.assertEqual(info["subject"]["dn_o"], "示例科技有限公司")
        self.assertEqual(info["subject"]["dn_cn"], "张三")
        self.assertTrue(info["not_after"].endswith("Z"))
        self.assertTrue(info["xml"].startswith("<certinfo>"))
        with open(os.path.join(FIXTURES, "not_a_cert.der"), "rb") as f:
            with self.assertRaises(ruveduraz.Error):
                ruveduraz.cert_info(self.lib, f.read())


class SeveralKeys(unittest.TestCase):
    """Two keys of one kind: told apart by serial number and label."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ruveduraz-py-")
        os.environ["VMSOFTTOGM_STORE"] = os.path.join(cls.work, "store")
        os.environ["RUVEDURAZ_SYSTEM_DRIVE"] = os.path.join(cls.work, "drive")
        softkey = os.path.join(BIN, "softkey")
        run(os.path.join(BIN, "ruveduraz"), "config", "init", "--software-key")
        run(softkey, "create", "a", "--asym", "sm2", "--serial", "PY-A", "--label", "LEFT")
        run(softkey, "create", "b", "--asym", "sm2", "--serial", "PY-B", "--label", "RIGHT")
        cls.lib = ruveduraz.Library(os.path.join(BIN, "libruveduraz.so"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_keys_name_serials_and_labels(self):
        keys = self.lib.keys(soft=True)
        self.assertEqual([(k.serial, k.label) for k in keys], [("PY-A", "LEFT"), ("PY-B", "RIGHT")])
        self.assertEqual(keys[0], ("SGD_SM2_1", ""))

    def test_open_without_a_choice_says_how_to_make_one(self):
        with self.assertRaises(ruveduraz.KeyChoiceError) as caught:
            self.lib.open(soft=True)
        self.assertIn("pass index=", str(caught.exception))
        self.assertEqual(len(caught.exception.keys), 2)
        with self.lib.open(soft=True, index=1) as key:
            self.assertEqual(key.serial(), "PY-B")
        with self.assertRaises(ruveduraz.KeyChoiceError):
            self.lib.open(soft=True, index=2)


class CSharpExample(unittest.TestCase):
    """The C# example explains a failing code from the same table (Mono's mcs)."""

    def test_a_wrong_pin_is_explained(self):
        if not shutil.which("mcs") or not shutil.which("mono"):
            self.skipTest("no Mono here")
        work = tempfile.mkdtemp(prefix="ruveduraz-cs-")
        try:
            exe = os.path.join(work, "Example.exe")
            src = os.path.join(HERE, "..", "csharp")
            run("mcs", "-warnaserror+", "-out:" + exe, *(os.path.join(src, f) for f in
                                                        ("Ruveduraz.cs", "Codes.cs", "Example.cs")))
            os.environ["VMSOFTTOGM_STORE"] = os.path.join(work, "store")
            os.environ["RUVEDURAZ_SYSTEM_DRIVE"] = os.path.join(work, "drive")
            run(os.path.join(BIN, "ruveduraz"), "config", "init", "--software-key")
            run(os.path.join(BIN, "softkey"), "create", "cs", "--asym", "sm2")
            run(os.path.join(BIN, "ruveduraz"), "--soft", "format", "--admin-pin", ADMIN_PIN, "--user-pin", USER_PIN)
            env = dict(os.environ, LD_LIBRARY_PATH=BIN)
            r = subprocess.run(["mono", exe, "wrong-pin"], capture_output=True, env=env)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            err = r.stderr.decode("utf-8")
            self.assertIn("SAR_PIN_INCORRECT: wrong PIN / PIN 不正确", err)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
