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
