#!/usr/bin/env bash
# Installs every Debian 12 package Reelwright needs to build, test and run.
# Idempotent and non-interactive; skips apt entirely when all are present.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # session file: JSON and file URLs
  nlohmann-json3-dev liburiparser-dev
  # media: FFmpeg libraries (libavfilter for the GIF palette), x264, and the command-line
  # tools tests probe with; Debian's libavcodec carries libx265, libvpx, SVT-AV1 and libopus
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libx264-dev ffmpeg
  # picture files
  libpng-dev libjpeg-dev libexif-dev
  # X11 capture, input tracking and the system pointer
  libx11-dev libxcursor-dev libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev
  libxcb-randr0-dev libxcb-composite0-dev libxcb-xinput-dev libxcb-xfixes0-dev
  libxcb-image0-dev libxcb-util-dev libxcb-keysyms1-dev
  # Wayland capture: the desktop portal over D-Bus and PipeWire streams
  libpipewire-0.3-dev libspa-0.2-dev libsystemd-dev
  # a headless Wayland desktop for the Wayland capture tests: GNOME's compositor, PipeWire
  # with its session manager, and GNOME's portal
  mutter gsettings-desktop-schemas libgl1-mesa-dri libegl-mesa0 pipewire pipewire-bin
  wireplumber dbus xdg-desktop-portal xdg-desktop-portal-gnome
  # without these WirePlumber quits at once on a machine installed without recommended packages
  dbus-user-session rtkit
  # a Wayland client whose picture changes every frame, for the Wayland capture tests
  python3-gi gir1.2-gtk-3.0
  # the Qt layer: Quick for the windows, Multimedia for the preview sound (QAudioSink),
  # the offscreen and X11 platforms
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-qpa-plugins libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs qml6-module-qtqml-models qml6-module-qt-labs-platform
  qml6-module-qtquick-shapes qt6-svg-dev
  # the views' lint test: qmllint, and the QtQml module's type descriptions it reads
  qt6-declarative-dev-tools qml6-module-qtqml
  # driving the real application through its accessibility tree in tests
  python3-pyatspi python3-dbus at-spi2-core dbus-x11
  # the Debian package check: its metainfo validated, its dependencies resolved
  appstream dpkg-dev desktop-file-utils
  # a real sound server for the preview sound and sound recording tests (a null sink)
  pulseaudio pulseaudio-utils
  # PipeWire's PulseAudio server, which Debian 12's PipeWire desktops run: the sound recorder is tested on it too
  pipewire-pulse
  # the sound server's client library: listing and recording sound sources
  libpulse-dev
  # a virtual X server and real X clients for the capture tests
  xvfb xdotool xclip x11-utils x11-xserver-utils x11-apps
  # a terminal to type into for the typing tests
  xterm
  # a window manager, so that the toolbar's always-on-top and sticky hints are honoured in tests
  openbox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
