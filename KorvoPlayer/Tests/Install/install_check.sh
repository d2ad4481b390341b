#!/usr/bin/env bash
# Installs the build into a private DESTDIR, checks what a desktop reads of it with the
# desktop's own validators, and uninstalls it again: nothing of it may be left.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
prefix=/usr
fail() { echo "FAIL: $*" >&2; exit 1; }

# Installed by component, the manifest is written under a name of its own and the build
# folder's install_manifest.txt (a user's own install) stays as it is.
DESTDIR=$root cmake -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_COMPONENT=korvoplayer -P "$build/cmake_install.cmake" >"$work/install.log" \
  || { cat "$work/install.log"; fail "install"; }
manifest=$work/install_manifest.txt
mv "$build/install_manifest_korvoplayer.txt" "$manifest" || fail "no install manifest"
[ -s "$manifest" ] || fail "empty install manifest"

for f in bin/KorvoPlayer bin/Glimpsel libexec/korvoplayer/korvo_web_helper share/korvoplayer/assets/icon_256.png \
         share/korvoplayer/assets/webview/remoter/index.html share/korvoplayer/assets/webview/remoter/js/main.js \
         share/applications/korvoplayer.desktop share/metainfo/app.korvoplayer.KorvoPlayer.metainfo.xml share/man/man1/korvoplayer.1; do
  [ -e "$root$prefix/$f" ] || fail "$prefix/$f was not installed"
  grep -qx "$prefix/$f" "$manifest" || fail "$prefix/$f is missing from the manifest"
done
[ "$(readlink "$root$prefix/bin/korvoplayer")" = KorvoPlayer ] || fail "bin/korvoplayer does not point at KorvoPlayer"
for size in 32 48 64 128 256; do
  icon=$root$prefix/share/icons/hicolor/${size}x${size}/apps/korvoplayer.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  [ "$(/usr/bin/identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon has another size"
done

entry=$root$prefix/share/applications/korvoplayer.desktop
grep -qx "Exec=$prefix/bin/KorvoPlayer %U" "$entry" || fail "the entry does not start the installed program: $(grep ^Exec= "$entry" | head -1)"
grep -qx "Icon=korvoplayer" "$entry" || fail "the entry does not name the themed icon"
grep -q "^MimeType=x-scheme-handler/korvoplayer;" "$entry" || fail "the entry does not take the link type"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net --explain "$root$prefix/share/metainfo/app.korvoplayer.KorvoPlayer.metainfo.xml" 2>&1) || fail "appstreamcli validate: $out"
out=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli validate-tree: $out"

# The manual page renders without warnings and names every option --help names.
page=$root$prefix/share/man/man1/korvoplayer.1
warnings=$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man: $warnings"
[ -z "$warnings" ] || fail "man warns: $warnings"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
help=$("$root$prefix/bin/KorvoPlayer" --help)
for option in $(grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' <<<"$help" | tr -d ' ,' | sort -u); do
  grep -qF -- "$option" <<<"$text" || fail "the manual page does not name $option"
done
for name in $(sed -n 's/^ \{32\}\([a-z-]*\)$/\1/p' <<<"$help"); do
  grep -qF -- "$name" <<<"$text" || fail "the manual page does not name the command $name"
done
[ "$("$root$prefix/bin/KorvoPlayer" --version)" = "KorvoPlayer $(sed -n 's/^project(KorvoPlayer VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] \
  || fail "the installed program prints another version"

# Uninstall: every installed file goes.
DESTDIR=$root cmake -DMANIFEST="$manifest" -P "$source/cmake/Uninstall.cmake" || fail "uninstall"
left=$(find "$root" -type f -o -type l)
[ -z "$left" ] || fail "left after uninstall: $left"
[ ! -e "$root$prefix/share/korvoplayer" ] || fail "share/korvoplayer was left"
[ ! -e "$root$prefix/libexec/korvoplayer" ] || fail "libexec/korvoplayer was left"

# A user's own install (no DESTDIR, so no package triggers follow): GIO, which takes an entry's
# types from the MIME cache alone, offers the player for audio files and hands it its links;
# the uninstall takes the player out of the cache again.
if command -v gio >/dev/null && command -v update-desktop-database >/dev/null; then
  own=$work/own
  cmake -DCMAKE_INSTALL_PREFIX="$own" -DCMAKE_INSTALL_COMPONENT=korvoplayer -P "$build/cmake_install.cmake" >"$work/install-own.log" \
    || { cat "$work/install-own.log"; fail "install under $own"; }
  mv "$build/install_manifest_korvoplayer.txt" "$work/own_manifest.txt" || fail "no install manifest under $own"
  gio_handlers() {
    env -i PATH="$PATH" HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
      XDG_CONFIG_DIRS="$work/home/system-config" XDG_DATA_DIRS="$own/share:/usr/share" gio mime "$1" 2>&1
  }
  # gio's whole answer is read before it is searched: piped into grep -q, which leaves at the first
  # match, gio can die of SIGPIPE while it still writes, and pipefail turns that into a missing entry
  # (and, under "!", lets a removed player that is still offered pass).
  for type in x-scheme-handler/korvoplayer audio/flac audio/mpeg audio/x-vorbis+ogg; do
    out=$(gio_handlers "$type") || fail "gio mime $type: $out"
    grep -qx $'\tkorvoplayer.desktop' <<<"$out" || fail "gio offers no installed player for $type: $out"
  done
  cmake -DMANIFEST="$work/own_manifest.txt" -P "$source/cmake/Uninstall.cmake" || fail "uninstall under $own"
  left=$(find "$own" -type f -o -type l)
  [ -z "$left" ] || fail "left after uninstall under $own: $left"
  out=$(gio_handlers audio/flac) || fail "gio mime audio/flac: $out"
  ! grep -qx $'\tkorvoplayer.desktop' <<<"$out" || fail "gio still offers the removed player: $out"
fi

# The README's second way to uninstall removes every installed file as well.
readme_rm=$(sed -n 's/^ *sudo cmake --build build --target uninstall *# or: //p' "$source/README.md")
[ -n "$readme_rm" ] || fail "the README names no second way to uninstall"
alt=$work/alt
cmake -DCMAKE_INSTALL_PREFIX="$alt" -DCMAKE_INSTALL_COMPONENT=korvoplayer -P "$build/cmake_install.cmake" >"$work/install-alt.log" \
  || { cat "$work/install-alt.log"; fail "install under $alt"; }
mkdir "$work/readme" && mv "$build/install_manifest_korvoplayer.txt" "$work/readme/install_manifest.txt" || fail "no install manifest under $alt"
(cd "$work/readme" && eval "${readme_rm//build\//}") >"$work/readme-rm.log" 2>&1 || { cat "$work/readme-rm.log"; fail "the README's $readme_rm"; }
left=$(while IFS= read -r f; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done <"$work/readme/install_manifest.txt")
[ -z "$left" ] || fail "left after the README's $readme_rm: $left"

# A prefix with a blank and a percent sign: the entry quotes the program and doubles the sign,
# which would otherwise start a field code, so the desktop still takes the entry.
odd="/opt/Korvo Player 100%"
DESTDIR=$work/odd cmake -DCMAKE_INSTALL_PREFIX="$odd" -DCMAKE_INSTALL_COMPONENT=korvoplayer -P "$build/cmake_install.cmake" >"$work/install-odd.log" \
  || { cat "$work/install-odd.log"; fail "install under $odd"; }
rm -f "$build/install_manifest_korvoplayer.txt"
entry=$work/odd$odd/share/applications/korvoplayer.desktop
grep -qxF "Exec=\"${odd//%/%%}/bin/KorvoPlayer\" %U" "$entry" \
  || fail "the entry under $odd does not start the installed program: $(grep ^Exec= "$entry" | head -1)"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate under $odd: $out"
[ -z "$out" ] || fail "desktop-file-validate under $odd: $out"

echo "install, validation and uninstall: OK ($(wc -l <"$manifest") files)"
