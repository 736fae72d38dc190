#!/usr/bin/env bash
# Installs into a scratch prefix and, staged through DESTDIR, into another;
# renders every manual page, and builds and runs a small C++ program and a
# small C program against the installed toolkit through its CMake package
# and through pkg-config, in place, staged and moved.
# usage: install_test.sh SOURCE_DIR BUILD_DIR LIBDIR CXX CXX_FLAGS LINKER_FLAGS VERSION
# The C compiler is $CC, or cc.
set -euo pipefail
src=$1 build=$2 libdir=$3 cxx=$4 cxxflags=$5 ldflags=$6 version=$7
cc=${CC:-cc}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=tests/programs.sh
. "$src/tests/programs.sh"

root=$scratch/usr
cmake --install "$build" --prefix "$root" >/dev/null
for p in "${programs[@]}"; do
    [[ -x $root/bin/$p ]] || fail "bin/$p"
done
for f in "$libdir/libipcdemo-sema.a" include/ipcdemo/sema.h \
         "$libdir/cmake/ipcdemo/ipcdemoConfig.cmake" "$libdir/pkgconfig/ipcdemo.pc" \
         share/doc/ipcdemo/copyright share/doc/ipcdemo/changelog.gz; do
    [[ -f $root/$f ]] || fail "$f missing"
done
# Nothing under a name another package could also install.
clash=$(cd "$root" && find . -name sema.h -o -name 'libsema*' -o -name sema.pc)
[[ $clash == ./include/ipcdemo/sema.h ]] || fail "bare toolkit names installed: $clash"

# Staging: the same tree, all of it under DESTDIR. The prefix lies in the
# scratch directory, so a rule that ignored DESTDIR writes nowhere else.
stage=$scratch/stage
DESTDIR=$stage cmake --install "$build" --prefix "$scratch/opt" >/dev/null
staged=$stage$scratch/opt
[[ ! -e $scratch/opt ]] || fail "files installed outside DESTDIR"
diff <(cd "$root" && find . | sort) <(cd "$staged" && find . | sort) \
    || fail "DESTDIR staging installs another tree"

# Warnings from the formatter, and the rendered text; a page that does not
# render cleanly fails.
render() { MANPAGER=cat MANWIDTH=80 man --warnings -l "$1" 2>"$scratch/warn"; }
printf '.TH BAD 1\n.SH NAME\nbad \\- page\n.XQ\n' >"$scratch/bad.1"
render "$scratch/bad.1" >/dev/null || true
[[ -s $scratch/warn ]] || fail "man --warnings does not report a broken page"

pages=("$root/share/man/man3/sema.3.gz")
for p in "${programs[@]}"; do
    pages+=("$root/share/man/man1/$p.1.gz")
done
for page in "${pages[@]}"; do
    [[ -f $page ]] || fail "$page missing"
    text=$(render "$page") || fail "$page does not render"
    [[ -s $scratch/warn ]] && fail "$page: $(cat "$scratch/warn")"
    for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
        grep -Eq "^($section)\$" <<<"$text" || fail "$page lacks $section"
    done
    for tool in ipcs ipcrm ipcmk; do
        grep -q "$tool(1)" <<<"$text" || fail "$page does not name $tool"
    done
    # The project's version, whatever the source's .TH line says.
    th=$(zcat "$page" | head -n 1)
    [[ $th == *" \"ipcdemo $version\" "* ]] || fail "$page: $th"
done

# The toolkit's page names the header and library that are installed.
text=$(render "$root/share/man/man3/sema.3.gz")
header=$(sed -n 's/^ *#include <\(.*\)>$/\1/p' <<<"$text" | head -n 1)
[[ -n $header && -f $root/include/$header ]] || fail "sema(3) includes <$header>"
grep -q -- '-lipcdemo-sema' <<<"$text" || fail "sema(3) does not name -lipcdemo-sema"
# shellcheck disable=SC2016 # the lines as the page shows them, unexpanded
for line in 'cc prog.c $(pkg-config --cflags --libs ipcdemo)' \
            'c++ prog.cpp $(pkg-config --cflags --libs ipcdemo)'; do
    grep -qF -- "$line" <<<"$text" || fail "sema(3) lacks: $line"
done

app=$scratch/app
mkdir -p "$app"
cat >"$app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(app CXX)
find_package(ipcdemo REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE ipcdemo::sema)
CMAKE
cat >"$app/main.cpp" <<CPP
#include <$header>
#include <cerrno>
int main()
{
    // A lookup that creates nothing: no set is under this key.
    return open_sem(0x7ffffff1) == -1 && errno == ENOENT ? 0 : 1;
}
CPP
cmake -S "$app" -B "$app/build" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$app/build" >/dev/null
"$app/build/app" || fail "the program built with find_package(ipcdemo)"

cat >"$app/main.c" <<C
#include <$header>
#include <errno.h>
int main(int argc, char **argv)
{
    /* A lookup that creates nothing: no set is under this key. */
    if (open_sem(0x7ffffff1) != -1 || errno != ENOENT)
        return 2;
    if (argc > 1) {
        errno = 0;
        erreur(argv[1]);
    }
    return 0;
}
C
# The header as strict C of each standard since C11, warnings fatal.
for std in c11 c17 c2x; do
    "$cc" -std="$std" -Wall -Wextra -Wpedantic -Werror -I"$root/include" \
        -c "$app/main.c" -o "$app/main-$std.o" || fail "sema.h as $std"
done

read -ra extra_cxx <<<"$cxxflags"
read -ra extra_ld <<<"$ldflags"
pcflags=()
# pkg_config DIR ARG...: the flags for ipcdemo from the .pc files in DIR,
# as words in pcflags; the output is quoted for the shell, blanks included.
pkg_config() {
    local dir=$1 flags
    shift
    flags=$(PKG_CONFIG_PATH=$dir pkg-config "$@" --cflags --libs ipcdemo) \
        || fail "pkg-config ipcdemo $*"
    eval "pcflags=($flags)"
}
# try NAME: builds the C++ and the C program with pcflags and runs them;
# the C one also ends through erreur.
try() {
    "$cxx" "${extra_cxx[@]}" "$app/main.cpp" "${pcflags[@]}" "${extra_ld[@]}" -o "$app/pc-app" \
        || fail "building C++ with pkg-config ipcdemo, $1"
    "$app/pc-app" || fail "the C++ program built with pkg-config ipcdemo, $1"
    "$cc" "${extra_cxx[@]}" "$app/main.c" "${pcflags[@]}" "${extra_ld[@]}" -o "$app/pc-c-app" \
        || fail "building C with pkg-config ipcdemo, $1"
    "$app/pc-c-app" || fail "the C program built with pkg-config ipcdemo, $1"
    local rc=0 err
    err=$("$app/pc-c-app" "fin du programme C" 2>&1) || rc=$?
    [[ $rc == 1 && $err == "fin du programme C" ]] \
        || fail "erreur from C, $1: status $rc, said: $err"
}

# In place: clean absolute paths into the prefix, and the version.
pkg_config "$root/$libdir/pkgconfig"
[[ ${pcflags[*]} == "-I$root/include -L$root/$libdir -lipcdemo-sema" ]] \
    || fail "pkg-config ipcdemo gives: ${pcflags[*]}"
v=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --modversion ipcdemo)
[[ $v == "$version" ]] || fail "pkg-config ipcdemo is version $v"
try "in place"
echo "C, in place: $cc ${extra_cxx[*]} main.c ${pcflags[*]} ${extra_ld[*]}"

# Staged: the file names the prefix, read with the stage as its root.
PKG_CONFIG_SYSROOT_DIR=$stage pkg_config "$staged/$libdir/pkgconfig"
[[ ${pcflags[0]} == "-I$staged/include" ]] || fail "staged: ${pcflags[*]}"
try "staged"

# Moved: the prefix named anew.
mv "$root" "$scratch/moved"
pkg_config "$scratch/moved/$libdir/pkgconfig" --define-variable=prefix="$scratch/moved"
[[ ${pcflags[0]} == "-I$scratch/moved/include" ]] || fail "moved: ${pcflags[*]}"
try "moved"
echo "install: ${#programs[@]} programs, ${#pages[@]} pages, CMake and pkg-config toolkit for C and C++ all good"
