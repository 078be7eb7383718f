# Sourced by the debugger tests, after common.sh, with $tool set.
# serve ARGS...: the tool in the background serving a debugger on a free port, its console in
# out.txt and its report in err.txt; sets $port and $pid once it listens.
serve() {
  rm -f err.txt
  "$tool" "$@" --gdb 0 >out.txt 2>err.txt &
  pid=$!
  for _ in $(seq 500); do grep -q '^gdb: listening on 127.0.0.1:' err.txt 2>/dev/null && break; sleep 0.02; done
  port=$(sed -n 's/^gdb: listening on 127.0.0.1:\([0-9]*\)$/\1/p' err.txt)
  [ -n "$port" ] || fail "no listening line: $(cat err.txt)"
}
