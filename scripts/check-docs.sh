#!/usr/bin/env bash
# Checks what the Markdown documents promise a reader who follows them: every
# relative link leads to a file or directory of the tree, and every #part of
# one to a heading of the page it names; every path of the tree that a
# document names in backquotes (src/..., scripts/... and the like) is there;
# the README's two commands (build and run, build and pass every test) are
# executable scripts of the tree; and CI (.ci/run) runs the README's test
# command, on this machine and through scripts/in-debian13.sh. Says how many
# of each it looked at; finding none of one fails too. Needs no git.
set -euo pipefail
cd "$(dirname "$0")/.."

failures=0
fail() {
  echo "check-docs: $*" >&2
  failures=$((failures + 1))
}

mapfile -t documents < <(find . \( -path ./build -o -path ./.git \) -prune -o -name '*.md' -type f -print |
  sed 's|^\./||' | sort)
[[ ${#documents[@]} -gt 0 ]] || { echo "check-docs: no Markdown document found" >&2; exit 1; }

# prose FILE: FILE without its fenced code blocks, whose text is no link.
prose() { awk '/^ *```/ { fenced = !fenced; next } !fenced' "$1"; }

# anchors FILE: the anchors GitHub gives FILE's headings, one a line: lower
# case, all but letters, digits, blanks, - and _ dropped, blanks as -, and a
# heading met again gets -1, -2, ...
anchors() {
  prose "$1" | sed -n 's/^#\{1,6\} \{1,\}//p' | tr '[:upper:]' '[:lower:]' |
    sed 's/[^a-z0-9 _-]//g; s/ /-/g' |
    awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }'
}

# Links: [text](target), target a path relative to the document, #part or both.
links=0 external=0
for document in "${documents[@]}"; do
  dir=$(dirname "$document")
  while IFS= read -r target; do
    case $target in
      http://* | https://* | mailto:*) external=$((external + 1)); continue ;;
    esac
    links=$((links + 1))
    path=${target%%#*}
    part=
    [[ $target == *'#'* ]] && part=${target#*#}
    if [[ -z $path ]]; then
      file=$document
    else
      file=$path
      [[ $dir == . ]] || file=$dir/$path
      if [[ ! -e $file ]]; then
        fail "$document: link to $target: no $path there"
        continue
      fi
    fi
    if [[ -n $part ]]; then
      if [[ $file != *.md ]]; then
        fail "$document: link to $target: #$part in a file that is no Markdown document"
      elif ! anchors "$file" | grep -qxF -- "$part"; then
        fail "$document: link to $target: no heading of $file has the anchor #$part"
      fi
    fi
  done < <(prose "$document" | grep -o '\]([^) ]*)' | sed 's/^](//; s/)$//')
done

# Paths: a span in backquotes whose first word begins with a directory of the
# tree's own (not build/, which the build makes); a span with a pattern or a
# placeholder in it (*, …) names no one path.
paths=0
for document in "${documents[@]}"; do
  while IFS= read -r path; do
    case $path in
      *'*'* | *'…'* | *...*) continue ;;
    esac
    paths=$((paths + 1))
    [[ -e ${path%/} ]] || fail "$document: names \`$path\`, which is not in the tree"
  done < <(prose "$document" | tr '\n' ' ' | grep -o '`[^`]*`' | sed 's/^`//; s/`$//' |
    awk '{ print $1 }' | grep -E '^(src|tests|tools|cmake|scripts|benchmarks|doc|\.ci)/[^[:space:]]*$' |
    sed 's/[.,;:)]*$//' | sort -u)
done

# The README's two commands: the rows of its table that begin with these words.
commands=0
command_of() {
  grep -m1 "^| $1 |" README.md | grep -o '`[^`]*`' | head -n1 | tr -d '`' || true
}
run_command=$(command_of "build and run the program")
test_command=$(command_of "build and pass every test")
for entry in "build and run the program=$run_command" "build and pass every test=$test_command"; do
  what=${entry%%=*} command=${entry#*=}
  if [[ -z $command ]]; then
    fail "README.md: no table row '| $what | \`COMMAND\` |'"
    continue
  fi
  commands=$((commands + 1))
  script=${command%% *}
  [[ -f $script && -x $script ]] || fail "README.md: '$what' is \`$command\`, and $script is no executable file"
done

# CI runs the test command itself on its machine, and in the Debian 13 root
# as the default of scripts/in-debian13.sh: both must be there. Quoted text
# (a step's name) does not count.
ci_here=0 ci_debian13=0
if [[ -n $test_command ]]; then
  mapfile -t calls < <(grep -v '^[[:space:]]*#' .ci/run | sed 's/"[^"]*"//g; s/'"'"'[^'"'"']*'"'"'//g')
  pattern="(^|[[:space:]])${test_command//./\\.}([[:space:]]|$)"
  default=$(grep -o '"\${@:-[^}]*}"' scripts/in-debian13.sh | head -n1 | sed 's/^"\${@:-//; s/}"$//')
  for line in "${calls[@]}"; do
    if [[ $line =~ $pattern ]]; then
      ci_here=$((ci_here + 1))
    fi
    if [[ $line =~ (^|[[:space:]])scripts/in-debian13\.sh([[:space:]]+([^[:space:]].*))?$ ]]; then
      given=${BASH_REMATCH[3]:-}
      if [[ -n $given && $given != "$test_command" ]]; then
        fail ".ci/run runs scripts/in-debian13.sh $given, not the README's test command \`$test_command\`"
      elif [[ -z $given && $default != "$test_command" ]]; then
        fail ".ci/run runs scripts/in-debian13.sh, whose default is \`$default\`, not the README's test command \`$test_command\`"
      else
        ci_debian13=$((ci_debian13 + 1))
      fi
    fi
  done
  [[ $ci_here -gt 0 ]] || fail ".ci/run does not run the README's test command \`$test_command\` on its machine"
  [[ $ci_debian13 -gt 0 ]] || fail ".ci/run does not run the README's test command \`$test_command\` through scripts/in-debian13.sh"
fi

echo "check-docs: ${#documents[@]} documents, $links links ($external external ones not followed)," \
  "$paths paths, $commands README commands; CI's runs of the test command: $ci_here here, $ci_debian13 in Debian 13"
[[ $links -gt 0 ]] || fail "looked at no link"
[[ $paths -gt 0 ]] || fail "looked at no path"
[[ $failures -eq 0 ]] || { echo "check-docs: $failures findings" >&2; exit 1; }
