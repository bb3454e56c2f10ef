#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: does nothing when everything is present; runs apt-get update once otherwise.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git python3 lld
  clang llvm libclang-rt-14-dev clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # constrained triangulation peer (benchmarks)
  libcgal-dev
  libplist-utils libplist-dev nettle-dev libglm-dev libmuparser-dev
  # source-colouring peer of the source lexer benchmark
  libsource-highlight-dev
  # cubic solver peer of the timeline benchmark
  libgsl-dev
  # Open Sound Control peer of the network tests and benchmarks; iproute2 makes their network namespaces
  liblo-dev liblo-tools iproute2
  # foundation
  libxml2-dev libssl-dev liblcms2-dev libcurl4-openssl-dev libicu-dev uuid-dev systemtap-sdt-dev
  # OpenGL on Mesa through EGL
  libegl-dev libegl-mesa0 libgl-dev libgl1-mesa-dri libglu1-mesa-dev libepoxy-dev
  # offline check of the engine's built-in shader texts
  glslang-tools
  # OpenCL on PoCL
  ocl-icd-opencl-dev pocl-opencl-icd
  ocl-icd-libopencl1 opencl-c-headers clinfo
  # 2-D drawing, images, text
  libcairo2-dev libpango1.0-dev libpng-dev libjpeg-dev libtiff-dev libgif-dev fonts-dejavu-core fonts-liberation2
  libwebp-dev libexif-dev libpoppler-glib-dev libtiff-tools poppler-utils
  # TGA and BMP textures of model files, through the system image loaders
  libgdk-pixbuf-2.0-dev
  libharfbuzz-dev libfreetype-dev libfontconfig-dev
  # the image-filter catalogue
  libgegl-dev
  # the face detector's classifier and cascades; the test photograph
  libopencv-objdetect-dev opencv-data python3-skimage
  # regions of rectangles
  libpixman-1-dev
  # the toolkit's X11 backend, and the X server and input tool of its window tests
  libx11-dev libxfixes-dev xvfb xdotool
  # HID devices and remote input
  libudev-dev libevdev-dev
  # movies (FFmpeg; ffprobe checks the written files in the tests)
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # video conversion references (tests) and peers (benchmarks)
  ffmpeg libyuv-dev
  # service discovery through the DNS-SD compatibility library, and the daemon and tools its tests run
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  # the script engine of the image kernels (its amalgamated source is compiled into the library)
  duktape-dev
  # GLSL reference compiler: cross-checks the default shader sources in the tests
  glslang-tools
  # COLLADA import: the document model; xmllint checks the schema validation; assimp (library and command line) is the import peer
  libcollada-dom-dev libxml2-utils libassimp-dev assimp-utils
  # models nobody here wrote: the COLLADA corpus of the real-model tests (they skip where it is absent)
  assimp-testmodels
  # the API reference of `make docs`; the manual page's check in the tests uses groff when present
  doxygen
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: ${#missing[@]} packages are missing; run this as root or install sudo first" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# sudo asks for the password here, before the quiet steps.
if [ -n "$SUDO" ]; then sudo -v; fi
# apt and dpkg talk a great deal even when asked to be quiet: their output goes to a log, shown
# when a step fails.
log=$(mktemp -t install-deps.XXXXXX.log)
step() {
  local what=$1
  shift
  echo "install-deps: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed while $what; the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}
step "updating the package lists" $SUDO apt-get update -qq
step "installing ${#missing[@]} packages: ${missing[*]}" \
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
rm -f "$log"
echo "install-deps: done"
