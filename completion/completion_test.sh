#!/usr/bin/env bash
# The bash completion of mendex and quillery-db, called as bash calls it (COMP_WORDS and
# COMP_CWORD set, COMPREPLY read back) on the programs just built: the options against each
# program's and command's --help, the commands against quillery-db --help, files, directories,
# and the words of a database.
# Usage: completion_test.sh MENDEX QUILLERY_DB
# (No set -e or -u: bash runs completion functions without them.)
mendex=$(realpath "$1")
quillery_db=$(realpath "$2")
source "$(dirname "$0")/mendex.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# COMPREPLY for the last of the WORDs (the one being completed), one a line in byte order.
completions() {
  local function=_quillery_db
  [ "$1" = "$mendex" ] && function=_mendex
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# Usage: expect WHAT EXPECTED WORD...  (EXPECTED: the completions, one a line in byte order)
expect() {
  local what=$1 expected=$2 got
  shift 2
  got=$(completions "$@" 2>&1)
  [ "$got" = "$expected" ] && return
  printf 'FAIL: %s\n  words:    %s\n  expected: %s\n  got:      %s\n' "$what" "$*" \
    "${expected//$'\n'/ }" "${got//$'\n'/ }"
  failures=$((failures + 1))
}

lines() { printf '%s\n' "$@" | LC_ALL=C sort; }

# The options a --help text names (-x, --xyz), one a line in byte order.
help_options() {
  "$@" --help | grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[^-]//' |
    LC_ALL=C sort -u
}

# Options and commands, as the programs name them.
expect "mendex's options" "$(help_options "$mendex")" "$mendex" -
expect "mendex's long options" "$(lines --dry-run)" "$mendex" -n --d
expect "mendex takes no operands" "" "$mendex" -y ""
expect "nothing after --version" "" "$mendex" --version -
commands=$("$quillery_db" --help | sed -n '/^commands:/,/^$/p' | sed -nE 's/^  ([a-z-]+).*/\1/p' | sort -u)
expect "quillery-db's commands" "$(lines $commands)" "$quillery_db" ""
expect "quillery-db's commands after -C" "$(lines export-mythes)" "$quillery_db" -C /tmp ex
expect "help's commands" "$(lines ${commands/help/})" "$quillery_db" help ""
expect "quillery-db's own options" "$(lines -C -h --help -V --version)" "$quillery_db" -
for command in $commands; do
  [ "$command" = help ] && continue
  expect "$command's options" "$( (help_options "$quillery_db" "$command"; lines -C -h --help) |
    LC_ALL=C sort -u)" "$quillery_db" "$command" -
done

# Files and directories.
mkdir "$work/files" "$work/files/sub"
touch "$work/files/notes.txt" "$work/files/th.dat" "$work/files/a b.txt"
cd "$work/files"
expect "--report's file" "$(lines notes.txt)" "$mendex" --report n
expect "--report=FILE" "$(lines notes.txt)" "$mendex" -n --report = n
expect "-C's directory" "$(lines sub)" "$mendex" -C ""
expect "a file with a space" "$(lines 'a b.txt')" "$quillery_db" create "a\\ "
expect "create's file" "$(lines 'a b.txt' notes.txt sub th.dat)" "$quillery_db" create ""
expect "export-mythes's file" "$(lines th.dat)" "$quillery_db" export-mythes t
expect "import-mythes's .dat file" "$(lines sub th.dat)" "$quillery_db" import-mythes ""
expect "--words's file" "$(lines notes.txt)" "$quillery_db" import-mythes th.dat --words n
expect "--words=LIST" "$(lines notes.txt)" "$quillery_db" import-mythes th.dat --words = n
expect "quillery-db's -C" "$(lines sub)" "$quillery_db" -C ""
expect "a command's -C" "$(lines sub)" "$quillery_db" check -C ""
charsets=$(completions "$quillery_db" export-mythes out --charset CP8)
grep -qx CP850 <<<"$charsets" || { echo "FAIL: CP850 is not among --charset's $charsets"; failures=$((failures + 1)); }

# The words of the database: headwords for show, add and remove's first word, the headword's
# synonyms for remove's second; as a command line writes them.
mkdir "$work/db"
printf '%s\n' 'brisk	lively	quick' 'bright	shiny' 'good day	brisk' 'a\\b	brisk' 'x\ty	brisk' |
  "$quillery_db" -C "$work/db" create - || exit 1
headwords=$(lines "a\\\\b" bright brisk "good\\ day" lively quick shiny "\$'x\\ty'")
expect "show's headwords" "$headwords" "$quillery_db" -C "$work/db" show ""
expect "show's next headword" "$(lines bright brisk)" "$quillery_db" show -C "$work/db" lively b
expect "show --listed-by's" "$(lines "good\\ day")" "$quillery_db" show --listed-by -C"$work/db" g
expect "a quoted prefix" "$(lines "good\\ day")" "$quillery_db" -C "$work/db" add "'good d"
expect "add's headword" "$(lines quick)" "$quillery_db" -C "$work/db" add --log q
expect "add's synonym" "$(lines lively)" "$quillery_db" -C "$work/db" add brisk l
expect "add has two words" "" "$quillery_db" -C "$work/db" add brisk lively ""
expect "remove's synonyms" "$(lines lively quick)" "$quillery_db" -C "$work/db" remove brisk ""
expect "remove's synonyms of a quoted headword" "$(lines brisk)" \
  "$quillery_db" -C "$work/db" remove "good\\ day" ""
expect "new takes a new word" "" "$quillery_db" -C "$work/db" new b
cd "$work/db"
expect "the current directory's database" "$(lines shiny)" "$quillery_db" show sh
cd "$work/files"
expect "no database: quietly nothing" "" "$quillery_db" show ""
expect "no such directory: quietly nothing" "" "$quillery_db" -C "$work/none" remove brisk ""

[ "$failures" -eq 0 ] && echo "all completion checks passed"
[ "$failures" -eq 0 ]
