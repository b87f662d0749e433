# Debian 12 packages that building, testing and running Kavo need. Sourced by the other scripts.
KAVO_PACKAGES=(
  build-essential cmake ninja-build python3 pkg-config binutils
  libegl-dev libgl-dev libx11-dev libegl-mesa0 libgl1-mesa-dri
  glslang-dev glslang-tools spirv-tools libspirv-cross-c-shared-dev
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers
  libjsoncpp-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
)

# Installs whatever of the list is missing (as root, or through sudo).
kavo_install_dependencies() {
  local missing=()
  local package
  for package in "${KAVO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one tree: kavo_build <directory> [cmake options...]
kavo_build() {
  local dir=$1
  shift
  cmake -S "$KAVO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel
}
