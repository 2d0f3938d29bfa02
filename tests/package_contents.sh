#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack, in a folder of its own, and checks
# what it installs: the programs, q47dpv-cli's manual page and bash and zsh completions (the ones
# the build wrote), the MIME types of the three file types (valid for update-mime-database, with
# the globs and the settings file's first line as magic), the desktop entry that opens them and the
# AppStream entry that lists them, both valid for their validators when those are installed.
# Usage: package_contents.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when cpack, dpkg-deb or the desktop app's build are missing.
set -euo pipefail
BUILD=$1
SOURCE=$2

for tool in cpack dpkg-deb; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
if [ ! -x "$BUILD/app/q47dpv" ]; then
  echo "SKIP: the desktop app is not built (Qt 6 missing?)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

(cd "$work" && cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/q47dpv_*.deb)
echo "package: $(basename "$deb")"

dpkg-deb -I "$deb" > "$work/info"
grep -q '^ Package: q47dpv$' "$work/info" || fail "not the package q47dpv"
grep -q '^ Depends: .*qt6-qpa-plugins' "$work/info" || fail "no dependency on the Qt platform plugins"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' > "$work/files"
for file in /usr/bin/q47dpv /usr/bin/q47dpv-cli /usr/bin/q47dpv-sim /usr/bin/q47dpv-demo \
  /usr/share/man/man1/q47dpv-cli.1 \
  /usr/share/bash-completion/completions/q47dpv-cli \
  /usr/share/zsh/vendor-completions/_q47dpv-cli \
  /usr/share/mime/packages/q47dpv.xml \
  /usr/share/applications/org.q47dpv.DesktopApp.desktop \
  /usr/share/metainfo/org.q47dpv.DesktopApp.metainfo.xml; do
  grep -qx "$file" "$work/files" || fail "the package lacks $file"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
# The generated files, as the build wrote them.
cmp -s "$root/usr/share/man/man1/q47dpv-cli.1" "$BUILD/cli/q47dpv-cli.1" || fail "manual page differs from the build's"
cmp -s "$root/usr/share/bash-completion/completions/q47dpv-cli" "$BUILD/cli/q47dpv-cli.bash" ||
  fail "bash completion differs from the build's"
cmp -s "$root/usr/share/zsh/vendor-completions/_q47dpv-cli" "$BUILD/cli/_q47dpv-cli" ||
  fail "zsh completion differs from the build's"

desktop=$root/usr/share/applications/org.q47dpv.DesktopApp.desktop
grep -qx 'Exec=q47dpv %F' "$desktop" || fail "the desktop entry does not pass the files: $(grep ^Exec= "$desktop")"
types="application/x-q47dpv-gps application/x-q47dpv-firmware application/x-q47dpv-settings"
mime_line=$(grep '^MimeType=' "$desktop" || true)
for type in $types; do
  [[ "$mime_line" == *"=$type;"* || "$mime_line" == *";$type;"* ]] || fail "MimeType lacks $type: $mime_line"
  grep -q "<mediatype>$type</mediatype>" "$root/usr/share/metainfo/org.q47dpv.DesktopApp.metainfo.xml" ||
    fail "the AppStream entry lacks $type"
done
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli > /dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.q47dpv.DesktopApp.metainfo.xml" ||
    fail "appstreamcli validate"
fi

# The MIME database that the package's XML makes: each type with its glob, the settings file's
# first line (as the program writes it) as its magic.
if command -v update-mime-database > /dev/null; then
  mkdir -p "$work/mime/packages"
  cp "$root/usr/share/mime/packages/q47dpv.xml" "$work/mime/packages/"
  update-mime-database "$work/mime" > /dev/null 2>&1 || fail "update-mime-database refused the XML"
  for pair in "application/x-q47dpv-gps:*.q4g" "application/x-q47dpv-firmware:*.vff" \
    "application/x-q47dpv-settings:*.q47s"; do
    grep -qxF "50:$pair" "$work/mime/globs2" || fail "no glob $pair"
  done
  first_line=$(sed -n 's/^inline constexpr const char\* SETTINGS_FILE_FIRST_LINE = "\(.*\)";$/\1/p' \
    "$SOURCE/settings/settings_file.h")
  [ -n "$first_line" ] || fail "SETTINGS_FILE_FIRST_LINE not found"
  grep -aq "application/x-q47dpv-settings" "$work/mime/magic" && grep -aqF "$first_line" "$work/mime/magic" ||
    fail "the settings type has no magic \"$first_line\""
else
  echo "update-mime-database is not installed: the MIME XML is not checked"
fi

[ "$failed" = 0 ] && echo "package contents: OK"
exit "$failed"
