# The steps the suites that run against a real server share (sourced by
# tests/x11/run-xorg.sh, tests/gnome/run-mutter.sh, tests/wayland/run-sway.sh):
# their messages, ending a process of theirs, and starting Xorg with the
# dummy driver on a free display number. Messages name the script that
# sources this.

say() { printf '== %s\n' "$*"; }
fail() { printf '%s: %s\n' "${0##*/}" "$*" >&2; exit 1; }

# Ends a process of ours: politely, then for good.
end() {
  local pid=$1
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

# A display number nobody uses from FROM on: no socket and no lock file.
free_display() {
  local n
  for n in $(seq "$1" 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return 0; }
  done
  return 1
}

# start_xorg CONFIG FROM WORK: Xorg with the dummy driver and CONFIG on the
# first free display number from FROM on that it starts on (five tries), its
# log and output in WORK. Sets number and xorg_pid; fails when no try
# answers.
start_xorg() {
  local config=$1 from=$2 dir=$3 n attempt
  number=""
  mkdir -p "$dir/conf.d"
  for attempt in 1 2 3 4 5; do
    n=$(free_display "$from") || fail "no free display number"
    say "starting Xorg (dummy driver) on :$n"
    Xorg ":$n" -config "$config" -configdir "$dir/conf.d" -noreset -nolisten tcp -keeptty \
      -logfile "$dir/Xorg.log" >"$dir/Xorg.out" 2>&1 &
    xorg_pid=$!
    for _ in $(seq 100); do
      kill -0 "$xorg_pid" 2>/dev/null || break
      if DISPLAY=":$n" xrandr --query >/dev/null 2>&1; then number=$n; return 0; fi
      sleep 0.2
    done
    end "$xorg_pid"
    xorg_pid=""
    say "Xorg did not start on :$n (attempt $attempt)"
    tail -n 5 "$dir/Xorg.out" >&2 || true
    from=$((n + 1))
  done
  fail "could not start Xorg; see the messages above"
}
