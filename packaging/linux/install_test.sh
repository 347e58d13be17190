#!/usr/bin/env bash
# The install rules, checked on the tree `cmake --install` makes in a scratch prefix: the programs
# and the tool in bin/; desktop entries that desktop-file-validate accepts, whose program, icon and
# window class are there; AppStream metainfo that appstreamcli accepts, naming an installed entry
# and program; every icon size at its size; a man page per program that man reads without a
# warning, the tool's naming every command the installed tool lists; the copyright and changelog
# Debian asks for.
#
#   install_test.sh BUILD_DIR WINDOWS(1|0)
set -euo pipefail
build=$1 windows=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

programs=(vornak)
[ "$windows" = 1 ] && programs+=(VornakOstrel VornakForWindows)
for p in "${programs[@]}"; do [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"; done
# The version the package is made for.
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$("$prefix/bin/vornak" version)" = "vornak $project_version" ] ||
  fail "installed vornak says '$("$prefix/bin/vornak" version)', the project is $project_version"

# Debian's files: gzip without a time stamp (the same package twice is the same bytes).
gzipped=(share/doc/vornak/changelog.gz)
for p in "${programs[@]}"; do gzipped+=("share/man/man1/$p.1.gz"); done
for f in share/doc/vornak/copyright "${gzipped[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for f in "${gzipped[@]}"; do
  [ "$(od -An -tu4 -j4 -N4 "$prefix/$f" | tr -d ' ')" = 0 ] || fail "$f carries a time stamp"
done

# A man page for every program, read by man without a warning at a terminal's width; the tool's
# describes every command the tool lists.
for p in "${programs[@]}"; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$prefix/share/man/man1/$p.1.gz" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "man warns about $p.1: $warnings"
done
man_page=$prefix/share/man/man1/vornak.1.gz
text=$(MANWIDTH=200 man -l "$man_page" 2>/dev/null | col -bx)
commands=$("$prefix/bin/vornak" 2>&1 | sed -n 's/^  vornak \([^ ]*\).*/\1/p' || true)
[ -n "$commands" ] || fail "vornak lists no commands"
roughcut=$("$prefix/bin/vornak" roughcut 2>&1 | sed -n 's/^  vornak roughcut \([^ ]*\).*/\1/p' || true)
[ -n "$roughcut" ] || fail "vornak roughcut lists no commands"
for c in $commands; do
  grep -Eq "^ {7}$c( |$)" <<<"$text" || fail "the man page does not describe 'vornak $c'"
done
for c in $roughcut; do
  grep -Eq "^ {7}roughcut .*\b$c\b" <<<"$text" || fail "the man page does not name 'vornak roughcut $c'"
done

if [ "$windows" = 1 ]; then
  apps=$prefix/share/applications
  entries=("$apps"/*.desktop)
  [ "${#entries[@]}" = 2 ] || fail "desktop entries: ${entries[*]}"
  for entry in "${entries[@]}"; do
    id=$(basename "$entry" .desktop)
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses $id.desktop"
    key() { sed -n "s/^$1=//p" "$entry"; }
    program=$(key Exec)
    [ -x "$prefix/bin/$program" ] || fail "$id.desktop starts '$program', which is not installed"
    # GTK names the window's class after the program it was started as.
    [ "$(key StartupWMClass)" = "$program" ] || fail "$id.desktop: StartupWMClass is not $program"
    icon=$(key Icon)
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$id: no scalable icon $icon"
    for size in 16 22 24 32 48 64 128 256; do
      png=$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png
      [ -f "$png" ] || fail "$id: no ${size}x$size icon"
      [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x$size" ] ||
        fail "$id: the ${size}x$size icon is $(identify -format '%m %wx%h' "$png")"
      # The logo itself, not an empty square: transparent corners around coloured pixels.
      [ "$(convert "$png" -format '%k' info:)" -gt 2 ] || fail "$id: the ${size}x$size icon is blank"
    done

    info=$prefix/share/metainfo/$id.metainfo.xml
    [ -f "$info" ] || fail "$id: no metainfo"
    appstreamcli validate --no-net "$info" > "$tmp/validate.log" 2>&1 ||
      { cat "$tmp/validate.log"; fail "appstreamcli refuses $id.metainfo.xml"; }
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$info" || fail "$id: launchable"
    grep -q "<binary>$program</binary>" "$info" || fail "$id: metainfo does not provide $program"
    grep -q "<release version=\"$project_version\"" "$info" || fail "$id: no release $project_version"
  done
fi
echo "install tree ok: $(find "$prefix" -type f | wc -l) files"
