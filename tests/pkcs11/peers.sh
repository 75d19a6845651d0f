#!/usr/bin/env bash
# The PKCS#11 module used by the standard programs, each loading it by its path:
# OpenSC pkcs11-tool, OpenSSL (its pkcs11 engine, and as the verifier), GnuTLS
# p11tool, NSS modutil / certutil and python3-pykcs11; and pkcs11-tool --test run
# against SoftHSMv2 beside ours.   peers.sh BIN
set -euo pipefail
bin="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
M="$bin/libruveduraz-pkcs11.so"
work="$(mktemp -d "${TMPDIR:-/tmp}/ruv-p11.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
eval "$("$here/make-token.sh" "$bin" "$work")"
export VMSOFTTOGM_KDF_MEMORY="${VMSOFTTOGM_KDF_MEMORY:-8192}"
PIN=12345678
RSA_ID=aacef9d2188ea29c7054a6a9e85b76e1f7dccc00
RSA_URI="pkcs11:id=%aa%ce%f9%d2%18%8e%a2%9c%70%54%a6%a9%e8%5b%76%e1%f7%dc%cc%00;type=private"
step() { printf '\n== %s\n' "$*"; }
has() { grep -q -- "$2" "$1" || { echo "missing in $1: $2" >&2; cat "$1" >&2; exit 1; }; }

step "pkcs11-tool -L and -O: the slot, the certificates and the keys"
pkcs11-tool --module "$M" -L >slots.txt 2>&1
pkcs11-tool --module "$M" -O --login --pin "$PIN" >objects.txt 2>&1
cat slots.txt objects.txt
has slots.txt "P11TEST000000001"
[ "$(grep -c '^Certificate Object' objects.txt)" = 3 ]
[ "$(grep -c '^Private Key Object' objects.txt)" = 3 ]
[ "$(grep -c '^Public Key Object' objects.txt)" = 3 ]

step "pkcs11-tool --test --login: SoftHSMv2 (the reference module) and ours"
export SOFTHSM2_CONF="$work/softhsm2.conf"
mkdir -p "$work/softhsm"
printf 'directories.tokendir = %s/softhsm\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >"$SOFTHSM2_CONF"
SOFTHSM=/usr/lib/softhsm/libsofthsm2.so
softhsm2-util --init-token --free --label reference --pin "$PIN" --so-pin 87654321 >/dev/null
pkcs11-tool --module "$SOFTHSM" --token-label reference --login --pin "$PIN" --keypairgen --key-type rsa:2048 \
  --label reference-rsa --id 01 >/dev/null 2>&1
# The reference's own run is shown, not judged: this pkcs11-tool ends it at an OAEP
# label SoftHSMv2 refuses.
ref=0
pkcs11-tool --module "$SOFTHSM" --token-label reference --test --login --pin "$PIN" >softhsm-test.txt 2>&1 || ref=$?
ours=0
pkcs11-tool --module "$M" --test --login --pin "$PIN" >ours-test.txt 2>&1 || ours=$?
grep -v "can't be used to decrypt" softhsm-test.txt >softhsm-short.txt || true
echo "SoftHSMv2 (exit $ref)" | cat - softhsm-short.txt >left.txt
echo "ruveduraz (exit $ours)" | cat - ours-test.txt >right.txt
pr -m -t -w 170 left.txt right.txt
[ "$ours" = 0 ]
has ours-test.txt "No errors"

step "pkcs11-tool --sign -m SHA256-RSA-PKCS, verified by openssl dgst -verify"
printf 'a document to sign\n' >data.txt
pkcs11-tool --module "$M" --login --pin "$PIN" --sign -m SHA256-RSA-PKCS --id "$RSA_ID" -i data.txt -o rsa.sig 2>/dev/null
pkcs11-tool --module "$M" --read-object --type cert --id "$RSA_ID" -o rsa.der 2>/dev/null
openssl x509 -inform DER -in rsa.der -pubkey -noout >rsa.pub
openssl dgst -sha256 -verify rsa.pub -signature rsa.sig data.txt

step "a certificate request through the OpenSSL pkcs11 engine, checked by openssl req -verify"
engine="$(find /usr/lib -path '*engines-3/pkcs11.so' | head -1)"
cat >engine.cnf <<CNF
openssl_conf = conf
[conf]
engines = engines
[engines]
pkcs11 = pkcs11
[pkcs11]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $M
PIN = $PIN
[req]
distinguished_name = dn
[dn]
CNF
OPENSSL_CONF=engine.cnf openssl req -new -engine pkcs11 -keyform engine -key "$RSA_URI" -subj "/CN=ruveduraz PKCS#11" \
  -sha256 -out req.pem 2>/dev/null
openssl req -verify -in req.pem -noout

step "p11tool --list-all-certs and --test-sign (RSA)"
p11tool --provider "$M" --list-all-certs >p11tool.txt 2>&1
cat p11tool.txt
[ "$(grep -c 'Type: X.509 Certificate' p11tool.txt)" = 3 ]
GNUTLS_PIN="$PIN" p11tool --provider "$M" --login --test-sign "$RSA_URI" 2>&1 | tee testsign.txt
has testsign.txt "Verifying against public key in the token... ok"

step "NSS: modutil -add, then certutil -L -h all"
mkdir nss
certutil -N -d sql:nss --empty-password
modutil -add ruveduraz -libfile "$M" -dbdir sql:nss -force >/dev/null
printf '%s\n' "$PIN" >pin.txt
certutil -L -h all -d sql:nss -f pin.txt | tee certutil.txt
has certutil.txt ":LAB_USERCERT"
[ "$(grep -c ':RSA_USERCERT' certutil.txt)" = 2 ]

step "SM2 through python3-pykcs11 and the vendor mechanism, verified by openssl pkeyutl"
printf '营业执照 signed through PKCS#11\n' >msg.txt
/usr/bin/python3 "$here/sm2_sign.py" "$M" msg.txt sm2.sig sm2pub.der
openssl pkey -pubin -inform DER -in sm2pub.der -out sm2pub.pem
openssl pkeyutl -verify -pubin -inkey sm2pub.pem -rawin -digest sm3 -pkeyopt distid:1234567812345678 \
  -in msg.txt -sigfile sm2.sig

step "the module stayed quiet"
log="$RUVEDURAZ_SYSTEM_DRIVE/Program Files/dovadarodovoz/vmlogs/vm_log.log"
[ ! -s "$log" ] || { echo "log lines written: $log" >&2; exit 1; }
echo "all peers agree"
