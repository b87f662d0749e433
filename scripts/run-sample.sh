#!/usr/bin/env bash
# Installs what is missing, builds Kavo and runs the sample: it lists the platforms of both libraries,
# then, on each library, renders a lit, textured cube through a command list into
# build-sample/kavo_frame_<library>.png and a lit, fogged scene of textured and coloured tiles drawn with the
# immediate renderer into build-sample/kavo_immediate_frame_<library>.png, and says how far the libraries'
# images are apart. Arguments go to the renderer: --window also shows the cube turning in an X11 window
# (needs DISPLAY), --overlay through an overlay window, both on the library named by --library (OpenGL
# or Vulkan; OpenGL when not given).
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KAVO_ROOT/scripts/dependencies.sh"

kavo_install_dependencies
kavo_build "$KAVO_ROOT/build-sample" -DKAVO_BUILD_TESTS=OFF
"$KAVO_ROOT/build-sample/samples/kavo_list_platforms"
"$KAVO_ROOT/build-sample/samples/kavo_render_frame" --output-directory "$KAVO_ROOT/build-sample" "$@"
