#!/usr/bin/env bash
# Builds the Debian package from a Release build folder that is up to date (make deb builds it
# first): tamsel_<version>_<arch>.deb with the stripped app, and tamsel-dbgsym_<version>_<arch>.deb
# with its debug symbols, both in OUT. The package's files come from the CMake install rules;
# what only Debian wants (control, documentation, checks) is made here, with Debian's own tools.
#
#   build-deb.sh BUILD_DIR OUT_DIR [--no-lintian]
#
# The desktop entry, the AppStream metadata and (unless told otherwise) lintian check the
# result; an error from any of them fails the build.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR [--no-lintian]" >&2
  exit 2
fi
build=$(realpath -- "$1")
out=$2
run_lintian=1
[ "${3:-}" = "--no-lintian" ] && run_lintian=0
here=$(dirname -- "$(realpath -- "$0")")
source_dir=$(dirname -- "$(dirname -- "$here")")
texts="/usr/bin/python3 $here/package_texts.py"
app_id=com.orvo.quor.next
metainfo=$source_dir/packaging/$app_id.metainfo.xml

fail() {
  echo "build-deb: $*" >&2
  exit 1
}

# --- What is packaged: a Release build of the product, not a development build ---------------------
cache=$build/CMakeCache.txt
[ -f "$cache" ] || fail "$build is not a CMake build folder (run make build first)"
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" || fail "$build is not a Release build"
if grep -qx 'TAMSEL_DEVELOPMENT:BOOL=ON' "$cache"; then
  fail "$build is a development build (it loads the interface from a dev server)"
fi
[ -x "$build/app/tamsel" ] || fail "$build/app/tamsel is missing (run make build first)"

version=$(head -n1 "$source_dir/VERSION")
built_version=$("$build/app/tamsel" --version) || fail "$build/app/tamsel --version failed"
[ "$built_version" = "Tamsel $version" ] ||
  fail "$build/app/tamsel says '$built_version' but VERSION holds $version: rebuild first"
$texts check-release "$metainfo" "$version" || exit 1
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^Maintainer: //p' "$here/control")
[ -n "$maintainer" ] || fail "$here/control names no Maintainer"

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-deb.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# The package's tree where dpkg-shlibdeps looks for it, beside a debian/control of its own.
root=$work/src/debian/tamsel
dbg_root=$work/tamsel-dbgsym
umask 022

# --- The files, from the install rules ------------------------------------------------------------
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
app=$root/usr/lib/tamsel
web_extension=$app/web-extensions/libtamsel-web-process.so
sandbox_helper=$app/libexec/sandbox-exec
[ -x "$app/tamsel" ] && [ -x "$app/python/bin/python3" ] && [ -f "$app/daemon/quord/__main__.py" ] &&
  [ -f "$web_extension" ] && [ -x "$sandbox_helper" ] || fail "the install rules left an incomplete app folder in $app"

# Debug symbols apart, by build id, in the -dbgsym package; the executable, the web process's
# extension and the sandbox helper stripped as dh_strip strips them, each with a link to its symbols.
build_ids=()
for binary in "$app/tamsel" "$web_extension" "$sandbox_helper"; do
  id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *//p')
  [ -n "$id" ] || fail "$binary has no build id"
  build_ids+=("$id")
  debug_file=usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  mkdir -p "$dbg_root/$(dirname "$debug_file")"
  objcopy --only-keep-debug --compress-debug-sections "$binary" "$dbg_root/$debug_file"
  chmod 0644 "$dbg_root/$debug_file"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$binary"
  objcopy --add-gnu-debuglink="$dbg_root/$debug_file" "$binary"
done

# Documentation: copyright (with the notices of what the executable embeds), changelog, manual.
doc=$root/usr/share/doc/tamsel
mkdir -p "$doc"
years=$($texts years "$metainfo") || exit 1
sed "s/@YEARS@/$years/" "$here/copyright" >"$doc/copyright"
$texts notices "$source_dir/ui" /usr/share/doc/nlohmann-json3-dev/copyright >"$work/third-party-notices" || exit 1
gzip -9n <"$work/third-party-notices" >"$doc/third-party-notices.gz"
$texts changelog "$metainfo" "$maintainer" >"$work/changelog" || exit 1
gzip -9n <"$work/changelog" >"$doc/changelog.gz"
for page in "$root"/usr/share/man/man1/*.1; do gzip -9n "$page"; done
mkdir -p "$dbg_root/usr/share/doc"
ln -s tamsel "$dbg_root/usr/share/doc/tamsel-dbgsym"

# Modes as Debian expects them, whatever the checkout's umask made: folders and programs 0755,
# everything else 0644. Owners are set to root by dpkg-deb itself.
for tree in "$root" "$dbg_root"; do
  find "$tree" -type d -exec chmod 0755 {} +
  find "$tree" -type f -exec chmod 0644 {} +
done
chmod 0755 "$app/tamsel" "$app/python/bin/python3" "$sandbox_helper"

# Every file dated as the release's commit (or SOURCE_DATE_EPOCH), so that one source builds
# one package.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || stat -c %Y "$source_dir/VERSION")}
find "$root" "$dbg_root" -exec touch --no-dereference --date="@$epoch" {} +

# --- Control files ----------------------------------------------------------------------------------
# The libraries the executable links, as dpkg-shlibdeps finds them.
mkdir -p "$root/DEBIAN"  # how dpkg-shlibdeps tells where the package's tree begins
printf 'Source: tamsel\n\nPackage: tamsel\nArchitecture: any\n' >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O --warnings=7 -edebian/tamsel/usr/lib/tamsel/tamsel \
  -edebian/tamsel/usr/lib/tamsel/web-extensions/libtamsel-web-process.so \
  -edebian/tamsel/usr/lib/tamsel/libexec/sandbox-exec 2>"$work/shlibdeps.log") || {
  cat "$work/shlibdeps.log" >&2
  fail "dpkg-shlibdeps failed"
}
if [ -s "$work/shlibdeps.log" ]; then cat "$work/shlibdeps.log" >&2; fi
shlibs=${shlibs#shlibs:Depends=}
[ -n "$shlibs" ] || fail "dpkg-shlibdeps found no libraries"

installed_size() { du -sk --apparent-size "$1/usr" | cut -f1; }

write_control() { # tree, fields...
  local tree=$1
  shift
  mkdir -p "$tree/DEBIAN"
  printf '%s\n' "$@" >"$tree/DEBIAN/control"
  (cd "$tree" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' | xargs -d '\n' md5sum) \
    >"$tree/DEBIAN/md5sums"
  chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"
}

description=$($texts description "$metainfo") || exit 1
write_control "$root" \
  "Package: tamsel" \
  "Version: $version" \
  "Architecture: $arch" \
  "$(sed -n 's/^Maintainer: /Maintainer: /p' "$here/control")" \
  "Installed-Size: $(installed_size "$root")" \
  "Depends: $shlibs, python3 (>= 3.11), python3-aiohttp, python3-yaml, python3-pyte" \
  "$(sed -n '/^Recommends: /p; /^Section: /p; /^Priority: /p' "$here/control")" \
  "${description%$'\n'}"
write_control "$dbg_root" \
  "Package: tamsel-dbgsym" \
  "Source: tamsel" \
  "Version: $version" \
  "Architecture: $arch" \
  "$(sed -n 's/^Maintainer: /Maintainer: /p' "$here/control")" \
  "Installed-Size: $(installed_size "$dbg_root")" \
  "Depends: tamsel (= $version)" \
  "Section: debug" \
  "Priority: optional" \
  "Description: debug symbols for tamsel" \
  "Auto-Built-Package: debug-symbols" \
  "Build-Ids: ${build_ids[*]}"

# --- The packages and their checks ----------------------------------------------------------------
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" ||
  { cat "$work/appstream.log" >&2; fail "the AppStream metadata does not validate"; }

mkdir -p "$out"
deb=$out/tamsel_${version}_${arch}.deb
dbgsym=$out/tamsel-dbgsym_${version}_${arch}.deb
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$dbg_root" "$dbgsym" >/dev/null

if [ "$run_lintian" = 1 ]; then
  # Errors fail the build; warnings are printed. The profile is Debian's: this is a package for
  # Debian 12 and later.
  lintian --fail-on error --profile debian \
    "$deb" "$dbgsym" || fail "lintian found errors in the package"
fi
echo "$deb"
echo "$dbgsym"
