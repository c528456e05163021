# shellcheck shell=bash
# Sourced by the tools/make-*-screenshots.sh scripts: a probe (built with the tests) on a private
# Xvfb of the tests' size, told what to do through a pipe, answering on its standard output.
#   probe_start PROBE OUT [BUILD [PROFILE [ARGUMENT...]]]
#                       starts the server and the probe (PROBE, a path in the build folder BUILD,
#                       default build/test) and waits for its "ready"; $out is the folder OUT of
#                       the source tree, made if need be; DISPLAY is the server's from then on
#                       (for xdotool). The probe's profile is PROFILE (a private temporary folder
#                       when empty or not given) and it gets the ARGUMENTs. The server and the
#                       temporary folder go when the script ends.
#   expect WORD         waits for the probe's next line beginning with WORD; the line in $reply
#   ask COMMAND [WORD]  sends the command and expects WORD (the command's first word by default)
#   probe_finish        tells the probe to quit, waits for it and lists $out
# The caller sets -euo pipefail; a missing answer ends the script.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reply=

probe_start() {
    local build=${3:-$here/build/test}
    local probe=$build/$1 number=93 profile=${4:-}
    out=$here/$2
    shift $(($# < 4 ? $# : 4))
    [ -x "$probe" ] || { echo "no $probe: build the target $(basename "$probe") first" >&2; exit 1; }
    mkdir -p "$out"

    while [ -e /tmp/.X11-unix/X$number ] || [ -e /tmp/.X$number-lock ]; do number=$((number + 1)); done
    probe_home=$(mktemp -d)
    chmod 700 "$probe_home"
    [ -n "$profile" ] || profile=$probe_home
    # -noreset: as the tests' servers, which never start afresh when their last client leaves.
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset &
    probe_server=$!
    trap probe_cleanup EXIT
    for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$number ] && break; sleep 0.05; done
    export DISPLAY=":$number"

    coproc PROBE { QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$profile" XDG_RUNTIME_DIR="$profile" \
                   ASAN_OPTIONS=detect_leaks=0 "$probe" "$@"; }
    expect ready
}

probe_cleanup() {
    kill "$probe_server" 2>/dev/null || true
    wait "$probe_server" 2>/dev/null || true
    rm -rf "$probe_home"
}

expect() {
    while read -r -t 60 reply <&"${PROBE[0]}"; do [[ $reply == "$1"* ]] && return 0; done
    echo "no \"$1\"" >&2
    exit 1
}

ask() {
    echo "$1" >&"${PROBE[1]}"
    expect "${2:-${1%% *}}"
}

probe_finish() {
    echo quit >&"${PROBE[1]}"
    wait "$PROBE_PID" || true
    ls -l "$out"
}
