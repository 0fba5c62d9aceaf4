#!/usr/bin/env bash
# The install of a build folder, checked whole: the installed tree, its desktop entry and
# AppStream data through their validators, no trace of the build folder, the Debian package
# read back, installed over itself and removed in a dpkg root of its own, and the installed
# program's window with its class and icon. Needs a display (DISPLAY).
#
#   packaging/tests/install_test.sh BUILD_DIR
set -uo pipefail

build=$(realpath "$1")
tmp=$(mktemp -d)
program=
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}
# The output of a step that failed, for the log.
show() { sed 's/^/    /' "$1" >&2; }

version=1.0.0
files="usr/bin/qor
usr/share/applications/local.qor.desktop
usr/share/icons/hicolor/128x128/apps/local.qor.png
usr/share/icons/hicolor/256x256/apps/local.qor.png
usr/share/icons/hicolor/32x32/apps/local.qor.png
usr/share/icons/hicolor/512x512/apps/local.qor.png
usr/share/metainfo/local.qor.metainfo.xml"

# The installed tree.
root=$tmp/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  fail "cmake --install"
  show "$tmp/install.log"
fi
tree=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
[ "$tree" = "$files" ] || fail "installed files:"$'\n'"$tree"$'\n'"expected:"$'\n'"$files"
[ -x "$root/usr/bin/qor" ] || fail "usr/bin/qor is not executable"
if found=$(grep -rlF "$build" "$root"); then fail "files naming the build folder $build: $found"; fi

# The desktop entry: valid, and the keys the task switcher and the menu use.
desktop=$root/usr/share/applications/local.qor.desktop
desktop-file-validate "$desktop" >"$tmp/desktop.log" 2>&1 && ! [ -s "$tmp/desktop.log" ] ||
  { fail "desktop-file-validate"; show "$tmp/desktop.log"; }
entry=$(grep -E '^[A-Za-z]+=' "$desktop" | sort)
expected_entry="Exec=qor
Icon=local.qor
Name=QOR
StartupWMClass=local.qor
Terminal=false
Type=Application"
[ "$entry" = "$expected_entry" ] || fail "desktop entry keys:"$'\n'"$entry"

# The AppStream data: no error (warnings and hints are the product's bare identity).
metainfo=$root/usr/share/metainfo/local.qor.metainfo.xml
appstreamcli validate --no-net --no-color "$metainfo" >"$tmp/appstream.log" 2>&1
if [ $? -gt 3 ] || grep -q '^E:' "$tmp/appstream.log"; then
  fail "appstreamcli validate"
  show "$tmp/appstream.log"
fi
for needle in "<id>local.qor</id>" "<name>QOR</name>" "<release version=\"$version\"" \
  "<launchable type=\"desktop-id\">local.qor.desktop</launchable>"; do
  grep -qF "$needle" "$metainfo" || fail "metainfo lacks $needle"
done

# The package, read back.
deb=$build/varnek-desk_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
if ! cmake --build "$build" --target package >"$tmp/package.log" 2>&1 || ! [ -f "$deb" ]; then
  fail "package $deb not built"
  show "$tmp/package.log"
else
  for field in Package=varnek-desk Version=$version Architecture=$(dpkg --print-architecture); do
    got=$(dpkg-deb --field "$deb" "${field%%=*}")
    [ "$got" = "${field#*=}" ] || fail "package field ${field%%=*} is '$got', expected '${field#*=}'"
  done
  for field in Maintainer Description; do
    [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "package field $field is empty"
  done
  # Computed from the binary: the window's libraries among them.
  depends=$(dpkg-deb --field "$deb" Depends)
  for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
      fail "package Depends lacks $library: $depends"
  done
  # Lintian's errors: only those that a real maintainer's address, a copyright file and a
  # changelog would remove.
  errors=$(lintian "$deb" 2>/dev/null | awk '$1 == "E:" {print $3}' |
    grep -vxE 'malformed-contact|no-changelog|no-copyright-file')
  [ -z "$errors" ] || fail "lintian errors:"$'\n'"$errors"
  contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
  [ "$contents" = "$files" ] || fail "package files:"$'\n'"$contents"

  # Installed twice, then purged, in a dpkg root of its own: nothing of it stays behind.
  dpkg_root=$tmp/dpkg
  mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
  touch "$dpkg_root/var/lib/dpkg/status"
  dpkg_in() {
    dpkg --root="$dpkg_root" --log=/dev/null --force-not-root --force-depends \
      --force-script-chrootless "$@" >>"$tmp/dpkg.log" 2>&1
  }
  dpkg_files() { (cd "$dpkg_root" && find . -path ./var -prune -o ! -type d -print | sed 's|^\./||' | sort); }
  for round in first again; do
    dpkg_in --install "$deb" || { fail "dpkg --install ($round)"; show "$tmp/dpkg.log"; }
    [ "$(dpkg_files)" = "$files" ] || fail "files after dpkg --install ($round):"$'\n'"$(dpkg_files)"
  done
  dpkg_in --purge varnek-desk || { fail "dpkg --purge"; show "$tmp/dpkg.log"; }
  left=$(cd "$dpkg_root" && find . -mindepth 1 -path ./var -prune -o -print)
  [ -z "$left" ] || fail "left after dpkg --purge:"$'\n'"$left"
fi

# The installed program's window: mapped, of the desktop entry's class, with its icon.
home=$tmp/home
mkdir -p "$home"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_DATA_DIRS=$root/usr/share:/usr/share MESA_SHADER_CACHE_DISABLE=true \
  "$root/usr/bin/qor" >"$tmp/qor.log" 2>&1 &
program=$!
# The program's mapped top-level window, by its process id.
find_window() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $program\$" || continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id" && return
  done
}
window=
deadline=$((SECONDS + 120))
while ((SECONDS < deadline)); do
  window=$(find_window)
  [ -n "$window" ] || ! kill -0 "$program" 2>/dev/null && break
  sleep 0.1
done
if [ -z "$window" ]; then
  fail "no mapped window of the installed program within 120 s; top-level windows:"
  xwininfo -root -children 2>&1 | sed 's/^/    /' >&2
  show "$tmp/qor.log"
else
  class=$(xprop -id "$window" WM_CLASS)
  [[ "$class" == *'"local.qor"'* ]] || fail "window class is not the desktop entry's local.qor: $class"
  xprop -id "$window" _NET_WM_ICON | head -1 | grep -q '^_NET_WM_ICON(CARDINAL) =' ||
    fail "window has no icon: $(xprop -id "$window" _NET_WM_ICON | head -1)"
fi

if ((failures)); then
  echo "install test: $failures failed" >&2
  exit 1
fi
echo "install test: passed"
