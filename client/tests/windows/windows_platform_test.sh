#!/usr/bin/env bash
# Runs windows_platform_test.exe under Wine in a fresh prefix, in Xvfb: it trusts a test authority there (through the
# engine's runner) and signs installers for the Authenticode cases with osslsigncode first.
# Usage: windows_platform_test.sh WINE WINDOWS_BIN_DIR OUT
set -euo pipefail
wine=$1
bin=$2
out=$3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine_prefix.sh"

rm -rf "$out" && mkdir -p "$out/pki" "$out/signed"
make_prefix "$out/prefix"

# Two authorities, the first trusted by the prefix; code-signing certificates for the deployment's publisher, for
# another publisher, and for the publisher's name from the authority nobody trusts.
pki="$out/pki"
authority() {  # NAME
    openssl req -x509 -new -nodes -newkey rsa:2048 -sha256 -days 30 -keyout "$pki/$1.key" -out "$pki/$1.pem" \
        -subj "/O=Wine Test/CN=$1" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
signer() {  # NAME AUTHORITY COMMON_NAME
    openssl req -new -nodes -newkey rsa:2048 -sha256 -keyout "$pki/$1.key" -out "$pki/$1.csr" \
        -subj "/O=$3/CN=$3" 2>/dev/null
    printf '%s\n' 'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' 'extendedKeyUsage=codeSigning' \
        >"$pki/signer.ext"
    openssl x509 -req -sha256 -days 30 -in "$pki/$1.csr" -CA "$pki/$2.pem" -CAkey "$pki/$2.key" -CAcreateserial \
        -extfile "$pki/signer.ext" -out "$pki/$1.pem" 2>/dev/null
    cat "$pki/$1.pem" "$pki/$2.pem" >"$pki/$1.chain.pem"
}
sign() {  # SIGNER OUT_NAME
    osslsigncode sign -certs "$pki/$1.chain.pem" -key "$pki/$1.key" -h sha256 -n "Quorine test installer" \
        -in "$bin/veskel_windows_runner.exe" -out "$out/signed/$2" >/dev/null
}
authority trusted-ca
authority stranger-ca
signer publisher trusted-ca "Quorine Development"
signer other trusted-ca "Another Publisher"
signer lookalike stranger-ca "Quorine Development"
sign publisher publisher.exe
sign other other-publisher.exe
sign lookalike untrusted-authority.exe
cp "$bin/veskel_windows_runner.exe" "$out/signed/unsigned.exe"
cp "$out/signed/publisher.exe" "$out/signed/tampered.exe"
printf '\x5a\xa5\x5a\xa5' | dd of="$out/signed/tampered.exe" bs=1 seek=4096 count=4 conv=notrunc status=none
cmp -s "$out/signed/publisher.exe" "$out/signed/tampered.exe" && { echo "the tampered file is unchanged"; exit 1; }
"$wine" "$bin/veskel_windows_runner.exe" trust "$pki/trusted-ca.pem"

# Under Wine a console program's output does not reach a pipe: QtTest writes its results to a file, shown after.
status=0
SIGNED_FILES="Z:$out/signed" xvfb-run -a -s "-screen 0 1280x800x24" "$wine" "$bin/windows_platform_test.exe" \
    -o "Z:$out/results.txt,txt" || status=$?
cat "$out/results.txt"
exit "$status"
