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

__all__ = ["Error", "PinError", "KeyChoiceError", "Library", "Key", "KeyInfo", "cert_info", "describe", "CODES",
           "DIGESTS"]

# Digest codes of the library.
DIGESTS = {"sm3": 1, "sha1": 0x8004, "sha256": 0x800C}

_LICENCE_LABELS = ("LAB_USERCERT_SIG", "LAB_USERCERT_ENC")
_PREFIXES = ("LBL_CONFIG_", "LBL_CERT_", "LBL_KEY_", "LBL_OTHER_")

# ---- codes: written by scripts/codes from tools/codes.txt; do not edit ----
# code: (name, English, Chinese)
CODES = {
    0: ('PKI_OK', 'success', '成功'),
    -1: ('PKI_ERR_CODEC', 'the operation failed (a setting missing from zorClient.conf, or data that cannot be encoded or decoded)', '操作失败（zorClient.conf 缺少设置，或数据无法编码、解码）'),
    -140001: ('PKI_ERR_FAULT', 'an internal fault was caught', '库内部发生异常'),
    -140002: ('PKI_ERR_BAD_ARGUMENT', 'bad argument, or an output buffer too small (also: the PIN request was cancelled)', '参数错误或输出缓冲区太小（口令输入被取消时也返回此码）'),
    -140004: ('PKI_ERR_DETECTOR_MISSING', 'the detector zorautonk is missing', '找不到检测模块 zorautonk'),
    -140005: ('PKI_ERR_DETECTOR_EXPORT', 'the detector lacks WHICH_KEY_Symm_Hash', '检测模块缺少 WHICH_KEY_Symm_Hash'),
    -140006: ('PKI_ERR_DETECTION_FAILED', 'the detector failed', '检测设备失败'),
    -140007: ('PKI_ERR_DRIVER_LOAD', "the key's driver cannot be loaded", '无法加载设备驱动'),
    -140009: ('PKI_ERR_CERTSTORE_MISSING', 'the certificate store library rudiradu is missing', '找不到证书库模块 rudiradu'),
    -140010: ('PKI_ERR_CERTSTORE_EXPORT', 'the certificate store library (or the partner library) lacks an entry point', '证书库模块（或合作方硬件库）缺少入口函数'),
    -140011: ('PKI_ERR_DRIVER_NAME', "the driver's name is too long", '驱动名称过长'),
    -140012: ('PKI_ERR_PARTNER_MISSING', 'the partner library dkharddll is missing', '找不到合作方硬件库 dkharddll'),
    -140013: ('PKI_ERR_PARTNER_EXPORT', 'the partner library lacks a function', '合作方硬件库缺少函数'),
    -140014: ('PKI_ERR_REGISTRY_EMPTY', 'no key is open', '没有已打开的设备'),
    -140015: ('PKI_ERR_NOT_REGISTERED', 'this key is not open (unknown handle)', '设备未打开（句柄未登记）'),
    -140016: ('PKI_ERR_XML_NO_OPEN', 'an XML element has no opening tag', 'XML 元素缺少开始标记'),
    -140017: ('PKI_ERR_XML_NO_CLOSE', 'an XML element has no closing tag', 'XML 元素缺少结束标记'),
    -140018: ('PKI_ERR_XML_CLOSE_FIRST', "an XML element's closing tag comes first", 'XML 元素的结束标记在开始标记之前'),
    -140019: ('PKI_ERR_NO_CERT', 'no certificate given', '未提供证书'),
    -140020: ('PKI_ERR_BAD_CERT', 'the certificate cannot be read or its algorithm is unknown', '证书无法解析或算法未知'),
    -140022: ('PKI_ERR_NO_ISSUER', 'no issuer among the CA certificates', 'CA 证书中没有该证书的签发者'),
    -140023: ('PKI_ERR_BAD_PUBKEY', 'bad public key', '公钥错误'),
    -140024: ('PKI_ERR_BAD_RSA_PRIVKEY', 'the RSA private key does not have its nine elements', 'RSA 私钥不是九个元素'),
    -140025: ('PKI_ERR_KEYID_MISMATCH', 'the key identifiers differ (not issued by this CA)', '密钥标识符不一致（不是该 CA 签发的）'),
    -140027: ('PKI_ERR_CERT_EXPIRED', 'the certificate is not within its validity (expired or not yet valid)', '证书不在有效期内（已过期或尚未生效）'),
    -140028: ('PKI_ERR_ISSUER_NOT_CA', 'the issuer is no CA (no basicConstraints cA TRUE, or a keyUsage without keyCertSign)', '签发者不是 CA（没有 cA 为 TRUE 的基本限制，或密钥用途不含证书签名）'),
    -140029: ('PKI_ERR_ISSUER_EXPIRED', "the issuer's certificate is not within its validity", '签发者证书不在有效期内'),
    -140030: ('PKI_ERR_ALGORITHM_MISMATCH', "the certificate's outer signature algorithm differs from the signed one", '证书外层签名算法与签名部分中的不一致'),
    -140103: ('PKI_ERR_NOT_ENVELOPED', 'not an envelopedData message', '不是数字信封（envelopedData）'),
    -140104: ('PKI_ERR_NOT_SIGNED', 'not a signedData message, or no signer', '不是签名数据（signedData）或没有签名者'),
    -140105: ('PKI_ERR_NO_MATCHING_PARTY', "no signer or recipient with the certificate's serial number", '没有与证书序列号对应的签名者或接收者'),
    -140106: ('PKI_ERR_BAD_PADDING', 'invalid padding after decryption, or the partner cipher failed', '解密后填充错误，或合作方硬件库加解密失败'),
    -140108: ('PKI_ERR_BASE64_CHAR', 'a character outside the Base64 alphabet', '含有 Base64 字母表以外的字符'),
    -140109: ('PKI_ERR_SIGNER_ALGORITHM', "the signer's key is neither RSA nor SM2", '签名者密钥既不是 RSA 也不是 SM2'),
    -140110: ('PKI_ERR_NOT_LOGGED_IN', 'log in first (the operation needs the user PIN)', '请先登录（该操作需要用户口令）'),
    -140111: ('PKI_ERR_DIALOG_CANCELLED', 'the choice of key was cancelled (several keys: choose one, e.g. with --key)', '设备选择已取消（有多个设备时请选择一个）'),
    -140114: ('PKI_ERR_NO_KEY', 'no key found', '未找到设备'),
    -140116: ('PKI_ERR_KEY_MISMATCH', "the certificate's key differs from the key pair on the key", '证书公钥与设备中的密钥对不一致'),
    -140117: ('PKI_ERR_DEVICE_LIST_UNSTABLE', 'the list of keys keeps changing', '设备列表不断变化'),
    -140118: ('PKI_ERR_DETECTOR_PASSED_ON', 'the detector reported a failure', '检测模块报告失败'),
    -140119: ('PKI_ERR_PIN_MISSING', 'no PIN given', '未提供口令'),
    -140120: ('PKI_ERR_SM3_FAILED', 'the SM3 digest failed', 'SM3 杂凑失败'),
    -140121: ('PKI_ERR_EXT_ENVELOPE_CIPHER', 'the envelope cipher is neither SM4 nor SM1', '信封算法既不是 SM4 也不是 SM1'),
    -140122: ('PKI_ERR_CONTENT_MISMATCH', 'the signed content differs from the data given (the document was changed)', '签名内容与所给数据不一致（文档已被修改）'),
    -14101: ('PKI_ERR_ADMIN_PIN', 'the administrator PIN was rejected', '管理员口令错误'),
    -14129: ('PKI_ERR_NO_ASYM_ALGORITHM', 'the key supports neither SM2 nor RSA', '设备既不支持 SM2 也不支持 RSA'),
    -14122: ('PKI_ERR_NO_MEMORY', 'out of memory', '内存不足'),
    0x0A000001: ('SAR_FAIL', 'the key reports a failure', '失败'),
    0x0A000002: ('SAR_UNKNOWNERR', 'the key reports an unknown error', '异常错误'),
    0x0A000003: ('SAR_NOTSUPPORTYETERR', 'the key does not support this', '不支持的服务'),
    0x0A000004: ('SAR_FILEERR', "the key's files are in error", '文件操作错误'),
    0x0A000005: ('SAR_INVALIDHANDLEERR', 'invalid handle', '无效的句柄'),
    0x0A000006: ('SAR_INVALIDPARAMERR', 'invalid parameter', '无效的参数'),
    0x0A000007: ('SAR_READFILEERR', 'reading a file failed', '读文件错误'),
    0x0A000008: ('SAR_WRITEFILEERR', 'writing a file failed', '写文件错误'),
    0x0A000009: ('SAR_NAMELENERR', 'a name is too long', '名称长度错误'),
    0x0A00000A: ('SAR_KEYUSAGEERR', 'the key may not be used this way', '密钥用途错误'),
    0x0A00000B: ('SAR_MODULUSLENERR', 'wrong modulus length', '模的长度错误'),
    0x0A00000C: ('SAR_NOTINITIALIZEERR', 'not initialised', '未初始化'),
    0x0A00000D: ('SAR_OBJERR', 'object error', '对象错误'),
    0x0A00000E: ('SAR_MEMORYERR', 'the key is out of memory', '内存错误'),
    0x0A00000F: ('SAR_TIMEOUTERR', 'timed out', '超时'),
    0x0A000010: ('SAR_INDATALENERR', 'wrong input length', '输入数据长度错误'),
    0x0A000011: ('SAR_INDATAERR', 'wrong input data', '输入数据错误'),
    0x0A000012: ('SAR_GENRANDERR', 'generating random numbers failed', '生成随机数错误'),
    0x0A000013: ('SAR_HASHOBJERR', 'hash object error', 'HASH 对象错误'),
    0x0A000014: ('SAR_HASHERR', 'the digest failed', 'HASH 运算错误'),
    0x0A000015: ('SAR_GENRSAKEYERR', 'generating the RSA key failed', '产生 RSA 密钥错误'),
    0x0A000016: ('SAR_RSAMODULUSLENERR', 'wrong RSA modulus length', 'RSA 密钥模长错误'),
    0x0A000017: ('SAR_CSPIMPRTPUBKEYERR', 'importing the public key failed', 'CSP 服务导入公钥错误'),
    0x0A000018: ('SAR_RSAENCERR', 'RSA encryption failed', 'RSA 加密错误'),
    0x0A000019: ('SAR_RSADECERR', 'RSA decryption failed', 'RSA 解密错误'),
    0x0A00001A: ('SAR_HASHNOTEQUALERR', 'the signature does not verify', 'HASH 值不相等（签名验证失败）'),
    0x0A00001B: ('SAR_KEYNOTFOUNTERR', 'no such key pair', '密钥未发现'),
    0x0A00001C: ('SAR_CERTNOTFOUNTERR', 'no such certificate', '证书未发现'),
    0x0A00001D: ('SAR_NOTEXPORTERR', 'the object cannot be exported', '对象未导出'),
    0x0A00001E: ('SAR_DECRYPTPADERR', 'wrong padding after decryption', '解密时做补丁错误'),
    0x0A00001F: ('SAR_MACLENERR', 'wrong MAC length', 'MAC 长度错误'),
    0x0A000020: ('SAR_BUFFER_TOO_SMALL', 'buffer too small', '缓冲区不足'),
    0x0A000021: ('SAR_KEYINFOTYPEERR', 'wrong key type (the container holds keys of the other kind)', '密钥类型错误（容器中是另一种密钥）'),
    0x0A000022: ('SAR_NOT_EVENTERR', 'no event', '无事件错误'),
    0x0A000023: ('SAR_DEVICE_REMOVED', 'the key was removed', '设备已移除'),
    0x0A000024: ('SAR_PIN_INCORRECT', 'wrong PIN', 'PIN 不正确'),
    0x0A000025: ('SAR_PIN_LOCKED', 'the PIN is locked', 'PIN 被锁死'),
    0x0A000026: ('SAR_PIN_INVALID', 'invalid PIN', 'PIN 无效'),
    0x0A000027: ('SAR_PIN_LEN_RANGE', 'the PIN is too short or too long', 'PIN 长度错误'),
    0x0A000028: ('SAR_USER_ALREADY_LOGGED_IN', 'already logged in', '用户已经登录'),
    0x0A000029: ('SAR_USER_PIN_NOT_INITIALIZED', 'the user PIN has not been set', '没有初始化用户口令'),
    0x0A00002A: ('SAR_USER_TYPE_INVALID', 'wrong PIN type', 'PIN 类型错误'),
    0x0A00002B: ('SAR_APPLICATION_NAME_INVALID', 'invalid application name', '应用名称无效'),
    0x0A00002C: ('SAR_APPLICATION_EXISTS', 'the application already exists', '应用已经存在'),
    0x0A00002D: ('SAR_USER_NOT_LOGGED_IN', 'not logged in', '用户没有登录'),
    0x0A00002E: ('SAR_APPLICATION_NOT_EXISTS', 'the application does not exist (format the key first)', '应用不存在（请先格式化设备）'),
    0x0A00002F: ('SAR_FILE_ALREADY_EXIST', 'the file already exists', '文件已经存在'),
    0x0A000030: ('SAR_NO_ROOM', 'the key is full', '存储空间不足'),
    0x0A000031: ('SAR_FILE_NOT_EXIST', 'no such file', '文件不存在'),
    0x0A000032: ('SAR_REACH_MAX_CONTAINER_COUNT', 'unsupported digest code (or: the key holds the most containers it can)', '不支持的杂凑算法（或：已达到最大可管理容器数）'),
    0x0A000033: ('SAR_ALG_NOT_SUPPORTED', 'unsupported algorithm', '不支持的算法'),
    0x0A000034: ('SAR_ASYM_CAP_NONE', 'the key supports neither SM2 nor RSA', '设备既不支持 SM2 也不支持 RSA'),
    0x0A000036: ('SAR_CONTAINER_TYPE_ERR', 'the container is neither RSA nor SM2', '容器既不是 RSA 也不是 SM2'),
}
# ---- end of codes ----


def describe(code):
    """(name, English, Chinese) of a result code; for a code not in the table
    ("", "unknown code", "未知错误码")."""
    return CODES.get(code, ("", "unknown code", "未知错误码"))


class Error(Exception):
    """A failed call: `code` is the library's result code, `name` its name
    (PKI_ERR_..., SAR_...), `message` its meaning in English, `chinese` in Chinese."""

    def __init__(self, what, code, message=None):
        self.code = code
        self.name, english, self.chinese = describe(code)
        self.message = message or english
        super().__init__("%s failed: %s (%s%scode %d, 0x%08X)" % (what, self.message, self.name,
                                                                  ", " if self.name else "", code,
                                                                  code & 0xFFFFFFFF))


class PinError(Error):
    """A wrong or locked PIN (`tries_left` as the key tells it, 0 when locked), or a
    PIN that was needed and not given (the library's request for it was cancelled:
    `tries_left` None)."""

    def __init__(self, what, code, tries_left, message=None):
        super().__init__(what, code, message)
        self.tries_left = tries_left


class KeyChoiceError(Error):
    """Several keys and none chosen: `keys` lists them (KeyInfo); pass index= to open()."""

    def __init__(self, what, code, keys, index=None):
        count = max(len(keys), 1)
        if index is None:
            text = "%d keys are plugged in and none was chosen: pass index= (0 to %d; see Library.keys())" % (
                count, count - 1)
        else:
            text = "index=%d names no key: %d plugged in (see Library.keys())" % (index, count)
        super().__init__(what, code, text)
        self.keys = keys


class KeyInfo(tuple):
    """A key as keys() lists it: the pair (algorithms, licence holder), which it
    compares equal to, with the attributes alg, holder, serial and label."""

    def __new__(cls, alg, holder, serial="", label=""):
        self = tuple.__new__(cls, (alg, holder))
        self.alg, self.holder, self.serial, self.label = alg, holder, serial, label
        return self

    def __repr__(self):
        return "KeyInfo(alg=%r, holder=%r, serial=%r, label=%r)" % (self.alg, self.holder, self.serial, self.label)


class _Data(ctypes.Structure):
    _fields_ = [("length", ctypes.c_int32), ("value", ctypes.c_void_p)]


_HANDLE = ctypes.c_size_t  # 32-bit on Win32, pointer-sized on Linux


class _RowEx(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("algName", ctypes.c_char_p), ("subject", ctypes.c_char_p),
                ("hDev", _HANDLE), ("serialNumber", ctypes.c_char_p), ("label", ctypes.c_char_p)]


if os.name == "nt":
    _FUNCTYPE = ctypes.WINFUNCTYPE
    _Loader = ctypes.WinDLL
else:
    _FUNCTYPE = ctypes.CFUNCTYPE
    _Loader = ctypes.CDLL

_SELECT = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                    ctypes.POINTER(ctypes.c_int32))
_GETPIN = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32)
_MSGBOX = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32,
                    ctypes.c_int32)


class _CallbacksEx(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("context", ctypes.c_void_p), ("selectDevice", _SELECT),
                ("getPin", _GETPIN), ("messageBox", _MSGBOX)]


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

        self.pin_cancelled = False  # the library asked for a PIN and got none

        def select(_ctx, rows, count, chosen):
            # Each row starts with its size: the step to the next one.
            found, at = [], rows
            step = ctypes.cast(rows, ctypes.POINTER(ctypes.c_uint32))[0] if count else 0
            for _ in range(count):
                r = ctypes.cast(at, ctypes.POINTER(_RowEx))[0]
                named = r.size >= ctypes.sizeof(_RowEx)
                found.append(KeyInfo(_text(r.algName), _text(r.subject), _text(r.serialNumber) if named else "",
                                     _text(r.label) if named else ""))
                at += step
            self._rows = found
            if self._choose is None or not 0 <= self._choose < count:
                return 0
            chosen[0] = self._choose
            return 1

        def get_pin(_ctx, out, capacity, _tries_left):
            pin = self._ask_pin() if self._ask_pin else None
            raw = _gbk(pin) if pin else b""
            if not raw or len(raw) >= capacity:
                self.pin_cancelled = True
                return 0
            ctypes.memmove(out, raw + b"\0", len(raw) + 1)
            return 1

        def message(_ctx, text, caption, _type, _tries_left):
            self.messages.append((_text(caption), _text(text)))
            return 1

        # Kept alive as long as the library may call them.
        self._cb = _CallbacksEx(ctypes.sizeof(_CallbacksEx), None, _SELECT(select), _GETPIN(get_pin),
                                _MSGBOX(message))
        self.dll.pkiSetUiCallbacksEx(ctypes.byref(self._cb))

    def call(self, name, *args):
        self.pin_cancelled = False
        return getattr(self.dll, name)(*args)

    def check(self, what, name, *args):
        rc = self.call(name, *args)
        if rc == -140002 and self.pin_cancelled:
            # A cancelled PIN request reaches the caller as a bad argument.
            raise PinError(what, rc, None, "no PIN: the library asked for the user PIN and the request was "
                                           "cancelled (call login() first, or pass pin=)")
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
        """The keys present: a list of KeyInfo, each equal to the pair (algorithms,
        licence holder) and naming the key's serial number and label (the label of
        a lone key is not known: "")."""
        self._choose = None
        self._rows = []
        rc, dev, app_handle, alg = self._init(app, soft)
        if rc == 0:
            key = Key(self, dev, app_handle, alg)
            try:
                return [KeyInfo(alg, key.holder() if app_handle else "", key.serial())]
            finally:
                key.close()
        if rc == -140111 and self._rows:
            return list(self._rows)
        raise Error("looking for keys", rc)

    def open(self, app="DZYYZZ_APP", soft=False, index=None):
        """Opens a key: the only one, or the index-th (0-based) of several."""
        self._choose = index
        self._rows = []
        rc, dev, app_handle, alg = self._init(app, soft)
        if rc == -140111 and self._rows:
            raise KeyChoiceError("opening the key", rc, list(self._rows), index)
        if rc != 0:
            raise Error("opening the key", rc)
        if index and not self._rows:  # one key, taken without a choice
            Key(self, dev, app_handle, alg).close()
            raise KeyChoiceError("opening the key", -140111, [], index)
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
        "pkiSetUiCallbacksEx": [ctypes.POINTER(_CallbacksEx)],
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
