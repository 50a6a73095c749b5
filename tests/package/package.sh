#!/usr/bin/env bash
# package.sh BUILD WIN_BUILD VERSION SOURCE_DIR
#
# The .deb from BUILD and the zip from WIN_BUILD, made into a temporary
# folder: their names, what they hold, the extracted flashdl answering
# --version and --help without a display, lintian without an error, and the
# exe's version resource. Skips (77) only when the packaging tools are
# missing.
set -uo pipefail
build=$1 winbuild=$2 version=$3 src=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for tool in cpack dpkg-deb dpkg-shlibdeps lintian unzip strings hardening-check objdump; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (make deps)" >&2; exit 77; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/flashdl-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    echo "FAIL: cpack DEB" >&2
    exit 1
}
deb=$tmp/out/flashdl_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$tmp/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

# What item by item the package holds.
dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$tmp/contents"
holds() { grep -qx -- "$1 ./$2" "$tmp/contents" || fail "the package lacks $2 ($1)"; }
holds -rwxr-xr-x usr/bin/flashdl
holds -rwxr-xr-x usr/bin/flashdl-modem
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
module=usr/lib/$multiarch/flashdl/flashdl-window.so
holds -rw-r--r-- "$module"
holds -rw-r--r-- usr/share/applications/flashdl.desktop
for size in 16 22 24 32 48 64 128 256; do
    holds -rw-r--r-- "usr/share/icons/hicolor/${size}x${size}/apps/flashdl.png"
done
holds -rw-r--r-- usr/share/man/man1/flashdl.1.gz
holds -rw-r--r-- usr/share/man/man1/flashdl-modem.1.gz
holds -rw-r--r-- usr/share/doc/flashdl/README.md
holds -rw-r--r-- usr/share/doc/flashdl/copyright
holds -rw-r--r-- usr/share/flashdl/flashdl-status.schema.json
holds -rw-r--r-- usr/share/doc/flashdl/changelog.gz
holds -rw-r--r-- usr/share/flashdl/flashdl-record.schema.json

# Dependencies computed from the binaries: the window's library among them.
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
*libc6*libfltk1.3*) ;;
*) fail "Depends is not computed from the binaries: '$depends'" ;;
esac
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"

# The extracted programs, with no display.
dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/flashdl
out=$(env -u DISPLAY "$bin" --version 2>"$tmp/err") || fail "flashdl --version exited $?"
[ "$(head -n1 <<<"$out")" = "flashdl $version" ] || fail "flashdl --version says '$out'"
[ -s "$tmp/err" ] && fail "flashdl --version wrote on stderr: $(cat "$tmp/err")"
help=$(env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none \
    "$bin" --help 2>"$tmp/err") || fail "flashdl --help exited $?"
grep -q '^Usage: flashdl' <<<"$help" || fail "flashdl --help gave no usage"
grep -q 'FLASHDL_TRACE' <<<"$help" || fail "flashdl --help does not name FLASHDL_TRACE"
[ -s "$tmp/err" ] && fail "flashdl --help wrote on stderr: $(cat "$tmp/err")"
file "$bin" | grep -q 'stripped' && ! file "$bin" | grep -q 'not stripped' || fail "flashdl is not stripped"
# The window, where the package put its module: it is found and opened (the
# display's absence is then the backend's own word), and a headless run
# never opens it.
win=$(env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none "$bin" 2>&1 </dev/null)
grep -q 'DISPLAY is not set' <<<"$win" || fail "the installed flashdl does not reach its window: $win"
grep -q "window's module" <<<"$win" && fail "the installed flashdl does not find its window module: $win"
mkdir "$tmp/alone" && cp "$bin" "$tmp/alone/"
win=$(env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none "$tmp/alone/flashdl" 2>&1 </dev/null)
status=$?
[ "$status" = 1 ] && grep -q "window's module flashdl-window.so is neither in .*: reinstall flashdl" <<<"$win" ||
    fail "flashdl without its window module exits $status saying: $win"
maps=$(env -u DISPLAY FLASHDL_COM1=none FLASHDL_COM2=none FLASHDL_COM3=none FLASHDL_COM4=none \
    LD_DEBUG=files "$bin" --detect 2>&1 >/dev/null)
grep -q 'libfltk' <<<"$maps" && fail "flashdl --detect loads the window's libraries"

# The desktop entry: valid, marking its own launch (which asks for the
# images' folder), and never the opener of folders once installed: xdg-mime
# asked as a desktop without its own rules would ask it, with the package's
# files first and its mime cache made as the package's trigger makes it.
desktop=$tmp/root/usr/share/applications/flashdl.desktop
grep -qx 'Exec=flashdl --choose-folder' "$desktop" || fail "the desktop entry does not start flashdl --choose-folder"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" >"$tmp/desktop" 2>&1 || fail "flashdl.desktop: $(cat "$tmp/desktop")"
fi
if command -v xdg-mime >/dev/null && command -v update-desktop-database >/dev/null; then
    update-desktop-database "$tmp/root/usr/share/applications" || fail "update-desktop-database"
    opener=$(env -i PATH="$PATH" HOME="$tmp/xdg/home" XDG_CONFIG_HOME="$tmp/xdg/config" XDG_CONFIG_DIRS="$tmp/xdg/etc"         XDG_DATA_HOME="$tmp/xdg/data" XDG_DATA_DIRS="$tmp/root/usr/share:/usr/local/share:/usr/share"         xdg-mime query default inode/directory) || fail "xdg-mime query default inode/directory failed"
    echo "the default opener of folders with the package installed: ${opener:-none}"
    case "$opener" in
    *flashdl*) fail "flashdl is the default opener of folders: $opener" ;;
    esac
    rm -f "$tmp/root/usr/share/applications/mimeinfo.cache"
else
    fail "xdg-mime or update-desktop-database is missing (Debian: xdg-utils, desktop-file-utils; make deps installs them)"
fi

# The manual pages render without a complaint from man's own checker.
if command -v man >/dev/null; then
    for page in flashdl flashdl-modem flashdl-image; do
        warn=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
            "$tmp/root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$warn" ] || fail "$page.1: $warn"
    done
fi
# The changelog's latest entry is this version.
zcat "$tmp/root/usr/share/doc/flashdl/changelog.gz" | head -n1 | grep -q "^flashdl ($version) " ||
    fail "the changelog's latest entry is not $version"

# Hardened as Debian's own programs. Debian 12's C start files carry no
# IBT/SHSTK property, so no program linked there (the system's own neither)
# gets the note hardening-check looks for: -fcf-protection is seen by its
# branch-target instructions instead.
for prog in flashdl flashdl-modem flashdl-image; do
    hardening-check --nocfprotection "$tmp/root/usr/bin/$prog" >"$tmp/hardening" 2>&1 ||
        fail "hardening-check $prog: $(grep -v ': yes' "$tmp/hardening" | tr '\n' ' ')"
    [ "$(objdump -d "$tmp/root/usr/bin/$prog" | grep -c endbr64)" -gt 0 ] || fail "$prog is built without -fcf-protection"
done
hardening-check --nocfprotection --nopie "$tmp/root/$module" >"$tmp/hardening" 2>&1 ||
    fail "hardening-check $module: $(grep -v ': yes' "$tmp/hardening" | tr '\n' ' ')"

# lintian: no error, and none of the tags a hardened, Debian-stripped program
# leaves away (some are only information, shown with -I). Its other
# warnings are shown, not failed on.
lintian -I "$deb" >"$tmp/lintian" 2>&1
grep -v 'root privileges' "$tmp/lintian" | sed 's/^/lintian: /'
grep -q '^E:' "$tmp/lintian" && fail "lintian reports errors"
grep -E 'hardening-|binary-has-unneeded-section' "$tmp/lintian" && fail "lintian finds the programs not hardened or not stripped as Debian strips"

# The Windows zip, when the Windows build is there.
if [ -f "$winbuild/CPackConfig.cmake" ]; then
    cpack --config "$winbuild/CPackConfig.cmake" -B "$tmp/win" >"$tmp/cpack-win.log" 2>&1 ||
        { cat "$tmp/cpack-win.log" >&2; fail "cpack ZIP"; }
    zip=$tmp/win/flashdl-${version}-win64.zip
    if [ -f "$zip" ]; then
        unzip -Z1 "$zip" >"$tmp/zip"
        grep -qx "flashdl-${version}-win64/flashdl.exe" "$tmp/zip" || fail "the zip lacks flashdl.exe: $(cat "$tmp/zip")"
        grep -qx "flashdl-${version}-win64/README.txt" "$tmp/zip" || fail "the zip lacks README.txt"
        unzip -q "$zip" -d "$tmp/unzip"
        exe=$tmp/unzip/flashdl-${version}-win64/flashdl.exe
        file "$exe" | grep -q 'PE32+ executable (GUI) x86-64' || fail "flashdl.exe: $(file "$exe")"
        # The version resource: its strings are UTF-16.
        strings -el "$exe" | grep -qx "$version" || fail "flashdl.exe's version resource does not show $version"
        bash "$src/tests/package/pe_check.sh" "$exe" || fail "flashdl.exe's PE headers (above)"
        grep -qx "flashdl-${version}-win64/flashdl-cli.exe" "$tmp/zip" || fail "the zip lacks flashdl-cli.exe"
        cli=$tmp/unzip/flashdl-${version}-win64/flashdl-cli.exe
        file "$cli" | grep -q 'PE32+ executable (console) x86-64' || fail "flashdl-cli.exe: $(file "$cli")"
        strings -el "$cli" | grep -qx "$version" || fail "flashdl-cli.exe's version resource does not show $version"
        bash "$src/tests/package/pe_check.sh" "$cli" console || fail "flashdl-cli.exe's PE headers (above)"
    else
        fail "no $zip"
    fi
else
    echo "no Windows build at $winbuild: the zip is not checked"
fi

[ "$failures" = 0 ] || exit 1
echo "package: $(basename "$deb") and the zip hold what they should"
