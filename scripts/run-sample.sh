#!/usr/bin/env bash
# Installs what is missing, builds Kavo and runs the sample that lists the platforms of both libraries.
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KAVO_ROOT/scripts/dependencies.sh"

kavo_install_dependencies
kavo_build "$KAVO_ROOT/build" -DKAVO_BUILD_TESTS=OFF
"$KAVO_ROOT/build/samples/kavo_list_platforms"
