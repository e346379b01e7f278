#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Idempotent: only packages that are missing are installed, without prompting.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the style check of `make test`: clang-format, and qmllint from Qt's declarative tools
  clang-format qtdeclarative5-dev-tools
  # Qt 5.15
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtquickcontrols2-5-dev qttools5-dev-tools
  qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-window2 qml-module-qtgraphicaleffects qml-module-qttest
  qml-module-qtqml-models2 qml-module-qt-labs-platform
  # Qt's own texts (standard dialog buttons, the file dialog) in the program's other languages
  qttranslations5-l10n
  # the pages: SVG pictures, the Roboto font copied into the resources
  libqt5svg5 libqt5svg5-dev fonts-roboto
  # RPC and serialisation
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  # network, crypto
  libcurl4-openssl-dev libc-ares-dev libssl-dev openssl libcpp-httplib-dev
  # the country databases the baseline country lists are made from
  geoip-database
  # logging, JSON, Boost, zip
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libboost-dev libboost-filesystem-dev libboost-regex-dev libboost-locale-dev
  libquazip1-qt5-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth python3 python3-cryptography crudini jq unbound iproute2 procps dbus-daemon
  # the outside timer of the benchmarks: the X test extension that clicks, curl that readies the simulator
  libxtst-dev curl
  wireguard-tools
  # fuzzing (make fuzz): clang with libFuzzer and the sanitizers, the symbolizer for reports
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# unbound's package enables a system service; tests run their own instances.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now unbound >/dev/null 2>&1 || true; fi
