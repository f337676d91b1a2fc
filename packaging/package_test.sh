#!/usr/bin/env bash
# Checks what a user gets: "install" installs the build into a scratch
# prefix, "deb" makes the Debian package and unpacks it into a scratch
# root; both then run the installed program and read its manual page.
# "configure" configures a scratch build as if GoogleTest were missing and
# checks that CMake says what to install.
#   package_test.sh install|deb|configure BUILD_DIR SOURCE_DIR
set -euo pipefail
check=$1 build=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $check in
    install)
        cmake --install "$build" --prefix "$scratch/usr" >/dev/null
        root=$scratch ;;
    deb)
        (cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null 2>&1) || fail "cpack failed"
        deb=$(ls "$scratch"/out/quorlink_*.deb)
        info=$(dpkg-deb --info "$deb")
        [[ $info == *"Package: quorlink"* ]] || fail "no package name"
        mkdir "$scratch/root"
        dpkg -x "$deb" "$scratch/root"
        root=$scratch/root
        # Nothing but the program, its manual, its completion and its documents.
        unexpected=$(cd "$root" && find . -type f | sort |
                     grep -v -x -e ./usr/bin/quorlink -e ./usr/share/man/man1/quorlink.1.gz \
                         -e ./usr/share/bash-completion/completions/quorlink \
                         -e ./usr/share/doc/quorlink/copyright \
                         -e ./usr/share/doc/quorlink/changelog.gz || true)
        [[ -z $unexpected ]] || fail "unexpected files: $unexpected"
        # Debian's own checker, where it is installed: no error (warnings
        # and notes are printed for whoever reads the log).
        if command -v lintian >/dev/null; then
            report=$(lintian --allow-root "$deb" 2>&1 || true)
            [[ -n $report ]] && echo "$report"
            ! grep -q '^E: ' <<<"$report" || fail "lintian reports errors"
        fi ;;
    configure)
        said=$(cmake -S "$source" -B "$scratch/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1 || true)
        [[ $said == *"install libgtest-dev"*"-DQUORLINK_TESTS=OFF"* ]] ||
            fail "configure without GoogleTest said: $said"
        echo "ok: configure"
        exit 0 ;;
    *) fail "unknown check $check" ;;
esac

program=$root/usr/bin/quorlink
[[ -x $program ]] || fail "no program at usr/bin/quorlink"
# Installed without debugging sections, unless the build asked to keep them.
if ! grep -q '^QUORLINK_INSTALL_SYMBOLS:BOOL=ON' "$build/CMakeCache.txt"; then
    [[ -z $(readelf -S "$program" | grep -F .debug_) ]] || fail "the program has debugging sections"
fi
zcat "$root/usr/share/doc/quorlink/changelog.gz" | grep -q '^quorlink (1.0)' ||
    fail "no changelog for 1.0"
grep -q '^License: Expat' "$root/usr/share/doc/quorlink/copyright" || fail "no copyright file"
version=$("$program" --version)
[[ $version == "quorlink 1.0"* ]] || fail "--version said: $version"
help=$("$program" --help)
[[ $help == *"-Plisten:"* ]] || fail "--help does not describe -Plisten:"

page=$root/usr/share/man/man1/quorlink.1.gz
[[ -f $page ]] || fail "no manual page"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[[ -z $warnings ]] || fail "man warnings: $warnings"
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
[[ $rendered == *"EXIT STATUS"* ]] || fail "manual page does not render"
# Every example line renders as it is typed (quotes and all) and is the
# README's own.
wide=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
examples=$(zcat "$page" | sed -n '/^\.EX/,/^\.EE/p' | grep -v '^\.E[XE]' | sed 's/\\-/-/g')
[[ -n $examples ]] || fail "no examples in the manual page"
while IFS= read -r example; do
    [[ $wide == *"$example"* ]] || fail "the manual page renders this example otherwise: $example"
    grep -qF -- "$example" "$source/README.md" || fail "example not in the README: $example"
done <<<"$examples"

completion=$root/usr/share/bash-completion/completions/quorlink
[[ -f $completion ]] || fail "no bash completion"
bash -n "$completion" || fail "completion script does not parse"
# The completion offers the switches after "-".
offered=$(bash -c 'source "$1"; COMP_WORDS=(quorlink rz -E); COMP_CWORD=2; _quorlink;
                   echo "${COMPREPLY[*]}"' _ "$completion")
[[ $offered == "-EO -EA -ES" ]] || fail "completion of -E offered: $offered"
# complete_words WORD...: what the completion offers for the last word.
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorlink
             printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" 2>/dev/null
}
mkdir -p "$scratch/dirs/incoming" "$scratch/dirs/inbox"
offered=$(complete_words quorlink rz "-D$scratch/dirs/in" | sort | tr '\n' ' ')
[[ $offered == "-D$scratch/dirs/inbox/ -D$scratch/dirs/incoming/ " ]] ||
    fail "completion of -D offered: $offered"
touch "$scratch/dirs/ttyFake0"
offered=$(complete_words quorlink term "$scratch/dirs/tty")
[[ $offered == "$scratch/dirs/ttyFake0" ]] || fail "completion of a device after term offered: $offered"
echo "ok: $check: $version"
