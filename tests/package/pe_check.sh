#!/usr/bin/env bash
# pe_check.sh EXE [console]: a Windows program as Windows loads it, from the
# PE headers objdump -p prints: relocatable and marked for ASLR with high
# entropy and for DEP, a GUI program (or, with "console", a console one),
# and importing from KERNEL32, USER32 and msvcrt only (one file that needs
# nothing beside it; the console program's digest adds BCRYPT, which every
# Windows has). Prints each fault and exits 1 on any.
set -uo pipefail
exe=$1 kind=${2:-gui}
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump) ||
    { echo "FAIL: no objdump (Debian: binutils-mingw-w64-x86-64)" >&2; exit 1; }
headers=$("$objdump" -p "$exe" 2>&1) || { echo "FAIL: objdump -p $exe: $headers" >&2; exit 1; }
faults=0
fault() { echo "FAIL: $(basename "$exe"): $*" >&2; faults=$((faults + 1)); }

# The DllCharacteristics word lists its flags on the lines after it.
flags=$(awk '/^DllCharacteristics/ { on = 1; next } on && /^\t\t/ { print $1; next } { on = 0 }' <<<"$headers")
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qx "$flag" <<<"$flags" || fault "not marked $flag (DllCharacteristics: $(echo $flags))"
done
# ASLR moves only an image that can be relocated.
grep -q 'relocations stripped' <<<"$headers" && fault "its relocations are stripped: ASLR cannot move it"
if [ "$kind" = console ]; then
    grep -q '^Subsystem.*(Windows CUI)' <<<"$headers" || fault "not a console program: cmd.exe would not wait for it"
    want_imports="BCRYPT.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL "
else
    grep -q '^Subsystem.*(Windows GUI)' <<<"$headers" || fault "not a Windows GUI program"
    want_imports="KERNEL32.DLL MSVCRT.DLL USER32.DLL "
fi

imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr '[:lower:]' '[:upper:]' | sort | tr '\n' ' ')
[ "$imports" = "$want_imports" ] || fault "imports from $imports(only $want_imports may be)"
exit $((faults > 0))
