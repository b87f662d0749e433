#!/usr/bin/env bash
# Installs what is missing, builds Kavo and runs the sample: it lists the platforms of both libraries,
# then renders a lit, textured cube through a command list and writes it to build-sample/kavo_frame.png,
# and a lit, fogged, textured scene drawn with the immediate renderer to build-sample/kavo_immediate_frame.png.
# Arguments go to the renderer: --window also shows the cube turning in an X11 window (needs DISPLAY).
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KAVO_ROOT/scripts/dependencies.sh"

kavo_install_dependencies
kavo_build "$KAVO_ROOT/build-sample" -DKAVO_BUILD_TESTS=OFF
"$KAVO_ROOT/build-sample/samples/kavo_list_platforms"
"$KAVO_ROOT/build-sample/samples/kavo_render_frame" --output "$KAVO_ROOT/build-sample/kavo_frame.png" \
  --immediate-output "$KAVO_ROOT/build-sample/kavo_immediate_frame.png" "$@"
