# Sourced by the scripts: the one way they install, configure and build.
# Builds and test runs use every processor unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# build PRESET [native|all]: installs what is missing, configures and builds
# PRESET quietly (its output shown only if it fails).
build() {
  local preset=$1 needs=${2:-native} log
  scripts/install-deps.sh "$needs"
  log=$(mktemp)
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } > "$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  grep -E '^-- modemfind: ' "$log" || true
  rm -f "$log"
}
