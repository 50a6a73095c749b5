#!/bin/bash
# The Wine prefix that every Wine test of a build folder shares, made once
# (wineboot is the slow part of a Wine run) and made again only when Wine
# changes: COM1 is the link $WINE_DIR/com1 and COM12 the link
# $WINE_DIR/com12, which each test points at its own modem (or nowhere);
# COM2 to COM4 are no port; the relay trace shows the calls that
# write the panes and show the boxes.
#   prefix.sh WINE_DIR
set -u
WINE_DIR=$1
SKIP=77
mkdir -p "$WINE_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/lib.sh"
need_wine

stamp=$WINEPREFIX/.flashdl-prefix
want="$(wine --version 2>/dev/null) com1=$WINE_COM1 com12=$WINE_COM12"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    check_ports
    echo "prefix: kept ($want)"
    exit 0
fi

rm -rf "$WINEPREFIX"
start=$(date +%s)
wineboot -i >"$WINE_DIR/wineboot.log" 2>&1 || fail "wineboot: $(tail -n 5 "$WINE_DIR/wineboot.log")"
reg() { wine reg add "$@" /f >>"$WINE_DIR/wineboot.log" 2>&1 || fail "wine reg add $*"; }
reg 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$WINE_COM1"
reg 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$WINE_COM12"
for n in 2 3 4; do
    reg 'HKLM\Software\Wine\Ports' /v COM$n /t REG_SZ /d ""
done
reg 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
    /d 'user32.CreateWindowExA;user32.SetWindowTextA;user32.MessageBoxA'
# The server writes the registry files when it ends.
wineserver -w
check_ports
echo "$want" >"$stamp"
echo "prefix: made in $(($(date +%s) - start)) s ($want)"
