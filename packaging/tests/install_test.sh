#!/usr/bin/env bash
# The install of a build folder, checked whole: the installed tree, the program's hardening
# and manual page, its desktop entry and AppStream data through their validators, no trace of
# the build folder, the Debian package read back and through lintian, installed over itself
# and removed in a dpkg root of its own, and the installed program's window with its class and
# its icons from the installed theme. Needs a display (DISPLAY).
#
#   packaging/tests/install_test.sh BUILD_DIR
set -uo pipefail

build=$(realpath "$1")
tmp=$(mktemp -d)
program=
cleanup() {
  if [ -n "$program" ]; then
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
  fi
  # The window's web processes may still write into its home folder while they end.
  local tries=0
  until rm -rf "$tmp" 2>/dev/null || ((++tries > 100)); do sleep 0.1; done
  [ ! -e "$tmp" ] || echo "install test: $tmp could not be removed" >&2
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}
# The output of a step that failed, for the log.
show() { sed 's/^/    /' "$1" >&2; }

# The version and its date as the build has them.
release=$build/packaging/release.txt
version=$(sed -n 's/^version=//p' "$release")
date=$(sed -n 's/^date=//p' "$release")
[ -n "$version" ] && [ -n "$date" ] || { echo "FAIL no version and date in $release" >&2; exit 1; }
files="usr/bin/qor
usr/share/applications/local.qor.desktop
usr/share/icons/hicolor/128x128/apps/local.qor.png
usr/share/icons/hicolor/256x256/apps/local.qor.png
usr/share/icons/hicolor/32x32/apps/local.qor.png
usr/share/icons/hicolor/512x512/apps/local.qor.png
usr/share/man/man1/qor.1.gz
usr/share/metainfo/local.qor.metainfo.xml"

# check_hardening BINARY WHAT: the ELF marks of Debian's hardening flags: position-independent,
# relocations read-only and bound at start, the stack protector and fortified functions, and
# no compiler identification left.
check_hardening() {
  local binary=$1 what=$2 header program dynamic symbols sections
  header=$(readelf -hW "$binary" 2>&1)
  program=$(readelf -lW "$binary" 2>&1)
  dynamic=$(readelf -dW "$binary" 2>&1)
  symbols=$(readelf --dyn-syms -W "$binary" 2>&1)
  sections=$(readelf -SW "$binary" 2>&1)
  [[ "$header" =~ Type:\ +DYN ]] || fail "$what is not position-independent (PIE)"
  [[ "$program" == *GNU_RELRO* ]] || fail "$what has no read-only relocations (-z relro)"
  [[ "$dynamic" =~ BIND_NOW|Flags:.*\ NOW ]] || fail "$what does not bind at start (-z now)"
  [[ "$symbols" == *__stack_chk_fail* ]] || fail "$what has no stack protector"
  grep -qE ' __[a-z]+_chk@' <<<"$symbols" || fail "$what calls no fortified function (_FORTIFY_SOURCE)"
  [[ "$sections" != *' .comment '* ]] || fail "$what keeps its .comment section"
}

# The installed tree.
root=$tmp/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  fail "cmake --install"
  show "$tmp/install.log"
fi
tree=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
[ "$tree" = "$files" ] || fail "installed files:"$'\n'"$tree"$'\n'"expected:"$'\n'"$files"
[ -x "$root/usr/bin/qor" ] || fail "usr/bin/qor is not executable"
check_hardening "$root/usr/bin/qor" "the installed usr/bin/qor"
got=$("$root/usr/bin/qor" --version 2>&1)
[ "$got" = "QOR $version" ] || fail "qor --version says '$got', expected 'QOR $version'"

# The manual page: its head, and every option that --help lists.
manual=$(zcat "$root/usr/share/man/man1/qor.1.gz" 2>&1 | sed 's/\\-/-/g')
[[ "$manual" == ".TH QOR 1 \"$date\" \"QOR $version\""* ]] ||
  fail "manual page head: $(head -1 <<<"$manual")"
[[ "$manual" == *$'\n.SH NAME\nqor - '* ]] || fail "manual page has no NAME line 'qor - ...'"
help=$("$root/usr/bin/qor" --help 2>&1)
options=$(grep -oE '^ +-[^ ]+(, --[^ ]+)?' <<<"$help" | tr ',' '\n' | tr -d ' ' | sed 's/=.*//')
[ -n "$options" ] || fail "qor --help lists no option:"$'\n'"$help"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$manual" || fail "manual page lacks $option of qor --help"
done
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
for needle in "<id>local.qor</id>" "<name>QOR</name>" "<release version=\"$version\" date=\"$date\"" \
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
  # Lintian, which must run to its end: its errors only those that a real maintainer's
  # address, a copyright file and a changelog would remove, and no tag of hardening, the
  # manual page or a section left in the program, whatever its level.
  lintian --fail-on none --display-info "$deb" >"$tmp/lintian.log" 2>"$tmp/lintian.err"
  status=$?
  # As root it says that it would rather not run so, and runs.
  sed -i '/^running with root privileges is not recommended!$/d' "$tmp/lintian.err"
  if ((status != 0)) || [ -s "$tmp/lintian.err" ]; then
    fail "lintian did not run through: exit status $status"
    show "$tmp/lintian.err"
  else
    errors=$(awk '$1 == "E:" {print $3}' "$tmp/lintian.log" |
      grep -vxE 'malformed-contact|no-changelog|no-copyright-file')
    [ -z "$errors" ] || fail "lintian errors:"$'\n'"$errors"
    tags=$(awk '{print $3}' "$tmp/lintian.log" |
      grep -E '^(hardening-|no-manual-page|manpage-|binary-has-unneeded-section)')
    [ -z "$tags" ] || fail "lintian tags:"$'\n'"$tags"
  fi
  contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
  [ "$contents" = "$files" ] || fail "package files:"$'\n'"$contents"
  unpacked=$tmp/unpacked
  dpkg-deb --extract "$deb" "$unpacked" && check_hardening "$unpacked/usr/bin/qor" "the package's usr/bin/qor"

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
# The program's mapped top-level window, by its process id. Every output is taken whole
# before it is looked at: a reader that stops early would end the writer with SIGPIPE.
find_window() {
  local id pid state
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
    pid=$(xprop -id "$id" _NET_WM_PID 2>/dev/null)
    [[ "$pid" == *"= $program" ]] || continue
    state=$(xwininfo -id "$id" 2>/dev/null)
    [[ "$state" == *'Map State: IsViewable'* ]] && echo "$id" && return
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
  # Both parts of the class: the instance and the class the desktop entry names.
  class=$(xprop -id "$window" WM_CLASS)
  [ "$class" = 'WM_CLASS(STRING) = "local.qor", "local.qor"' ] ||
    fail "window class is not the desktop entry's local.qor in both parts: $class"
  # The installed theme's icons are whole, and the window carries them (as numbers, whole: the
  # list reaches 1 MiB).
  xprop -len 2000000 -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON >"$tmp/icon.txt" 2>&1
  /usr/bin/python3 "$(dirname "$0")/window_icons.py" "$tmp/icon.txt" "$root/usr/share/icons/hicolor" \
    >"$tmp/icons.log" 2>&1 || { fail "window icons:"; show "$tmp/icons.log"; }
fi

if ((failures)); then
  echo "install test: $failures failed" >&2
  exit 1
fi
echo "install test: passed"
