"""ruveduraz from Python: the main job of a host program through ctypes.

No build step: the module loads the library (libruveduraz.so on Linux, the
32-bit ruveduraz.dll from a 32-bit Python on Windows) and calls its exported
functions as a C host does. Failures raise Error, which carries the library's
result code and a message.

    import ruveduraz
    lib = ruveduraz.Library("/path/to/bin/libruveduraz.so")
    with lib.open(soft=True) as key:
        key.login("12345678")
        p7 = key.sign(b"a document")
        key.verify(p7, data=b"a document")
        print(ruveduraz.cert_info(lib, key.read_label("LAB_USERCERT_SIG"))["subject"])

Texts cross the interface in GBK; this module encodes and decodes them.
"""

import ctypes
import os
import sys

__all__ = ["Error", "PinError", "Library", "Key", "cert_info", "DIGESTS"]

# Digest codes of the library.
DIGESTS = {"sm3": 1, "sha1": 0x8004, "sha256": 0x800C}

_LICENCE_LABELS = ("LAB_USERCERT_SIG", "LAB_USERCERT_ENC")
_PREFIXES = ("LBL_CONFIG_", "LBL_CERT_", "LBL_KEY_", "LBL_OTHER_")

_MESSAGES = {
    -1: "the operation failed (a setting missing from zorClient.conf, or data that cannot be encoded or decoded)",
    -140001: "an internal fault was caught",
    -140002: "bad argument, or an output buffer too small",
    -140004: "the detector zorautonk is missing",
    -140007: "the key's driver cannot be loaded",
    -140012: "the partner library dkharddll is missing",
    -140014: "no key is open",
    -140015: "this key is not open",
    -140019: "no certificate given",
    -140020: "the certificate cannot be read or its algorithm is unknown",
    -140104: "not a signedData message, or no signer",
    -140105: "no signer with the certificate's serial number",
    -140110: "log in first (the operation needs the user PIN)",
    -140111: "the choice of key was cancelled",
    -140114: "no key found",
    -140116: "the certificate's key differs from the key pair on the key",
    -140119: "no PIN given",
    0x0A000001: "the key reports a failure",
    0x0A00001A: "the signature does not verify",
    0x0A00001B: "no such key pair",
    0x0A00001C: "no such certificate",
    0x0A000023: "the key was removed",
    0x0A000024: "wrong PIN",
    0x0A000025: "the PIN is locked",
    0x0A00002D: "not logged in",
    0x0A00002E: "the application does not exist (format the key first)",
    0x0A000031: "no such file",
    0x0A000032: "unsupported digest",
}


class Error(Exception):
    """A failed call: `code` is the library's result code, `message` its meaning."""

    def __init__(self, what, code):
        self.code = code
        self.message = _MESSAGES.get(code, "error")
        super().__init__("%s failed: %s (code %d, 0x%08X)" % (what, self.message, code, code & 0xFFFFFFFF))


class PinError(Error):
    """A wrong or locked PIN; `tries_left` as the key tells it (0 when locked)."""

    def __init__(self, what, code, tries_left):
        super().__init__(what, code)
        self.tries_left = tries_left


class _Data(ctypes.Structure):
    _fields_ = [("length", ctypes.c_int32), ("value", ctypes.c_void_p)]


_HANDLE = ctypes.c_size_t  # 32-bit on Win32, pointer-sized on Linux


class _Row(ctypes.Structure):
    _fields_ = [("algName", ctypes.c_char_p), ("subject", ctypes.c_char_p), ("hDev", _HANDLE)]


if os.name == "nt":
    _FUNCTYPE = ctypes.WINFUNCTYPE
    _Loader = ctypes.WinDLL
else:
    _FUNCTYPE = ctypes.CFUNCTYPE
    _Loader = ctypes.CDLL

_SELECT = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(_Row), ctypes.c_int32,
                    ctypes.POINTER(ctypes.c_int32))
_GETPIN = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32)
_MSGBOX = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32)


class _Callbacks(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("selectDevice", _SELECT), ("getPin", _GETPIN),
                ("messageBox", _MSGBOX)]


def _gbk(text):
    return text.encode("gbk") if isinstance(text, str) else text


def _text(raw):
    return raw.decode("gbk", errors="replace") if raw else ""


def _buffer(data):
    data = bytes(data)
    return (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data or b"\0"), len(data)


class Library:
    """The loaded library. The host's windows are this object's: the library's own
    prompts never appear (a PIN is given to the calls, or asked by `ask_pin`)."""

    def __init__(self, path=None, ask_pin=None):
        if path is None:
            path = os.environ.get("RUVEDURAZ_LIBRARY") or ("ruveduraz.dll" if os.name == "nt" else "libruveduraz.so")
        self.dll = _Loader(path)
        _configure(self.dll)
        self._choose = None  # row index the selection answers with
        self._rows = []
        self.messages = []  # (caption, text) of the library's message boxes
        self._ask_pin = ask_pin

        def select(_ctx, rows, count, chosen):
            self._rows = [(_text(rows[i].algName), _text(rows[i].subject)) for i in range(count)]
            if self._choose is None or not 0 <= self._choose < count:
                return 0
            chosen[0] = self._choose
            return 1

        def get_pin(_ctx, out, capacity):
            pin = self._ask_pin() if self._ask_pin else None
            if not pin:
                return 0
            raw = _gbk(pin)
            if len(raw) >= capacity:
                return 0
            ctypes.memmove(out, raw + b"\0", len(raw) + 1)
            return 1

        def message(_ctx, text, caption, _type):
            self.messages.append((_text(caption), _text(text)))
            return 1

        # Kept alive as long as the library may call them.
        self._cb = _Callbacks(None, _SELECT(select), _GETPIN(get_pin), _MSGBOX(message))
        self.dll.pkiSetUiCallbacks(ctypes.byref(self._cb))

    def call(self, name, *args):
        return getattr(self.dll, name)(*args)

    def check(self, what, name, *args):
        rc = self.call(name, *args)
        if rc != 0:
            raise Error(what, rc)
        return rc

    def _init(self, app, soft):
        dev, hApp = _HANDLE(), _HANDLE()
        alg = ctypes.create_string_buffer(20)
        symm = ctypes.c_int32()
        if soft:
            rc = self.dll.pkiSoftInitApp(_gbk(app), 1, ctypes.byref(dev), ctypes.byref(hApp), alg, ctypes.byref(symm))
        else:
            rc = self.dll.pkiInit(_gbk(app), ctypes.byref(dev), ctypes.byref(hApp), alg, ctypes.byref(symm))
        return rc, dev.value, hApp.value, alg.value.decode("ascii", "replace")

    def keys(self, app="DZYYZZ_APP", soft=False):
        """The keys present: a list of (algorithms, licence holder)."""
        self._choose = None
        rc, dev, app_handle, alg = self._init(app, soft)
        if rc == 0:
            key = Key(self, dev, app_handle, alg)
            try:
                return [(alg, key.holder() if app_handle else "")]
            finally:
                key.close()
        if rc == -140111 and self._rows:
            return list(self._rows)
        raise Error("looking for keys", rc)

    def open(self, app="DZYYZZ_APP", soft=False, index=None):
        """Opens a key: the only one, or the index-th (0-based) of several."""
        self._choose = index
        rc, dev, app_handle, alg = self._init(app, soft)
        if rc != 0:
            raise Error("opening the key", rc)
        return Key(self, dev, app_handle, alg)


class Key:
    """An opened key (device and application handles). Use as a context manager."""

    def __init__(self, lib, hDev, hApp, alg_name):
        self.lib, self.hDev, self.hApp, self.alg_name = lib, hDev, hApp, alg_name
        self._d = lib.dll

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.hDev:
            self._d.pkiEnd(_HANDLE(self.hDev), _HANDLE(self.hApp))
        self.hDev = self.hApp = 0

    def _h(self):
        return _HANDLE(self.hDev), _HANDLE(self.hApp)

    def serial(self):
        out = ctypes.create_string_buffer(64)
        n = ctypes.c_int32()
        self.lib.check("reading the serial number", "pkiGetDevSerialNumber", *self._h(), out, ctypes.byref(n))
        return _text(out.value).split("||")[0]

    def login(self, pin, admin=False):
        """Verifies the user (or administrator) PIN without any dialog."""
        tries = ctypes.c_uint32()
        rc = self._d.pkiLoginExx(*self._h(), 0 if admin else 1, _gbk(pin), ctypes.byref(tries))
        if rc in (0x0A000024, 0x0A000025):
            raise PinError("verifying the PIN", rc, 0 if rc == 0x0A000025 else tries.value)
        if rc != 0:
            raise Error("verifying the PIN", rc)

    def logout(self):
        self.lib.check("logging out", "pkiLogout", *self._h())

    def _two_calls(self, what, fn, *args):
        out = _Data(0, None)
        self.lib.check(what, fn, *args, ctypes.byref(out))
        buf = ctypes.create_string_buffer(max(out.length, 1))
        out = _Data(len(buf), ctypes.cast(buf, ctypes.c_void_p))
        self.lib.check(what, fn, *args, ctypes.byref(out))
        return buf.raw[:out.length]

    def sign(self, data, pin=None, sign_type=3, digest="sm3", label="LAB_USERCERT_SIG"):
        """A signature of `data`: type 0 raw, 1 PKCS#7 with the data, 2 with the
        certificate only, 3 with both (DER)."""
        if digest not in DIGESTS:
            raise ValueError("unknown digest %r" % digest)
        buf, n = _buffer(data)
        return self._two_calls("signing", "pkiGetSignatureForPKCS7", *self._h(), _gbk(label), sign_type,
                               _gbk(pin) if pin else None, DIGESTS[digest], n, buf)

    def verify(self, signature, data=None, cert=None, sign_type=3, digest="sm3"):
        """Checks a signature (raises Error when it does not verify). The signer's
        certificate is `cert`, else the key's signature licence certificate."""
        if cert is None:
            cert = self.read_label("LAB_USERCERT_SIG")
        c, cn = _buffer(cert)
        d, dn = _buffer(data or b"")
        s, sn = _buffer(signature)
        self.lib.check("verifying the signature", "pkiVerifySignatureForPKCS7", *self._h(), sign_type,
                       DIGESTS[digest], cn, c, dn, d if data else None, sn, s)
        return True

    def read_label(self, label, label_type=None):
        """A file (type 0 to 3, default 3) or a licence certificate (type 1)."""
        if label_type is None:
            label_type = 1 if label in _LICENCE_LABELS else 3
        n = ctypes.c_uint32()
        self.lib.check("reading " + label, "pkiReadLabel", *self._h(), _gbk(label), label_type, None, ctypes.byref(n))
        buf = ctypes.create_string_buffer(max(n.value, 1))
        n = ctypes.c_uint32(len(buf))
        self.lib.check("reading " + label, "pkiReadLabel", *self._h(), _gbk(label), label_type, buf, ctypes.byref(n))
        return buf.raw[:n.value]

    def write_label(self, label, data, label_type=None):
        """Writes a file or a licence certificate (log in first)."""
        if label_type is None:
            label_type = 1 if label in _LICENCE_LABELS else 3
        buf, n = _buffer(data)
        self.lib.check("writing " + label, "pkiWriteLabel", *self._h(), _gbk(label), label_type, 2, buf, n)

    def delete_label(self, label, label_type=3):
        self.lib.check("deleting " + label, "pkiDeleteLabel", *self._h(), _gbk(label), label_type)

    def labels(self):
        """The files as (label, type); names without a type prefix as (name, None)."""
        buf = ctypes.create_string_buffer(640 + 2)
        n = ctypes.c_uint32(640)
        self.lib.check("listing the files", "pkiReadLabelList", *self._h(), 0, buf, ctypes.byref(n))
        result = []
        for name in buf.raw[:n.value].split(b"\0"):
            if not name:
                break
            name = _text(name)
            for t, prefix in enumerate(_PREFIXES):
                if name.startswith(prefix) and len(name) > len(prefix):
                    result.append((name[len(prefix):], t))
                    break
            else:
                result.append((name, None))
        return result

    def containers(self):
        n = ctypes.c_uint32()
        self.lib.check("listing the containers", "pkiGetContainerNameList", *self._h(), None, ctypes.byref(n))
        buf = ctypes.create_string_buffer(n.value + 2)
        self.lib.check("listing the containers", "pkiGetContainerNameList", *self._h(), buf, ctypes.byref(n))
        return [_text(x) for x in buf.raw[:n.value].split(b"\0") if x]

    def public_key(self, label="LAB_USERCERT_SIG"):
        """DER SubjectPublicKeyInfo of a container's signature (or, for *ENC, encryption) key."""
        return self._two_calls("reading the public key", "pkiGetPublicKey", *self._h(), _gbk(label))

    def holder(self):
        """The licence holder's name (organisation, else common name), or ""."""
        try:
            info = cert_info(self.lib, self.read_label("LAB_USERCERT_SIG"))
        except Error:
            return ""
        return info["subject"].get("dn_o") or info["subject"].get("dn_cn", "")


class _CertInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("version", ctypes.c_int32), ("serialNumber", ctypes.c_ubyte * 30),
                ("signAlgorithm", ctypes.c_ubyte * 38), ("notBefore", ctypes.c_ubyte * 20),
                ("notAfter", ctypes.c_ubyte * 28), ("keyAlgorithm", ctypes.c_ubyte * 30),
                ("publicKey", ctypes.c_ubyte * 302)]


assert ctypes.sizeof(_CertInfo) == 452


def _elements(xml, tag):
    """The text of each <tag>...</tag> child in order (a flat reading of the library's XML)."""
    start = xml.find("<%s>" % tag)
    end = xml.find("</%s>" % tag, start)
    if start < 0 or end < 0:
        return {}
    body, out, pos = xml[start + len(tag) + 2:end], {}, 0
    while True:
        a = body.find("<", pos)
        b = body.find(">", a)
        if a < 0 or b < 0:
            return out
        name = body[a + 1:b]
        c = body.find("</%s>" % name, b)
        if c < 0:
            return out
        out.setdefault(name, body[b + 1:c])
        pos = c + len(name) + 3


def cert_info(lib, cert):
    """What a DER certificate says: version, serial (hex), subject and issuer (dicts
    of dn_* elements), validity times as encoded, and the XML form itself."""
    c, n = _buffer(cert)
    record = (ctypes.c_ubyte * 456)()
    lib.check("reading the certificate", "pkiGetCertInfo", _HANDLE(0), _HANDLE(0), n, c, record)
    info = _CertInfo.from_buffer_copy(bytes(record)[4:])
    out = _Data(0, None)
    lib.check("reading the certificate", "pkiGetXMLCertInfo", _HANDLE(0), _HANDLE(0), n, c, ctypes.byref(out))
    buf = ctypes.create_string_buffer(out.length + 1)
    out = _Data(out.length, ctypes.cast(buf, ctypes.c_void_p))
    lib.check("reading the certificate", "pkiGetXMLCertInfo", _HANDLE(0), _HANDLE(0), n, c, ctypes.byref(out))
    xml = _text(buf.raw[:out.length])
    if "<subject>" not in xml:
        raise Error("reading the certificate", -140020)
    serial = xml[xml.find("<serialnum>") + 11:xml.find("</serialnum>")] if "<serialnum>" in xml else ""
    return {
        "version": info.version,
        "serial": serial,
        "subject": _elements(xml, "subject"),
        "issuer": _elements(xml, "issuer"),
        "not_before": bytes(info.notBefore).rstrip(b"\0").decode("ascii", "replace"),
        "not_after": bytes(info.notAfter).rstrip(b"\0").decode("ascii", "replace"),
        "xml": xml,
    }


def _configure(dll):
    """Argument types of the calls this module makes (handles pointer-sized)."""
    H, P, I = _HANDLE, ctypes.c_void_p, ctypes.c_int32
    S, PI, PU = ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_uint32)
    PH, PD = ctypes.POINTER(_HANDLE), ctypes.POINTER(_Data)
    sigs = {
        "pkiSetUiCallbacks": [ctypes.POINTER(_Callbacks)],
        "pkiInit": [S, PH, PH, P, PI],
        "pkiSoftInitApp": [S, I, PH, PH, P, PI],
        "pkiEnd": [H, H],
        "pkiGetDevSerialNumber": [H, H, P, PI],
        "pkiGetContainerNameList": [H, H, P, PU],
        "pkiLoginExx": [H, H, I, S, PU],
        "pkiLogout": [H, H],
        "pkiReadLabel": [H, H, S, I, P, PU],
        "pkiWriteLabel": [H, H, S, I, I, P, I],
        "pkiDeleteLabel": [H, H, S, I],
        "pkiReadLabelList": [H, H, I, P, PU],
        "pkiGetPublicKey": [H, H, S, PD],
        "pkiGetSignatureForPKCS7": [H, H, S, I, S, I, I, P, PD],
        "pkiVerifySignatureForPKCS7": [H, H, I, I, I, P, I, P, I, P],
        "pkiGetCertInfo": [H, H, I, P, P],
        "pkiGetXMLCertInfo": [H, H, I, P, PD],
    }
    for name, args in sigs.items():
        fn = getattr(dll, name)
        fn.argtypes = args
        fn.restype = I


if __name__ == "__main__":  # a quick look: python3 ruveduraz.py LIBRARY [--soft]
    lib = Library(sys.argv[1] if len(sys.argv) > 1 else None)
    for number, (alg, holder) in enumerate(lib.keys(soft="--soft" in sys.argv), 1):
        print(number, alg, holder)
