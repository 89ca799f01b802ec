# Bash completion for mendex and quillery-db: their options, quillery-db's commands, files and
# directories where an argument names one, and the headwords of the database (in the directory
# that -C names, else the current one) for the words of show, add and remove.
# Installed as bash-completion/completions/mendex and .../quillery-db; or source it.

# The word as the command will get it: quotes and backslashes taken away; with --tilde, a
# leading ~ becomes $HOME. Sets REPLY.
_mendex_dequote() {
  local tilde= w out= c q=
  if [ "$1" = --tilde ]; then tilde=1; shift; fi
  w=$1
  if [ -n "$tilde" ] && [[ $w == "~" || $w == "~/"* ]]; then w=$HOME${w:1}; fi
  while [ -n "$w" ]; do
    c=${w:0:1}
    w=${w:1}
    if [ -z "$q" ] && [[ $c == [\'\"] ]]; then
      q=$c
    elif [ -n "$q" ] && [ "$c" = "$q" ]; then
      q=
    elif [ "$c" = '\' ] && [ "$q" != "'" ] && [ -n "$w" ]; then
      out+=${w:0:1}
      w=${w:1}
    else
      out+=$c
    fi
  done
  REPLY=$out
}

# COMPREPLY: the WORDs that begin with CURRENT (the word being completed), quoted for the
# command line. Usage: _mendex_reply_words CURRENT WORD...
_mendex_reply_words() {
  local prefix word quoted
  _mendex_dequote "$1"
  shift
  prefix=$REPLY
  COMPREPLY=()
  for word; do
    [[ $word == "$prefix"* ]] || continue
    printf -v quoted '%q' "$word"
    COMPREPLY+=("$quoted")
  done
}

# COMPREPLY: the files (or, with -d, the directories; with a pattern such as '*.dat', those
# files and every directory) whose names begin with the word being completed.
_mendex_reply_files() {
  local kind=-f pattern= prefix
  if [ "$1" = -d ]; then kind=-d; shift; fi
  if [ $# -gt 1 ]; then pattern=$1; shift; fi
  _mendex_dequote "$1"
  prefix=$REPLY
  compopt -o filenames 2>/dev/null
  if [ -n "$pattern" ]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$prefix"; compgen -f -X "!$pattern" -- "$prefix")
  else
    mapfile -t COMPREPLY < <(compgen "$kind" -- "$prefix")
  fi
}

# Sets cur and prev from COMP_WORDS, with "--report=FILE" (split at "=" by bash) read as
# "--report FILE".
_mendex_current() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$cur" = "=" ]; then
    cur=
  elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
}

_mendex() {
  local cur prev i
  _mendex_current
  case $prev in
    --report) _mendex_reply_files "$cur"; return ;;
    --charset | --log-charset)
      local -a names
      mapfile -t names < <(iconv -l 2>/dev/null | sed -n 's,//$,,p')
      _mendex_reply_words "$cur" "${names[@]}"
      return
      ;;
    -C) _mendex_reply_files -d "$cur"; return ;;
  esac
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in -h | --help | -V | --version) COMPREPLY=(); return ;; esac
  done
  COMPREPLY=()
  [[ $cur == -* ]] || return 0  # mendex takes no operands
  _mendex_reply_words "$cur" -n --dry-run -y --yes --report --strict --charset --log-charset -C -h --help -V --version
}

# words: the command's own options, and -C DIR, -h and --help, which every command takes.
_quillery_db_options() {
  case $1 in
    dump) words=(--sort-synonyms --charset) ;;
    show) words=(--listed-by --charset) ;;
    add | remove | new) words=(--log --force --charset) ;;
    diff) words=(--order --as-log --charset) ;;
    undo) words=(--show --charset) ;;
    compact) words=(--charset) ;;
    serve) words=(--port --listen --read-only --no-log --charset) ;;
    check) words=(-v --verbose --charset) ;;
    create) words=(--force --charset) ;;
    export-mythes) words=(--charset) ;;
    import-mythes) words=(--charset --words --force --verbose --headwords) ;;
    *) words=() ;;
  esac
  words+=(-C -h --help)
}

_quillery_db_commands=(dump show add remove new diff check create compact export-mythes import-mythes undo serve)

# words: the headwords of the database (with a HEADWORD, its synonyms instead) that begin with
# PREFIX, unescaped from the dump format; none when there is no database.
# Usage: _quillery_db_words PROGRAM DIR PREFIX [HEADWORD]
_quillery_db_words() {
  local program=$1 dir=$2 prefix=$3 output field
  local -a request=(dump) fields=()
  [ $# -gt 3 ] && request=(show -- "$4")
  [ -n "$dir" ] && request=(-C "$dir" "${request[@]}")
  words=()
  # Read whole, not from a pipe, which bash reads a byte at a time.
  output=$("$program" "${request[@]}" 2>/dev/null </dev/null) || return 0
  if [ $# -gt 3 ]; then
    [[ $output == *$'\t'* ]] || return 0
    mapfile -t -d $'\t' fields <<<"${output#*$'\t'}"  # the synonyms after the headword
    fields[-1]=${fields[-1]%$'\n'}
  else
    mapfile -t fields <<<"$output"
    fields=("${fields[@]%%$'\t'*}")  # the headwords
  fi
  for field in "${fields[@]}"; do
    # Unescaped only when it may match: dump writes \\ \t \n \r \xNN, which %b reads back.
    [[ $field == "$prefix"* || $field == *\\* ]] || continue
    printf -v field '%b' "$field"
    [[ $field == "$prefix"* ]] && words+=("$field")
  done
}

_quillery_db() {
  local cur prev program dir= command= word i operands=() options_end= words=()
  _mendex_current
  _mendex_dequote --tilde "${COMP_WORDS[0]}"
  program=$REPLY
  # The words before the one being completed: -C's directory, the command, its operands.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [ -n "$options_end" ] || { [ -n "$command" ] && [[ $word != -?* ]]; }; then
      [ "$word" = "=" ] || operands+=("$word")
      continue
    fi
    case $word in
      -C | --charset | --words | --port | --listen)
        ((i++))
        [ "${COMP_WORDS[i]}" = "=" ] && ((i++))
        if [ "$word" = -C ]; then _mendex_dequote --tilde "${COMP_WORDS[i]}"; dir=$REPLY; fi
        ;;
      -C?*) _mendex_dequote --tilde "${word:2}"; dir=$REPLY ;;
      --) [ -n "$command" ] && options_end=1 ;;
      -h | --help | -V | --version) COMPREPLY=(); return ;;
      -*) ;;
      *) command=$word ;;
    esac
  done
  COMPREPLY=()
  case $prev in
    -C) _mendex_reply_files -d "$cur"; return ;;
    --words) _mendex_reply_files "$cur"; return ;;
    --port | --listen) return ;;  # a number, an address: nothing to offer
    --charset)
      mapfile -t words < <(iconv -l 2>/dev/null | sed -n 's,//$,,p')
      _mendex_reply_words "$cur" "${words[@]}"
      return
      ;;
  esac
  if [ -z "$command" ]; then
    if [[ $cur == -* ]]; then
      _mendex_reply_words "$cur" -C -h --help -V --version
    else
      _mendex_reply_words "$cur" "${_quillery_db_commands[@]}" help
    fi
    return
  fi
  if [ -z "$options_end" ] && [[ $cur == -* ]]; then
    _quillery_db_options "$command"
    _mendex_reply_words "$cur" "${words[@]}"
    return
  fi
  case $command:${#operands[@]} in
    show:* | add:[01] | remove:[01])
      _mendex_dequote "$cur"
      if [ "$command:${#operands[@]}" = remove:1 ]; then
        local prefix=$REPLY
        _mendex_dequote "${operands[0]}"
        _quillery_db_words "$program" "$dir" "$prefix" "$REPLY"
      else
        _quillery_db_words "$program" "$dir" "$REPLY"
      fi
      _mendex_reply_words "$cur" "${words[@]}"
      ;;
    create:0 | export-mythes:0) _mendex_reply_files "$cur" ;;
    import-mythes:0) _mendex_reply_files '*.dat' "$cur" ;;
    help:0)
      _mendex_reply_words "$cur" "${_quillery_db_commands[@]}"
      ;;
  esac
}

complete -F _mendex mendex
complete -F _quillery_db quillery-db
