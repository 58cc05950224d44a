#!/usr/bin/env bash
# The installed tree as a machine gets it, from `cmake --install` into a
# DESTDIR or from the Debian package:
#   install CMAKE BUILD_DIR          the tree holds every file and each program
#                                    and library finds what it links inside it
#   package CPACK BUILD_DIR          the .deb's control data, maintainer scripts
#                                    and files, and the same check on its tree
#   version CMAKE BUILD_DIR VERSION  the installed server prints its version
set -euo pipefail
mode=$1
tool=$2
build=$(cd "$3" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/install-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

expected_files=(
    usr/lib/moltrane/moltrane
    usr/lib/moltrane/moltrane-gui
    usr/lib/moltrane/translations/vaskUK.qm
    usr/lib/moltrane/libtambrel.so
    usr/lib/moltrane/libpivdex.so
    usr/lib/moltrane/libtelegram.so
    usr/lib/moltrane/PageEngine.dat
    usr/bin/quembly
    usr/bin/wrenfold
    usr/share/mime/packages/wrenfold-stscr.xml
    usr/share/applications/wrenfold.desktop
    usr/lib/systemd/system/moltrane.service
    usr/share/dbus-1/system.d/org.moltrane.conf
    usr/lib/moltrane/libostrix.so
    usr/lib/moltrane/designer/libostrix_designer.so
)

install_into() {
    DESTDIR="$1" "$tool" --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
        fail "cmake --install: $(cat "$work/install.log")"
}

# Every ELF file below ROOT: nothing missing, no symbol left undefined, our
# own libraries taken from the tree itself and no search path into the build.
check_tree() {
    local root=$1 file output
    for file in "${expected_files[@]}"; do
        [ -f "$root/$file" ] || fail "$file is not installed"
    done
    [ -x "$root/usr/lib/moltrane/moltrane" ] || fail "the server is not executable"
    [ -x "$root/usr/bin/quembly" ] || fail "quembly is not executable"
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
            fail "$file searches the build folder: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
        fi
        output=$(ldd -r "$file" 2>&1) || fail "ldd $file: $output"
        if grep -qE 'not found|undefined symbol' <<<"$output"; then
            fail "$file cannot be loaded as installed:" \
                "$(grep -E 'not found|undefined symbol' <<<"$output" | head -n 5)"
        fi
        while read -r name _ path _; do
            case $name in
            libtambrel.so | libpivdex.so | libtelegram.so)
                [ "$(realpath "$path")" = "$(realpath "$root")/usr/lib/moltrane/$name" ] ||
                    fail "$file takes $name from $path, not from the installed tree"
                ;;
            esac
        done <<<"$output"
    done < <(find "$root" -type f -print0)
}

case $mode in
install)
    install_into "$work/root"
    check_tree "$work/root"
    ;;
package)
    # gzip, not the package's xz, and stripped: the contents are checked, not
    # the debug information, and a sanitized build is large.
    (cd "$work" && "$tool" -G DEB -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip -D CPACK_STRIP_FILES=ON \
        --config "$build/CPackConfig.cmake" -B "$work/out") \
        >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
    deb=$(find "$work/out" -maxdepth 1 -name 'moltrane_*.deb' | head -n 1)
    [ -n "$deb" ] || fail "cpack made no moltrane_*.deb: $(cat "$work/cpack.log")"
    info=$(dpkg-deb -I "$deb")
    grep -q '^ Package: moltrane$' <<<"$info" || fail "package name: $info"
    grep -q '^ Depends:.*adduser' <<<"$info" || fail "no dependency on adduser: $info"
    for script in postinst prerm postrm; do
        grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$info" ||
            fail "no executable $script: $info"
    done
    postinst=$(dpkg-deb -I "$deb" postinst)
    grep -q 'addgroup --quiet --system moltrane' <<<"$postinst" || fail "postinst makes no group"
    grep -q 'adduser --quiet --system --ingroup moltrane' <<<"$postinst" ||
        fail "postinst makes no user"
    grep -q 'adduser --quiet moltrane dialout' <<<"$postinst" || fail "user not in dialout"
    contents=$(dpkg-deb -c "$deb")
    for file in "${expected_files[@]}"; do
        grep -qE " \./$file\$" <<<"$contents" || fail "$file is not in the package: $contents"
    done
    # Root owns every file; the program and the libraries are executable.
    if grep -vE '^[-dl][rwx-]{9} root/root ' <<<"$contents"; then
        fail "files not owned by root"
    fi
    grep -qE '^-rwxr-xr-x .* \./usr/lib/moltrane/moltrane$' <<<"$contents" ||
        fail "mode of the server: $contents"
    dpkg-deb -x "$deb" "$work/root"
    check_tree "$work/root"
    ;;
version)
    version=$4
    install_into "$work/root"
    mkdir -m 0700 "$work/home"
    # A server that took --version for a start would run on: the bound ends it.
    status=0
    output=$(MOLTRANE_HOME="$work/home" timeout 30 "$work/root/usr/lib/moltrane/moltrane" \
        --version </dev/null 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "moltrane --version ended with $status: $output"
    grep -qF "$version" <<<"$output" || fail "moltrane --version printed no $version: $output"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "$mode: passed"
