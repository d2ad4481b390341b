#!/usr/bin/env bash
# Installs every Debian package the build, the player and the tests need.
# Idempotent: packages already present are skipped, apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git patch
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev libfribidi-dev
  libgl-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libgtk-3-dev libwebkit2gtk-4.1-dev
  gstreamer1.0-libav
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev libgif-dev zlib1g-dev
  libsqlite3-dev libpcre2-dev libwebp-dev libqrcodegencpp-dev libcpp-httplib-dev libboost-dev libssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libsoxr-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils openbox imagemagick xdotool ffmpeg sox flac vorbis-tools lame opus-tools espeak-ng
  alsa-utils dbus dbus-x11 libdbus-1-dev python3-mutagen xdg-utils desktop-file-utils appstream man-db
  libsecret-1-dev libsecret-tools gnome-keyring
  libavahi-client-dev avahi-daemon avahi-utils iproute2 zbar-tools curl
  jackd2 bubblewrap
  xserver-xorg-video-dummy x11-xserver-utils
  aria2 transmission-daemon transmission-cli opentracker mktorrent
  icecast2 playerctl
  libmysofa-dev libopencv-core-dev libopencv-imgproc-dev libopencv-objdetect-dev libopencv-videoio-dev opencv-data python3-skimage
  fonts-inter fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-dancingscript fonts-millimetre fonts-dejavu-core fonts-symbola
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
