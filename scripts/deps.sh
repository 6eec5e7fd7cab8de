# Sourced by the set-up scripts: makes sure the Debian packages are there.
# As root it installs what is missing; otherwise it names what to install.

# Needed to build and to run the tests (FFmpeg's libraries for video recording:
# without them the library builds and a video recording is refused).
ZARNIK_BUILD_PACKAGES="cmake g++ clang pkg-config libsdl2-dev libpng-dev zlib1g-dev libsndfile1-dev console-setup-linux libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev libavformat-dev libavcodec-dev libavutil-dev"
# Used by the tests that drive the programs as a person would (window,
# terminal, serial peers; ffmpeg and ffprobe read the recorded videos back);
# those tests are skipped with a note without them.
ZARNIK_TEST_PACKAGES="xvfb xauth xdotool x11-utils imagemagick tmux socat picocom python3-serial python3-pil python3-numpy sox dosbox ffmpeg"
# The web build (emscripten, with Debian's acorn for its JS optimiser, and
# terser to shorten its JavaScript), the local server with its COM1 bridge
# (aiohttp), and its tests in headless Chromium over the DevTools protocol;
# without them the web tests are skipped with a note.
ZARNIK_WEB_PACKAGES="emscripten node-acorn terser chromium python3-websocket python3-aiohttp"

zarnik_missing() {
    local missing=""
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
    done
    echo "$missing"
}

zarnik_install() {
    local missing
    missing=$(zarnik_missing "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "Installing Debian packages:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q >/dev/null || { echo "apt-get update failed" >&2; return 1; }
        apt-get install -y -q --no-install-recommends $missing >/dev/null || { echo "apt-get install failed for:$missing" >&2; return 1; }
    else
        echo "These Debian packages are missing:$missing" >&2
        echo "Install them with:  sudo apt-get install$missing" >&2
        return 1
    fi
}
