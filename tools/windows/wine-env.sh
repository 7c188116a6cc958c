# Sourced by the Windows stage's scripts: the Wine prefix the programs run in
# and the one-time set-up of that prefix.
#
# The prefix is kept between runs (its creation takes a quarter of a minute):
# ${TARNIX_WINE_PREFIX:-/var/cache/tarnix-wine}.

export WINEPREFIX="${TARNIX_WINE_PREFIX:-/var/cache/tarnix-wine}"
export WINEARCH=win64
# No prompts for the .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"

# Makes the prefix once, then makes sure that its server and its background
# processes run detached from the caller's output: they outlive the first
# program and would otherwise hold the caller's pipes open (a test runner
# reading a program's output would wait for them forever).
tarnix_wine_prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/.tarnix-ready ]]; then
      echo "wine: making the prefix $WINEPREFIX" >&2
      wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w
      # The windows' fonts, for a readable screenshot.
      mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
      cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
      # Under a bare X server windows get their frames from Wine itself.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.tarnix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

# Ends the prefix's server and every program of the prefix, and waits until
# they are gone; the next tarnix_wine_prepare then starts a persistent server
# (a server that some program started by itself ends a few seconds after its
# last program, and a program that starts meanwhile can fail to connect).
tarnix_wine_stop() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  return 0
}
