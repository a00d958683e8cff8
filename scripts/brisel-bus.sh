# Shell helpers shared by scripts/run and scripts/uninstall: the running
# Brisel is found and quit through its name on the session bus, never by
# process name (test daemons and zombies share it).

BRISEL_BUS_NAME=fr.brisel.Brisel

# Whether a Brisel owns its name on this session bus.
brisel_running() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$BRISEL_BUS_NAME" 2>/dev/null |
    grep -q "boolean true"
}

# Quits the running Brisel as its menu's quit entry does (the daemon is
# stopped first) and waits until it is gone; fails after 30 s.
brisel_quit() {
  brisel_running || return 0
  echo "$0: je quitte le Brisel qui tourne"
  dbus-send --session --print-reply --dest="$BRISEL_BUS_NAME" /fr/brisel/Brisel \
    fr.brisel.Brisel.Quit >/dev/null 2>&1 || true
  i=0
  while brisel_running; do
    i=$((i + 1))
    if [ "$i" -gt 300 ]; then
      echo "$0: le Brisel qui tourne ne s'arrête pas : quitte-le depuis son menu." >&2
      return 1
    fi
    sleep 0.1
  done
}
