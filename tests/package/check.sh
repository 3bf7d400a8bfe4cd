#!/usr/bin/env bash
# What a user installs: the manual pages render without a warning, `cmake --install` lays out
# exactly the expected files, the Debian package holds them, lintian finds nothing to warn of,
# and the package installs into a clean root that has nothing but the packages it depends on,
# where the programs start from PATH.
# Usage: tests/package/check.sh   (builds the package with scripts/package first)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps groff-base dpkg-dev file lintian

build=build-package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(scripts/package "$build" 2>"$work/package.log") || { cat "$work/package.log"; exit 1; }

passed=0
failed=0
skipped=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        failed=$((failed + 1))
    fi
}

programs=(address)
pages=(address.1 address.5)
# Once a zendaro program is built, wherever in the build tree, it must be installed too.
if [ -n "$(find "$build" -path "$build/CMakeFiles" -prune -o -type f -name zendaro -perm -u+x -print)" ]; then
    programs+=(zendaro)
    pages+=(zendaro.1)
fi
expected_files() {
    local program page
    for program in "${programs[@]}"; do echo "bin/$program"; done
    for page in "${pages[@]}"; do echo "share/man/man${page##*.}/$page.gz"; done
    echo share/doc/zendaro-address-book/examples/sample.dat
    echo share/doc/zendaro-address-book/copyright
    echo share/doc/zendaro-address-book/changelog.gz
}

pages_render_without_warnings() {
    local page out status=0
    for page in man/*.[1-9]; do
        out=$(groff -ww -t -man -z "$page" 2>&1)
        if command -v man >/dev/null; then
            out+=$(man --warnings -l "$page" 2>&1 >/dev/null)
        fi
        if [ -n "$out" ]; then
            echo "$page: $out"
            status=1
        fi
    done
    return $status
}

install_lays_out_the_files() {
    local prefix=$work/prefix file page status=0
    cmake --install "$build" --prefix "$prefix" >/dev/null
    diff <(expected_files | sort) <(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) || status=1
    for file in "${programs[@]}"; do
        [ -x "$prefix/bin/$file" ] || { echo "bin/$file is not executable"; status=1; }
    done
    for page in "${pages[@]}"; do
        gzip -dc "$prefix/share/man/man${page##*.}/$page.gz" | cmp -s - "man/$page" \
            || { echo "$page differs from its source"; status=1; }
    done
    cmp data/sample.dat "$prefix/share/doc/zendaro-address-book/examples/sample.dat" || status=1
    return $status
}

package_lists_the_files() {
    local depends
    diff <(expected_files | sed 's|^|./usr/|' | sort) \
        <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort) || return 1
    depends=$(dpkg-deb --field "$deb" Depends)
    echo "Depends: $depends"
    [[ $depends == *libc6* ]]
}

# No error or warning, nor the notes of a program built without the usual hardening or with
# sections it does not need.
lintian_accepts_the_package() {
    local out
    out=$(lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges')
    [ -n "$out" ] && echo "$out"
    ! grep -qE '^[EW]: |hardening-no|binary-has-unneeded-section' <<<"$out"
}

# The installed programs are hardened as Debian's are.
programs_are_hardened() {
    local prefix=$work/prefix program dynamic segments symbols sections status=0
    for program in "${programs[@]}"; do
        # Read whole first: grep -q ending a pipe early would fail it under pipefail.
        dynamic=$(readelf -dW "$prefix/bin/$program")
        segments=$(readelf -lW "$prefix/bin/$program")
        symbols=$(readelf -sW --dyn-syms "$prefix/bin/$program")
        sections=$(readelf -SW "$prefix/bin/$program")
        grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || { echo "$program is not bound at start"; status=1; }
        grep -q GNU_RELRO <<<"$segments" || { echo "$program has no RELRO"; status=1; }
        grep -q '__[a-z]*_chk' <<<"$symbols" || { echo "$program calls no checked function"; status=1; }
        ! grep -q '\.comment' <<<"$sections" || { echo "$program keeps .comment"; status=1; }
    done
    return $status
}

# The names of a Depends field, each alternative group by its first member installed here.
dependency_names() {
    local group alternative
    tr ',' '\n' <<<"$1" | sed -E 's/\([^)]*\)//g; s/:[a-z0-9]+//g' | while read -r group; do
        for alternative in ${group//|/ }; do
            if dpkg-query -W -f='${db:Status-Abbrev}' "$alternative" 2>/dev/null | grep -q '^ii'; then
                echo "$alternative"
                break
            fi
        done
    done
}

# The package's dependencies and theirs, as installed on this machine.
dependency_closure() {
    local -a queue
    local seen=" " package
    mapfile -t queue < <(dependency_names "$(dpkg-deb --field "$deb" Depends)")
    while [ ${#queue[@]} -gt 0 ]; do
        package=${queue[0]}
        queue=("${queue[@]:1}")
        [[ $seen == *" $package "* ]] && continue
        seen+="$package "
        mapfile -t -O ${#queue[@]} queue < <(dependency_names \
            "$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$package")")
    done
    echo $seen
}

# A root holding the files and dpkg records of the dependency closure and nothing else.
make_clean_root() {
    local root=$1 package name dir
    mkdir -p "$root"/usr/{bin,lib,lib64,sbin} "$root"/var/lib/dpkg/{info,updates} "$root"/tmp "$root"/dev
    chmod 1777 "$root/tmp"
    for dir in bin lib lib64 sbin; do ln -s "usr/$dir" "$root/$dir"; done
    : >"$root/var/lib/dpkg/status"
    for package in $(dependency_closure); do
        name=$(dpkg-query -W -f='${binary:Package}' "$package")
        dpkg-query -s "$package" >>"$root/var/lib/dpkg/status"
        echo >>"$root/var/lib/dpkg/status"
        dpkg-query -L "$package" | grep '^/' >"$root/var/lib/dpkg/info/$name.list"
        while read -r file; do
            if [ -L "$file" ] || { [ -e "$file" ] && [ ! -d "$file" ]; }; then echo "${file#/}"; fi
        done <"$root/var/lib/dpkg/info/$name.list" | tar -C / --no-recursion -cf - -T - | tar -C "$root" -xf -
    done
    echo "clean root: $(dependency_closure)"
}

# Runs a command in the root on an 80x25 pseudo-terminal, its screen bytes kept in LOG; once
# WAIT_FOR shows on the screen, KEYS are typed.
run_in_root() {
    local root=$1 log=$2 command=$3 wait_for=${4:-} keys=${5:-}
    : >"$log"
    {
        if [ -n "$wait_for" ]; then
            for _ in $(seq 100); do
                grep -q -- "$wait_for" "$log" && break
                sleep 0.1
            done
            printf '%b' "$keys"
        fi
    } | timeout 20 script -qfec "stty rows 25 cols 80; exec chroot '$root' $command" "$log" >/dev/null
}

# What ldd would say, asked of the root's own dynamic loader.
libraries_resolve() {
    local root=$1 program=$2 loader list
    loader=$(readelf -l "$root/usr/bin/$program" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
    list=$(chroot "$root" "$loader" --list "/usr/bin/$program" 2>&1) || { echo "$list"; return 1; }
    ! grep -q 'not found' <<<"$list" || { echo "$list"; return 1; }
    echo "$program links:" $(awk '{ print $1 }' <<<"$list")
}

address_starts_in_the_clean_root() {
    local root=$1 status=0
    libraries_resolve "$root" address || return 1
    local exit_status=0
    run_in_root "$root" "$work/missing.log" "address NOSUCH.DAT" || exit_status=$?
    # A start that fails says so to its caller.
    [ $exit_status -eq 1 ] || { echo "address NOSUCH.DAT: exit status $exit_status"; status=1; }
    grep -q 'ERROR! FILE NOT FOUND!' "$work/missing.log" || { cat -v "$work/missing.log"; status=1; }
    cp "$root/usr/share/doc/zendaro-address-book/examples/sample.dat" "$root/tmp/book.dat"
    run_in_root "$root" "$work/menu.log" "address /tmp/book.dat" 'M  A  I  N    M  E  N  U' 'x\r' || status=1
    grep -q 'DATABASE: /TMP/BOOK.DAT' "$work/menu.log" || { cat -v "$work/menu.log"; status=1; }
    return $status
}

# Only that the program loads and runs: how it then meets a root with no shell is its own matter.
zendaro_starts_in_the_clean_root() {
    local root=$1 status=0
    libraries_resolve "$root" zendaro || return 1
    run_in_root "$root" "$work/zendaro.log" "zendaro NOSUCH.DAT" || status=$?
    if [ $status -ge 125 ] && [ $status -ne 124 ] || grep -q 'error while loading' "$work/zendaro.log"; then
        echo "status $status"
        cat -v "$work/zendaro.log"
        return 1
    fi
}

package_installs_in_a_clean_root() {
    local root=$work/root
    make_clean_root "$root"
    dpkg --root="$root" --log=/dev/null -i "$deb" >/dev/null || return 1
    check "address starts from PATH in the clean root" address_starts_in_the_clean_root "$root"
    if [[ " ${programs[*]} " == *" zendaro "* ]]; then
        check "zendaro starts from PATH in the clean root" zendaro_starts_in_the_clean_root "$root"
    fi
}

check "manual pages render without warnings" pages_render_without_warnings
check "cmake --install lays out the files" install_lays_out_the_files
check "the installed programs are hardened" programs_are_hardened
check "the package lists the programs, pages and sample" package_lists_the_files
check "lintian accepts the package" lintian_accepts_the_package
if [ "$(id -u)" -eq 0 ]; then
    check "the package installs in a clean root" package_installs_in_a_clean_root
else
    echo "skip the clean root: it needs root"
    skipped=$((skipped + 1))
fi

echo "package: $passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
