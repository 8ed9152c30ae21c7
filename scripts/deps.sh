# Debian 12 packages the build, the app and the tests need. Sourced by run.sh and test.sh.
OV_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev libxkbcommon-dev
  qcoro-qt6-dev libicu-dev
  git tar curl
  xvfb xauth trayer xdotool xclip imagemagick dbus-x11 openbox x11-utils x11-xserver-utils
  fonts-material-design-icons-iconfont fonts-dejavu-core
)

ensure_packages() {
  local missing=()
  for p in "${OV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  elif command -v sudo >/dev/null 2>&1; then
    sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Please run: apt-get install ${missing[*]}" >&2
    return 1
  fi
}
