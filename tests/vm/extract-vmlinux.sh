#!/usr/bin/env bash
# extract-vmlinux.sh BZIMAGE OUT
# Recovers the uncompressed ELF kernel from a bzImage. The bzImage is a small
# real-mode/decompressor stub followed by the compressed kernel payload; we look
# for each known compressor's magic bytes, decompress from every candidate
# offset and keep the first result that is an ELF file. Decompressors complain
# about the trailing bytes after the payload; that is expected and ignored.
set -euo pipefail
in=$1 out=$2
export LC_ALL=C

is_elf() { [ "$(head -c4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }

if is_elf "$in"; then cp "$in" "$out"; exit 0; fi

tmp="$out.part"
try() { # MAGIC(grep -P pattern) DECOMPRESS-COMMAND...
    local magic=$1; shift
    command -v "$1" >/dev/null 2>&1 || return 1
    local off
    for off in $(grep -obUaP "$magic" "$in" | cut -d: -f1); do
        tail -c +$((off + 1)) "$in" | "$@" > "$tmp" 2>/dev/null || true
        if [ -s "$tmp" ] && is_elf "$tmp"; then
            mv "$tmp" "$out"
            return 0
        fi
    done
    rm -f "$tmp"
    return 1
}

try '\xfd\x37\x7a\x58\x5a\x00' xz -dc && exit 0
try '\x28\xb5\x2f\xfd' zstd -dc && exit 0
try '\x1f\x8b\x08' gzip -dc && exit 0
try '\x02\x21\x4c\x18' lz4 -dc && exit 0
try 'BZh' bzip2 -dc && exit 0
try '\x5d\x00\x00\x00' xz --format=lzma -dc && exit 0
try '\x89\x4c\x5a\x4f' lzop -dc && exit 0
echo "extract-vmlinux: no compressed ELF payload found in $in" >&2
exit 1
