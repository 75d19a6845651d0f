"""SM2 through the module with python3-pykcs11: a signature with the vendor mechanism
(written as DER for OpenSSL), a wrong PIN and the tries it costs, and a private value
that cannot be read.

    python3 sm2_sign.py MODULE MESSAGE_FILE SIGNATURE_OUT PUBLIC_KEY_OUT
"""
import sys

import PyKCS11

CKM_SM2_SM3 = 0x80000000 + 0x5332
USER_PIN, WRONG_PIN = "12345678", "00000000"


def der_int(b):
    b = b.lstrip(b"\0") or b"\0"
    if b[0] & 0x80:
        b = b"\0" + b
    return bytes([0x02, len(b)]) + b


def main(module, message, sig_out, pub_out):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slot = lib.getSlotList(tokenPresent=True)[0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)

    # A wrong PIN: CKR_PIN_INCORRECT, and the token tells that tries were lost.
    try:
        session.login(WRONG_PIN)
        sys.exit("a wrong PIN was accepted")
    except PyKCS11.PyKCS11Error as e:
        if e.value != PyKCS11.CKR_PIN_INCORRECT:
            sys.exit("wrong PIN: %s" % e)
    flags = lib.getTokenInfo(slot).flags
    if not flags & PyKCS11.CKF_USER_PIN_COUNT_LOW:
        sys.exit("the tries left did not fall")
    print("wrong PIN: CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW set")

    session.login(USER_PIN)
    key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                               (PyKCS11.CKA_LABEL, "LAB_USERCERT")])[0]
    # PyKCS11 answers None for an attribute the module refuses (CKR_ATTRIBUTE_SENSITIVE).
    if session.getAttributeValue(key, [PyKCS11.CKA_VALUE])[0] is not None:
        sys.exit("the private value was read")
    print("private value: not readable")

    data = open(message, "rb").read()
    sig = bytes(session.sign(key, data, PyKCS11.Mechanism(CKM_SM2_SM3, None)))
    if len(sig) != 64:
        sys.exit("signature of %d bytes" % len(sig))
    body = der_int(sig[:32]) + der_int(sig[32:])
    open(sig_out, "wb").write(bytes([0x30, len(body)]) + body)

    pub = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY),
                               (PyKCS11.CKA_LABEL, "LAB_USERCERT")])[0]
    spki = bytes(session.getAttributeValue(pub, [PyKCS11.CKA_PUBLIC_KEY_INFO])[0])
    open(pub_out, "wb").write(spki)
    session.logout()
    session.closeSession()
    print("SM2 signature: 64 bytes r || s")


if __name__ == "__main__":
    main(*sys.argv[1:5])
