#!/usr/bin/env bash
# tests/shell/desktop_smoke.sh: the real desktop window, end to end.
#   desktop_smoke.sh TAVONI_POS CLOSE_WINDOW SCREENSHOT_DIR
# Without a display the shell must fail with its start-up message and status
# 101. Under Xvfb it must open "TAVONI POS — Main POS" at 1280 x 820 with a
# 960 x 640 minimum, load and render the page (more than a flat fill: the
# page's background is one dark colour, its text adds others), and exit 0
# when its window is closed as a window manager closes it. A second run
# checks that losing the web view's process ends the shell with status 101.
# The screenshot stays in SCREENSHOT_DIR for a person to look at.
# Programs: bash xvfb-run xauth xwininfo xprop import convert
set -euo pipefail

shell=$1 close_window=$2 screenshots=$3
title="TAVONI POS — Main POS"
failure_message="error while running TAVONI POS desktop application: "
deadline_seconds=40

fail() { echo "FAIL: $*" >&2; exit 1; }

check_failure_without_display() {
  local output status=0
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY "$shell" 2>&1 >/dev/null) || status=$?
  [[ $status -eq 101 ]] || fail "without a display: exit status $status, expected 101"
  [[ $output == "$failure_message"* ]] || fail "without a display: unexpected message: $output"
  echo "ok: without a display the shell says '$output' and exits 101"
}

if [[ ${DESKTOP_SMOKE_UNDER_XVFB:-} != 1 ]]; then
  for tool in xvfb-run xauth xwininfo xprop import convert; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (packages: xvfb xauth x11-utils imagemagick)"
  done
  check_failure_without_display
  export DESKTOP_SMOKE_UNDER_XVFB=1
  # -noreset: the server must not reset (and refuse connections) when the first
  # shell closes, before the second one starts.
  exec xvfb-run -a -s "-screen 0 1400x900x24 -noreset" bash "$0" "$@"
fi

# Under Xvfb from here on: no window manager, so the window is not reparented
# and its own X11 id carries the title.
work=$(mktemp -d)
shell_pid=
cleanup() {
  if [[ -n $shell_pid ]]; then kill "$shell_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The web view's stores go to a throw-away home instead of the user's.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

start_shell() {
  "$shell" >"$work/shell.log" 2>&1 &
  shell_pid=$!
  started=$SECONDS
}

show_log_and_fail() {
  cat "$work/shell.log" >&2
  fail "$1"
}

still_running() {
  kill -0 "$shell_pid" 2>/dev/null || show_log_and_fail "the shell ended early"
  ((SECONDS - started < deadline_seconds)) || show_log_and_fail "timed out: $1"
}

# WebKit's own error page has colours too; the shell's console tells it apart.
check_page_loaded() {
  if grep -q "could not load" "$work/shell.log"; then show_log_and_fail "the page did not load"; fi
}

wait_for_window() {
  window=
  until [[ -n $window ]]; do
    still_running "no window titled '$title'"
    window=$(xwininfo -root -tree | awk -v t="\"$title\":" 'index($0, t) { print $1; exit }')
    [[ -n $window ]] || sleep 0.5
  done
  read -r left top width height < <(xwininfo -id "$window" |
    awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
         /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')
}

# Colours inside the window only: the rest of the 1400 x 900 screen is black.
window_colours() { convert "$1" -crop "${width}x${height}+${left}+${top}" +repage -format "%k" info:; }

wait_for_page() {
  local shot=$1 colours=0
  until ((colours > 10)); do
    still_running "the page did not render (the window holds $colours colours)"
    check_page_loaded
    sleep 1
    import -window root "$shot"
    colours=$(window_colours "$shot")
  done
  # Once something is drawn, give the page a moment to finish its first screen.
  sleep 2
  import -window root "$shot"
  colours=$(window_colours "$shot")
  ((colours > 10)) || fail "the page's first screen went blank ($colours colours)"
  check_page_loaded
  echo "ok: the page rendered ($colours colours), screenshot in $shot"
}

# Sets `status` to the shell's exit status, or fails if it keeps running.
wait_for_exit() {
  status=
  for _ in $(seq 100); do
    if ! kill -0 "$shell_pid" 2>/dev/null; then
      status=0
      wait "$shell_pid" || status=$?
      shell_pid=
      return
    fi
    sleep 0.1
  done
  fail "the shell was still running 10 s after $1"
}

# The window, its page, and closing it.
start_shell
wait_for_window
echo "ok: window '$title' is $window"
[[ "$width x $height" == "1280 x 820" ]] || fail "window is $width x $height, expected 1280 x 820"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 960 by 640" || fail "no 960 x 640 minimum size hint"
echo "ok: 1280 x 820, at least 960 x 640"
mkdir -p "$screenshots"
wait_for_page "$screenshots/desktop-window.png"
"$close_window" "$window"
wait_for_exit "its window was closed"
[[ $status -eq 0 ]] || show_log_and_fail "the shell exited with status $status after its window closed"
echo "ok: closing the window ended the shell with status 0"

# Losing the web view's process, once it is up: WebKit itself aborts when its
# process dies during its start-up handshake.
start_shell
wait_for_window
wait_for_page "$work/second-run.png"
web_process=
until [[ -n $web_process ]]; do
  still_running "no web process under the shell"
  # The kernel keeps 15 characters of a process name.
  web_process=$(pgrep -P "$shell_pid" -x WebKitWebProces) || sleep 0.5
done
kill -KILL "$web_process"
wait_for_exit "its web process was killed"
[[ $status -eq 101 ]] || show_log_and_fail "exit status $status after the web process died, expected 101"
grep -q "^$failure_message" "$work/shell.log" || show_log_and_fail "no failure message after the web process died"
echo "ok: losing the web process ends the shell with status 101"
