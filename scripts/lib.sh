# Sourced by the scripts: the one way they install, configure and build.
# Builds and test runs use every processor unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# step TEXT: says what the script does next.
step() { echo "== $*"; }

# quietly LOG COMMAND...: runs COMMAND with its output in LOG, shown only if it fails.
quietly() {
  local log=$1
  shift
  "$@" >> "$log" 2>&1 || { cat "$log" >&2; return 1; }
}

# build PRESET [native|all]: installs what is missing (the installer's output
# shown), configures and builds PRESET, saying each step and the size of the
# program built.
build() {
  local preset=$1 needs=${2:-native} log
  step "checking the packages the build needs"
  scripts/install-deps.sh "$needs"
  log=$(mktemp)
  trap 'rm -f "$log"' RETURN
  step "configuring build/$preset"
  quietly "$log" cmake --preset "$preset" || return 1
  step "building build/$preset (the first time takes a minute or so, later ones seconds)"
  quietly "$log" cmake --build --preset "$preset" || return 1
  cmake -DFILE="build/$preset/modemfind" -P cmake/print-size.cmake | sed 's/^-- /== built /'
}

# c_library_sources DEB: "NAME=VERSION" for each C library source (glibc,
# and the cross toolchain's repack of it) that DEB's Built-Using names.
c_library_sources() {
  dpkg-deb -f "$1" Built-Using | tr ',' '\n' |
    sed -n 's/^ *\(glibc\|cross-toolchain-base[a-z-]*\) (= \([^)]*\)) *$/\1=\2/p'
}

# archive SUITE: the archive this machine's apt takes SUITE (a regular
# expression) from.
archive() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v suite="$1" '$2 ~ suite { print $1; exit }'
}

# make_root ROOT SUITE INCLUDE [PACKAGE...]: a Debian root of SUITE in
# ROOT, made with debootstrap's minbase and INCLUDE (comma-separated), from
# the archives this machine's apt uses, with SUITE's updates and security
# suites, its packages brought up to date and PACKAGEs installed. Made in a
# directory beside ROOT and moved in place only when whole.
make_root() {
  local root=$1 suite=$2 include=$3 main security partial=$1.partial log
  shift 3
  main=$(archive '^[a-z]+$')
  security=$(archive '-security$')
  [[ -n $main && -n $security ]] || { echo "make_root: no Debian archive in this machine's apt sources" >&2; return 1; }
  rm -rf "$partial"
  mkdir -p "$partial"
  log=$(mktemp)
  trap 'rm -f "$log"' RETURN
  step "making a Debian $suite root in $root from $main (a few minutes; kept for later runs)"
  quietly "$log" debootstrap --variant=minbase --include="$include" "$suite" "$partial" "$main"
  rm -f "$partial/etc/apt/sources.list"
  cat > "$partial/etc/apt/sources.list.d/debian.sources" << SOURCES
Types: deb
URIs: $main
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  cp /etc/resolv.conf "$partial/etc/resolv.conf"
  step "bringing the root's packages up to date from $suite-updates and $suite-security${*:+, installing $*}"
  quietly "$log" scripts/enter-root.sh "$partial" sh -c 'apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive apt-get -y -q dist-upgrade &&
    DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends install "$@" && apt-get clean' sh "$@"
  mv "$partial" "$root"
}
