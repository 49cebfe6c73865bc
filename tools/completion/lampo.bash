# Bash completion for lampo, lampo-small and lampox.
# Installed once under each program's name, so that bash-completion finds
# it for whichever is typed first; it needs nothing of bash-completion.

# Offers the words of $1 that begin with $cur, in the case $cur is typed in.
_lampo_words() {
  local list=$1
  [[ $cur == *[A-Z]* ]] && list=${list^^}
  COMPREPLY+=($(compgen -W "$list" -- "$cur"))
}

# Archives (*.ARC in any case) and directories that begin with $cur.
_lampo_archives() {
  local name IFS=$'\n'
  for name in $(compgen -f -- "$cur"); do
    if [[ -d $name || ${name,,} == *.arc ]]; then COMPREPLY+=("$name"); fi
  done
  compopt -o filenames 2>/dev/null
}

# Files and directories that begin with $1.
_lampo_files() {
  local IFS=$'\n'
  COMPREPLY+=($(compgen -f -- "$1"))
  compopt -o filenames 2>/dev/null
}

# The members of archive $1 whose names begin with $cur (in any case), as
# the extractor lists them for programs; names with escapes are left out.
_lampo_members() {
  local line name
  command -v lampox >/dev/null 2>&1 || return
  while read -r line; do
    name=${line#\"name\":\"}
    name=${name%\"}
    [[ ${name,,} == "${cur,,}"* ]] && COMPREPLY+=("$name")
  done < <(command lampox -Q --json "$1" 2>/dev/null | grep -o '"name":"[^"\\]*"')
}

_lampo() {
  local cur=${COMP_WORDS[COMP_CWORD]} word letters state=command i=1
  COMPREPLY=()
  case ${COMP_WORDS[1]} in
    -zz) return ;;
    -Q) i=2 ;;
  esac
  # Prefixes, then the command, then the archive, then file specifications.
  for ((; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]#-}
    word=${word,,}
    case $state in
      command) [[ $word == [bno]* ]] || state=archive ;;
      archive) state=files ;;
    esac
  done
  case $state in
    command)
      ((COMP_CWORD == 1)) && [[ $cur == -* ]] && _lampo_words "-Q --help --version"
      local commands="a u f m ma mu mf i d c x v l b ot nt oc nc"
      [[ $cur == -* ]] && commands=$(printf -- '-%s ' $commands)
      letters=${cur#-}
      # A command typed in full, also with its sub-options (c comments, x
      # the archive comment, g a password, m the pager of v).
      case ${letters,,} in
        a | u | f | m | ma | mu | mf | i | c) commands+=" ${cur}c ${cur}x ${cur}g" ;;
        v) commands+=" ${cur}c ${cur}m" ;;
      esac
      _lampo_words "$commands"
      ;;
    archive) _lampo_archives ;;
    files)
      if [[ $cur == @* ]]; then
        _lampo_files "${cur#@}"
        COMPREPLY=("${COMPREPLY[@]/#/@}")
      else
        _lampo_files "$cur"
      fi
      ;;
  esac
}

_lampox() {
  local cur=${COMP_WORDS[COMP_CWORD]} first=1 archive=
  COMPREPLY=()
  case ${COMP_WORDS[1]} in
    -zz) return ;;
    -Q) first=2 ;;
  esac
  if ((COMP_CWORD == first)) && [[ $cur == -* ]]; then
    ((first == 1)) && _lampo_words "-Q -zz --help --version"
    _lampo_words "-e -x -t -c -cm -p -pa -pb -v -vv -n -r -b -l -g --json --lower-case"
    return
  fi
  # The option argument, when there is one, comes before the archive.
  local at=$first
  [[ ${COMP_WORDS[first]} == -* ]] && at=$((first + 1))
  if ((COMP_CWORD <= at)); then
    _lampo_archives
    return
  fi
  archive=${COMP_WORDS[at]}
  if [[ $cur == @* ]]; then
    _lampo_files "${cur#@}"
    COMPREPLY=("${COMPREPLY[@]/#/@}")
    return
  fi
  # Members of the archive, and directories to extract into.
  _lampo_members "$archive"
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _lampo lampo lampo-small
complete -F _lampox lampox
