# Shell functions the guest scenarios use. Output for the harness:
#   @@stage mark NAME UPTIME_MS [TEXT]       a step reached
#   @@stage fact KEY VALUE                   something observed in the guest
#   @@stage begin NAME UPTIME_MS             a run starts
#   @@stage end NAME UPTIME_MS RC            it ended with exit status RC
#   @@stage data NAME BASE64                 what it printed (stdout + stderr),
#                                            one line per chunk
#   @@stage file NAME BASE64                 a file's contents, likewise

stage_uptime_ms() {
  read -r up _ < /proc/uptime
  echo "${up%.*}${up#*.}0"
}

stage_mark() {
  name="$1"; shift
  echo "@@stage mark $name $(stage_uptime_ms) $*"
}

stage_fact() {
  key="$1"; shift
  echo "@@stage fact $key $*"
}

# A file's contents, base64-coded line by line (console line endings cannot
# touch it).
stage_emit() {
  kind="$1"; name="$2"; file="$3"
  base64 < "$file" | while read -r line; do echo "@@stage $kind $name $line"; done
}

# A mark in the chip's trace: the harness finds the control writes of a run
# between two of these. Writing the port's event character (root only)
# sends the chip a "set event character" request; 0 is the chip's default
# (no event character), so the mark changes nothing.
stage_trace_mark() {
  event_char=/sys/bus/usb-serial/devices/ttyUSB0/event_char
  [ -w "$event_char" ] && echo 0 > "$event_char"
}

# stage_run NAME USER COMMAND...
# Runs COMMAND with standard input closed, as USER (root: directly; anyone
# else: through su, with the user's groups from /etc/group), output captured.
stage_run() {
  name="$1"; user="$2"; shift 2
  out="/tmp/$name.out"
  stage_trace_mark
  echo "@@stage begin $name $(stage_uptime_ms)"
  if [ "$user" = root ]; then
    "$@" <&- > "$out" 2>&1
    rc=$?
  else
    su -s /bin/sh "$user" -c "$* <&- > '$out' 2>&1"
    rc=$?
  fi
  echo "@@stage end $name $(stage_uptime_ms) $rc"
  stage_trace_mark
  stage_emit data "$name" "$out"
}

# Facts about the adapter's port: the node's owner and mode and the
# driver's latency timer.
stage_port_facts() {
  prefix="$1"
  if [ -c /dev/ttyUSB0 ]; then
    stage_fact "$prefix.node" "$(stat -c '%U:%G %a' /dev/ttyUSB0)"
  else
    stage_fact "$prefix.node" "absent"
  fi
  latency=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
  if [ -r "$latency" ]; then
    stage_fact "$prefix.latency_timer" "$(cat $latency)"
  else
    stage_fact "$prefix.latency_timer" "absent"
  fi
}

# stage_run_live NAME COMMAND...
# Runs COMMAND as root with the console as its standard input (what the
# harness types reaches it; the console's echo is turned off first), and
# shows every line it prints as it comes:
#   @@stage line NAME TEXT
# then ends like stage_run (end, data).
stage_run_live() {
  name="$1"; shift
  out="/tmp/$name.out"
  : > "$out"
  stty -echo 2>/dev/null
  echo "@@stage begin $name $(stage_uptime_ms)"
  { "$@" 2>&1; echo $? > "/tmp/$name.rc"; } | while IFS= read -r line; do
    printf '%s\n' "$line" >> "$out"
    printf '@@stage line %s %s\n' "$name" "$line"
  done
  rc=$(cat "/tmp/$name.rc" 2>/dev/null || echo 255)
  echo "@@stage end $name $(stage_uptime_ms) $rc"
  stage_emit data "$name" "$out"
}
