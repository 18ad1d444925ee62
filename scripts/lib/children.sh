# Sourced by the scripts that start children in the background and end
# them in their clean-up (scripts/run, tests/support/x-session).

# Whether pid $1 is still a child of this script: once the shell has reaped
# a child, its pid may go to anyone's process.
our_child() {
  local stat parent
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  parent=${stat##*) }
  parent=${parent#* }
  [ "${parent%% *}" = "$$" ]
}

# Ends pid $1, the last child started ("$!"), unless it is one of the pids
# after it, which the script keeps and ends itself, or no longer the
# script's child. A stop that lands between the start of a child and the
# line that keeps its pid finds it in "$!" alone, so the clean-up calls
# this first. The child was forked a moment ago and may still hold the
# script's traps, which would lose a SIGTERM or run the clean-up in it: it
# is killed, with its session if it leads one already.
end_unkept_child() {
  local last="$1" kept
  shift
  [ -n "$last" ] || return 0
  for kept in "$@"; do
    [ "$kept" != "$last" ] || return 0
  done
  our_child "$last" || return 0
  kill -KILL -- "-$last" 2>/dev/null
  kill -KILL "$last" 2>/dev/null
  wait "$last" 2>/dev/null
  return 0
}
