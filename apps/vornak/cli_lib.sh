# Shared by the scripted tests of the vornak tool and of the window, and by whole-run benchmarks:
# a scratch folder, a stand-in of the service and a scripted sign-in. Source it after setting
# $vornak; it makes $tmp and, on exit, stops the stand-in and any $run_pid and removes $tmp.

fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
svc_pid=""
run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill -9 "$run_pid" 2>/dev/null || true
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts the stand-in on a free port with its data in $tmp/service; sets $site and $svc_pid and
# points the programs at it (a development origin, per-test user and runtime folders).
start_stand_in() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  node "$root/devservice/server.mjs" --port 0 --data "$tmp/service" > "$tmp/service.out" &
  svc_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/service.out" ] && break; sleep 0.1; done
  site=$(head -1 "$tmp/service.out" | sed -n 's/^listening //p')
  [ -n "$site" ] || fail "the stand-in did not start"
  mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
  export XDG_DATA_HOME="$tmp/user" XDG_RUNTIME_DIR="$tmp/runtime" VORNAK_DESKTOP_DEV=1 VORNAK_SITE="$site"
  unset DISPLAY WAYLAND_DISPLAY
}

# `vornak signin --data DIR` with curl as the browser (it posts the sign-in page's form and
# follows the redirect); its output is in $tmp/signin.out and $tmp/signin.err.
sign_in() {
  local data=$1 url back
  "$vornak" signin --data "$data" > "$tmp/signin.out" 2> "$tmp/signin.err" &
  local signin_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/signin.out" ] && break; sleep 0.1; done
  url=$(head -1 "$tmp/signin.out" | sed -n 's/^Open this address to sign in: //p')
  case "$url" in "$site/desktop/authorize.php?client_id=vornak-ostrel&"*) ;; *) fail "address: $(cat "$tmp/signin.out")" ;; esac
  back=$(curl -s -o /dev/null -w '%{redirect_url}' --data 'user=editor@example.com&decision=allow' "$url")
  case "$back" in http://127.0.0.1:*/callback\?code=*) ;; *) fail "redirect: $back" ;; esac
  curl -s "$back" | grep -q '<h1>Signed in</h1>' || fail "callback page"
  wait "$signin_pid" || fail "signin exited with $?: $(cat "$tmp/signin.err")"
}

# For the window tests: the processes in `pids` are stopped (and waited for) by stop_windows, and
# start_window_manager starts one on $DISPLAY (closing and raising windows need it) among them.
pids=()
stop_windows() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
start_window_manager() {
  openbox --sm-disable > "$tmp/wm.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
  wmctrl -m > /dev/null 2>&1 || fail "no window manager"
}
