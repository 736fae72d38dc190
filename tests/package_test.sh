#!/usr/bin/env bash
# Builds the Debian package as a packager would (the package preset, tests
# off, GoogleTest hidden) in a scratch directory, has lintian judge it,
# unpacks it, checks what it carries, and runs the unpacked shminit and
# shmpeek and a program built against the unpacked toolkit.
# usage: package_test.sh SOURCE_DIR VERSION
# Exit status 77 (a skip): a tool that making or judging a package needs
# is missing.
set -euo pipefail
src=$1 version=$2

missing=()
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture lintian file pkg-config; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "SKIP: no ${missing[*]} (Debian packages dpkg-dev lintian file pkg-config)"
    exit 77
fi

scratch=$(mktemp -d)
created=  # the key of a zone this test made outside a namespace of its own
cleanup() {
    [[ -z $created ]] || ipcrm -M "$created" || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a step quietly; shows its output when it fails.
step() {
    local what=$1; shift
    "$@" >"$scratch/step.log" 2>&1 || { cat "$scratch/step.log" >&2; fail "$what"; }
}

build=$scratch/build
step configure cmake -S "$src" -B "$build" --preset package --no-warn-unused-cli \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
! grep -Eqi '^[a-z0-9_]*tmux[a-z0-9_]*:' "$build/CMakeCache.txt" \
    || fail "the package build looks for tmux"
step build cmake --build "$build" -j 4
# shellcheck disable=SC2016 # the inner shell expands its arguments
step cpack bash -c 'cd "$1" && cpack -B "$2"' _ "$build" "$scratch/out"

shopt -s nullglob
debs=("$scratch"/out/*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || fail "cpack made ${#debs[@]} packages"
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(basename "$deb") == "$(field Package)_$(field Version)_$(field Architecture).deb" ]] \
    || fail "package file named $(basename "$deb")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $(field Depends)"

# Every tag lintian has, down to the pedantic ones, is either gone or
# overridden with a reason in the package. Its temporary files stay in the
# scratch directory; as root it adds a notice, which is no tag.
TMPDIR=$scratch lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
    "$deb" >"$scratch/lintian" 2>&1 || { cat "$scratch/lintian" >&2; fail "lintian"; }
tags=$(grep -v '^running with root privileges is not recommended!$' "$scratch/lintian" || true)
[[ -z $tags ]] || fail "lintian: $tags"
echo "lintian --pedantic --display-info: no tags"

# The control file says what the description's source says, as it says it.
[[ $(field Version) == "$version" ]] || fail "Version $(field Version), not $version"
diff <(field Description | tail -n +2) <(sed 's/^$/./; s/^/ /' "$src/cmake/debian/description") \
    || fail "the control file's Description differs from cmake/debian/description"

# The dependencies come from the binaries, with the versions their symbols need.
depends=$(field Depends)
[[ $depends == *'libc6 (>= '* ]] || fail "Depends not computed from the binaries: $depends"

x=$scratch/root
dpkg-deb -x "$deb" "$x"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
lib=usr/lib/$multiarch

# shellcheck source=tests/programs.sh
. "$src/tests/programs.sh"
files=(usr/include/ipcdemo/sema.h "$lib/libipcdemo-sema.a"
       "$lib/cmake/ipcdemo/ipcdemoConfig.cmake" "$lib/pkgconfig/ipcdemo.pc"
       usr/share/man/man3/sema.3.gz usr/share/lintian/overrides/ipcdemo
       usr/share/doc/ipcdemo/copyright usr/share/doc/ipcdemo/changelog.gz)
for p in "${programs[@]}"; do
    [[ -x $x/usr/bin/$p ]] || fail "usr/bin/$p"
    files+=("usr/share/man/man1/$p.1.gz")
done
for f in "${files[@]}"; do
    [[ -f $x/$f ]] || fail "$f missing"
done
outside=$(cd "$x" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $outside ]] || fail "files outside /usr: $outside"

# The change log names every release, newest first, the first being this
# one: a package of a later release sorts above, and installs over, this.
mapfile -t releases < <(zcat "$x/usr/share/doc/ipcdemo/changelog.gz" |
    sed -n 's/^ipcdemo (\([^)]*\)) .*/\1/p')
[[ ${releases[0]-} == "$version" ]] || fail "the change log starts with ${releases[0]-nothing}"
for ((i = 1; i < ${#releases[@]}; i++)); do
    dpkg --compare-versions "${releases[i - 1]}" gt "${releases[i]}" \
        || fail "the change log's ${releases[i - 1]} does not sort above ${releases[i]}"
done
# The upgrade a lab machine makes, in a dpkg database of the test's own:
# this package over itself as the release before (its Version set back).
if ((${#releases[@]} > 1)); then
    up=$scratch/upgrade
    mkdir -p "$up/root/var/lib/dpkg/info" "$up/root/var/lib/dpkg/updates"
    : >"$up/root/var/lib/dpkg/status"
    dpkg-deb -R "$deb" "$up/old"
    sed -i "s/^Version: .*/Version: ${releases[1]}/" "$up/old/DEBIAN/control"
    step "packing ${releases[1]}" dpkg-deb -b --root-owner-group "$up/old" "$up/old.deb"
    # Its dependencies are the machine's, not in this database.
    d=(env HOME="$scratch" dpkg --root="$up/root" --log="$up/log" --force-not-root
       --force-depends --force-script-chrootless)
    step "installing ${releases[1]}" "${d[@]}" -i "$up/old.deb"
    "${d[@]}" -i "$deb" >"$up/out" 2>&1 || { cat "$up/out" >&2; fail "upgrading to $version"; }
    grep -qF "over (${releases[1]})" "$up/out" || fail "no upgrade: $(cat "$up/out")"
    now=$(dpkg-query --admindir="$up/root/var/lib/dpkg" -W -f='${Version}' ipcdemo)
    [[ $now == "$version" ]] || fail "after the upgrade, version $now"
    echo "upgrade: ${releases[1]} to $version"
fi
# The pages show the package's version.
for page in "$x"/usr/share/man/man*/*.gz; do
    th=$(zcat "$page" | head -n 1)
    [[ $th == *" \"ipcdemo $version\" "* ]] || fail "$page: $th"
done

# The copyright file carries the licence whole.
copyright=$x/usr/share/doc/ipcdemo/copyright
holder=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "copyright does not name $holder"
while IFS= read -r line; do
    [[ -z $line ]] || grep -qxF " $line" "$copyright" || fail "copyright lacks: $line"
done < <(sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE")

# The pkg-config file names /usr, whose directories pkg-config drops.
pc=(env PKG_CONFIG_PATH="$x/$lib/pkgconfig" pkg-config)
flags=$("${pc[@]}" --cflags --libs ipcdemo) || fail "pkg-config ipcdemo"
[[ $flags =~ ^\ *-lipcdemo-sema\ *$ ]] || fail "pkg-config ipcdemo under /usr gives: $flags"
# A program against the unpacked toolkit, through the unpacked pkg-config
# file read with the unpacked tree as its root; its output is quoted for
# the shell, blanks in paths included.
flags=$(PKG_CONFIG_SYSROOT_DIR=$x "${pc[@]}" --cflags --libs ipcdemo) \
    || fail "pkg-config ipcdemo"
eval "set -- $flags"
cat >"$scratch/main.cpp" <<'CPP'
#include <ipcdemo/sema.h>
#include <cerrno>
#include <cstdlib>
int main(int argc, char **argv)
{
    // A lookup that creates nothing: there is no set under this key.
    return argc == 2 && open_sem(std::atoi(argv[1])) == -1 && errno == ENOENT ? 0 : 1;
}
CPP
step "building against the toolkit" c++ "$scratch/main.cpp" "$@" -o "$scratch/app"

# The zone programs on a zone in an IPC namespace of the test's own, which
# dies with it; where none can be had, on a key that no zone holds, whose
# zone the test removes.
if unshare --ipc true 2>/dev/null; then
    ns=(unshare --ipc)
elif unshare --user --ipc true 2>/dev/null; then
    ns=(unshare --user --ipc)
else
    ns=()
    echo "no IPC namespace to be had: using a key of the test's own"
fi
# shminit KEY, then only if it made the zone shmpeek KEY and the app on KEY+1.
zone() {
    # shellcheck disable=SC2016 # the inner shell expands its arguments
    "${ns[@]}" bash -c 'init=$("$1/shminit" "$2") || exit
        printf "%s\n" "$init"
        [[ $init == " - Succes !! -" ]] || exit 3
        "$1/shmpeek" "$2" && "$3" "$(($2 + 1))"' _ "$x/usr/bin" "$1" "$scratch/app"
}
if ((${#ns[@]})); then
    rc=0
    out=$(zone 4200) || rc=$?
else
    # Keys at random, until shminit makes a zone of its own.
    for _ in {1..20}; do
        key=$((0x10000 + (RANDOM << 15 | RANDOM)))
        rc=0
        out=$(zone "$key") || rc=$?
        [[ $out != " - Succes !! -"* ]] || created=$key
        ((rc == 3)) || break
    done
fi
((rc == 0)) || fail "zone programs: status $rc, output: $out"
expected=$' - Succes !! -\n\n Valeur dans la zone partagee : 0 '
[[ $out == "$expected" ]] || fail "zone programs printed: $out"
echo "package: ${#programs[@]} programs and their pages, the toolkit, all good"
