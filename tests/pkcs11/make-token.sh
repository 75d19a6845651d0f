#!/usr/bin/env bash
# Makes the software key the PKCS#11 tests use, in a fresh directory:
#   make-token.sh BIN DIR
# BIN: the build's output directory; DIR: where the store and the system drive go.
# The key "p11key" (SM2 and RSA) holds DZYYZZ_APP with user PIN 12345678 and
# administrator PIN 87654321 (six tries each), and the containers
#   LAB_USERCERT  SM2 signature pair and licence certificate (holder_o)
#   RSA_USERCERT  RSA signature pair and certificate (holder_rsa), RSA encryption
#                 pair and certificate (holder_rsa_enc)
# Prints the two variables to export: VMSOFTTOGM_STORE and RUVEDURAZ_SYSTEM_DRIVE.
set -euo pipefail
bin="$1"
dir="$2"
fixtures="$(cd "$(dirname "$0")/../e2e/fixtures" && pwd)"
export VMSOFTTOGM_STORE="$dir/store"
export RUVEDURAZ_SYSTEM_DRIVE="$dir/drive"
export VMSOFTTOGM_KDF_MEMORY="${VMSOFTTOGM_KDF_MEMORY:-8192}"
conf="$RUVEDURAZ_SYSTEM_DRIVE/Program Files/dovadarodovoz/zorConfig"
mkdir -p "$VMSOFTTOGM_STORE" "$conf" "$RUVEDURAZ_SYSTEM_DRIVE/Program Files/dovadarodovoz/vmlogs"
# The software key's factory device-authentication key, which formatting uses.
printf '<ISUseSM4>1</ISUseSM4>\n<AuthData1>MTIzNDU2NzgxMjM0NTY3OA==</AuthData1>\n<vmAuthData>bWFrZXJrZXkwMTIzNDU2Nw==</vmAuthData>\n<ISChangeAuthData>0</ISChangeAuthData>\n' \
  >"$conf/zorClient.conf"
run() { "$@" >"$dir/setup.log" 2>&1 || { cat "$dir/setup.log" >&2; exit 1; }; }
run "$bin/softkey" create p11key --asym both --serial P11TEST000000001
run "$bin/ruveduraz" --soft format --admin-pin 87654321 --user-pin 12345678 --tries 6
export SOFTKEY_USER_PIN=12345678
run "$bin/softkey" import p11key --app DZYYZZ_APP --container LAB_USERCERT --slot sign \
  --key "$fixtures/holder_o.key.pem" --cert "$fixtures/holder_o.cer"
run "$bin/softkey" import p11key --app DZYYZZ_APP --container RSA_USERCERT --slot sign \
  --key "$fixtures/holder_rsa.key.pem" --cert "$fixtures/holder_rsa.cer"
run "$bin/softkey" import p11key --app DZYYZZ_APP --container RSA_USERCERT --slot enc \
  --key "$fixtures/holder_rsa_enc.key.der" --cert "$fixtures/holder_rsa_enc.cer"
echo "export VMSOFTTOGM_STORE='$VMSOFTTOGM_STORE' RUVEDURAZ_SYSTEM_DRIVE='$RUVEDURAZ_SYSTEM_DRIVE'"
