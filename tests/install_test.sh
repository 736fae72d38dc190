#!/usr/bin/env bash
# Installs into a scratch prefix, renders every manual page, and builds and
# runs a small program against the installed toolkit.
# usage: install_test.sh BUILD_DIR CXX_FLAGS LINKER_FLAGS
set -euo pipefail
build=$1 cxxflags=$2 ldflags=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
root=$prefix/usr
for p in shminit shmpeek bumprace bumplock splitpane; do
    [[ -x $root/bin/$p ]] || fail "bin/$p"
done
[[ -f $root/lib/libsema.a ]] || fail "lib/libsema.a"
[[ -f $root/include/sema.h ]] || fail "include/sema.h"
[[ -f $root/lib/cmake/ipcdemo/ipcdemoConfig.cmake ]] || fail "CMake package"

# Warnings from the formatter, and the rendered text; a page that does not
# render cleanly fails.
render() { MANPAGER=cat MANWIDTH=80 man --warnings -l "$1" 2>"$prefix/warn"; }
printf '.TH BAD 1\n.SH NAME\nbad \\- page\n.XQ\n' >"$prefix/bad.1"
render "$prefix/bad.1" >/dev/null || true
[[ -s $prefix/warn ]] || fail "man --warnings does not report a broken page"

pages=("$root"/share/man/man1/{shminit,shmpeek,bumprace,bumplock,splitpane}.1
       "$root/share/man/man3/sema.3")
for page in "${pages[@]}"; do
    [[ -f $page ]] || fail "$page missing"
    text=$(render "$page") || fail "$page does not render"
    [[ -s $prefix/warn ]] && fail "$page: $(cat "$prefix/warn")"
    for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
        grep -Eq "^($section)\$" <<<"$text" || fail "$page lacks $section"
    done
    for tool in ipcs ipcrm ipcmk; do
        grep -q "$tool(1)" <<<"$text" || fail "$page does not name $tool"
    done
done

app=$prefix/app
mkdir -p "$app"
cat >"$app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(app CXX)
find_package(ipcdemo REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE ipcdemo::sema)
CMAKE
cat >"$app/main.cpp" <<'CPP'
#include <sema.h>
#include <cerrno>
int main()
{
    // A lookup that creates nothing: no set is under this key.
    return open_sem(0x7ffffff1) == -1 && errno == ENOENT ? 0 : 1;
}
CPP
cmake -S "$app" -B "$app/build" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$app/build" >/dev/null
"$app/build/app" || fail "the program built against the toolkit"
echo "install: 5 programs, 6 pages, toolkit package all good"
