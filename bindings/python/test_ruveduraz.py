"""The Python module against the built library and the software key.

RUV_BIN names the build's bin directory (libruveduraz.so, its modules, the
ruveduraz and softkey programs). Each test class works in a fresh store and
system drive of its own.
"""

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


if __name__ == "__main__":
    unittest.main()
